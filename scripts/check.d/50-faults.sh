#!/usr/bin/env bash
# Fault injection over the built programs (tests/faults): every mode of
# mbsweep and mblift with its k-th write, flush to disk and rename failing
# (ENOSPC, EIO) for every k, and killed before each of its operations; one
# summary line per mode. Runs on the plain build and, when it is there, on
# the sanitizer build, each with the harness and shim built there (the
# targets fault_harness and fault_shim; the shim is built without the
# sanitizers in both). Needs the build folders that scripts/check makes.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BBS_BUILD_DIR:-build}
asan=${BBS_ASAN_BUILD_DIR:-build-asan}
builds=("$build")
[ -f "$asan/CMakeCache.txt" ] && builds+=("$asan")
for b in "${builds[@]}"; do
  if [ ! -f "$b/CMakeCache.txt" ]; then
    echo "50-faults: no build in $b (scripts/build $b first)" >&2
    exit 1
  fi
  # Up to date after scripts/check; this builds what a change since needs.
  cmake --build "$b" --target fault_harness >/dev/null
done
# Every disturbed run writes a fresh store: keep them in memory if we can.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm

# Each mode of each build is one harness run, as many at once as there are
# cores, the longest first; the summaries are printed in order afterwards.
modes=(mbsweep2 mbsweep1 mbsweepW mbliftdir mbsweep0 mbsweepK mbliftwp)
jobs=()
for b in "${builds[@]}"; do
  for m in "${modes[@]}"; do jobs+=("$b $m"); done
done
run_one() {
  local b=$1 m=$2 env=()
  # The shim is loaded ahead of the sanitizer runtime on purpose. Leak
  # checks (which ctest makes) would double the time of these short runs.
  [ "$b" != "$BBS_PLAIN" ] &&
    env=(ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  if env "${env[@]}" "$b/faults/fault_harness" "$b/bin" "$b/faults/fault_shim.so" "$m" \
    >"$b/faults/$m.txt" 2>&1; then
    rm -f "$b/faults/$m.failed"
  else
    touch "$b/faults/$m.failed"
  fi
}
export -f run_one
export BBS_PLAIN=$build
printf '%s\n' "${jobs[@]}" | xargs -P "$(nproc)" -L 1 bash -c 'run_one $0 $1'

status=0
for b in "${builds[@]}"; do
  if [ "$b" = "$build" ]; then
    echo "-- faults: $b/bin"
  else
    echo "-- faults: $b/bin (AddressSanitizer, UndefinedBehaviorSanitizer)"
  fi
  for m in mbsweep0 mbsweep1 mbsweep2 mbsweepK mbsweepW mbliftdir mbliftwp; do
    grep -v '^mbsweep        damaged switch marker' "$b/faults/$m.txt" || true
    [ -e "$b/faults/$m.failed" ] && status=1
  done
  # The damaged-marker check runs with mode 1; its line closes the summary.
  grep '^mbsweep        damaged switch marker' "$b/faults/mbsweep1.txt" || true
done
exit "$status"
