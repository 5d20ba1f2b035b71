#!/usr/bin/env bash
# Runs every fuzz target for a short while, all at once. The per-target time
# is scaled so that the step (clang build included) stays near two minutes:
# about 25 s each on a machine with a core per target, less with fewer cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
cores=$(nproc)
targets=$(grep -c '^fuzz_target(' fuzz/CMakeLists.txt)
batches=$(( (targets + cores - 1) / cores ))
build_secs=$(( 80 / cores + 5 ))  # a fresh instrumented build of the tree
secs=$(( (105 - build_secs) / batches ))
[ "$secs" -gt 25 ] && secs=25
[ "$secs" -lt 5 ] && secs=5
echo "fuzzing $targets targets for ${secs}s each on $cores cores"
exec fuzz/run "$secs"
