#!/usr/bin/env bash
# Builds the fuzz targets and runs each of them briefly, as many at once as
# there are cores. The whole step, build included, keeps to about 75 s:
# what the build leaves of that is shared out among the rounds of targets
# (on 2 cores: a 45 s build, then 5 rounds of about 5 s).
set -euo pipefail
cd "$(dirname "$0")/../.."
budget=${BBS_FUZZ_BUDGET:-70}
start=$SECONDS
fuzz/run --build-only
build=${BBS_FUZZ_BUILD:-build-fuzz}
targets=$(find "$build/bin" -maxdepth 1 -name 'fuzz_*' -type f -perm -u+x | wc -l)
cores=$(nproc)
rounds=$(( (targets + cores - 1) / cores ))
# Each round also spends a second or two loading its seeds and reporting.
secs=$(( (budget - (SECONDS - start)) / rounds - 2 ))
[ "$secs" -gt 30 ] && secs=30
[ "$secs" -lt 3 ] && secs=3
echo "fuzzing $targets targets for ${secs}s each on $cores cores"
exec fuzz/run "$secs"
