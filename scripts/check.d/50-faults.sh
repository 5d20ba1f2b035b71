#!/usr/bin/env bash
# Fault injection over the built programs (tests/faults): every mode of
# mbsweep and mblift with its k-th write, flush to disk and rename failing
# (ENOSPC, EIO) for every k, and killed before each of its operations; one
# summary line per mode. Runs on the plain build and, when it is there, on
# the sanitizer build. Needs the programs built by scripts/check first.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BBS_BUILD_DIR:-build}
asan=${BBS_ASAN_BUILD_DIR:-build-asan}
out="$build/faults"
mkdir -p "$out"
flags=(-std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror)
g++ "${flags[@]}" -fPIC -shared -o "$out/fault_shim.so" tests/faults/fault_shim.cpp -ldl &
g++ "${flags[@]}" -Ilib -Itests/support -o "$out/fault_harness" \
  tests/faults/fault_harness.cpp tests/support/testutil.cpp
wait $!
# Every disturbed run writes a fresh store: keep them in memory if we can.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm

# The plain and the sanitizer build are checked side by side, one core each.
"$out/fault_harness" "$build/bin" "$out/fault_shim.so" >"$out/plain.txt" 2>&1 &
plain=$!
sanitized=""
if [ -x "$asan/bin/mbsweep" ] && [ -x "$asan/bin/mblift" ]; then
  # The shim is loaded ahead of the sanitizer runtime on purpose. Leak
  # checks (which ctest makes) would double the time of these short runs.
  ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/fault_harness" "$asan/bin" "$out/fault_shim.so" >"$out/sanitized.txt" 2>&1 &
  sanitized=$!
fi
status=0
wait "$plain" || status=1
echo "-- faults: $build/bin"
cat "$out/plain.txt"
if [ -n "$sanitized" ]; then
  wait "$sanitized" || status=1
  echo "-- faults: $asan/bin (AddressSanitizer, UndefinedBehaviorSanitizer)"
  cat "$out/sanitized.txt"
fi
exit "$status"
