#!/usr/bin/env bash
# The cross builds with their whole test suites under qemu-user: arm64
# (aarch64), which many operators run these tools on, and the big-endian
# s390x. Both differ from the host in the signedness of char, s390x also
# in byte order (docs/platforms.md). About three and a half minutes on two
# cores, nearly all of it compiling.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/cross-check all
