#!/usr/bin/env bash
# The big-endian s390x build with its whole test suite under qemu-user: it
# differs from the host in byte order and in the signedness of char, the two
# things a port can get wrong here (arm64 differs only in the second:
# scripts/cross-check aarch64 or all runs it too). About 90 s on two cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/cross-check s390x
