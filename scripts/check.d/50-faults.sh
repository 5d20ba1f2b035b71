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

# The plain and the sanitizer build are checked side by side, one core each.
out="$build/faults"
"$out/fault_harness" "$build/bin" "$out/fault_shim.so" >"$out/plain.txt" 2>&1 &
plain=$!
sanitized=""
if [ ${#builds[@]} -gt 1 ]; then
  # The shim is loaded ahead of the sanitizer runtime on purpose. Leak
  # checks (which ctest makes) would double the time of these short runs.
  ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$asan/faults/fault_harness" "$asan/bin" "$asan/faults/fault_shim.so" \
    >"$asan/faults/sanitized.txt" 2>&1 &
  sanitized=$!
fi
status=0
wait "$plain" || status=1
echo "-- faults: $build/bin"
cat "$out/plain.txt"
if [ -n "$sanitized" ]; then
  wait "$sanitized" || status=1
  echo "-- faults: $asan/bin (AddressSanitizer, UndefinedBehaviorSanitizer)"
  cat "$asan/faults/sanitized.txt"
fi
exit "$status"
