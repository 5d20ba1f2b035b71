#!/usr/bin/env bash
# The benchmark once at a tiny size, so that the generator, the runner and
# every timed operation keep working. No timing is checked: a run only
# fails when an operation fails. Needs the programs built by scripts/check.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BBS_BUILD_DIR:-build}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
bench/run --tiny --build "$build" --data "$data"
