#!/usr/bin/env bash
# The arm64 and big-endian s390x builds, each with its whole test suite under
# qemu-user; under three minutes on two cores, install included.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/cross-check all
