#!/usr/bin/env bash
# The arm64 and big-endian s390x builds, each with its whole test suite under
# qemu-user; about two and a half minutes on two cores, install included.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/cross-check all
