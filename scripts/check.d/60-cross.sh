#!/usr/bin/env bash
# The arm64 and big-endian s390x builds, each with its whole test suite under
# qemu-user. On CI's two cores the build is what costs (about a minute per
# target), so the optimisation here is one level below the native build's;
# scripts/cross-check alone builds at -O2.
set -euo pipefail
cd "$(dirname "$0")/../.."
BBS_CROSS_OPT=${BBS_CROSS_OPT:--O1} exec scripts/cross-check all
