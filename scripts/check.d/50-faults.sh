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

echo "-- faults: $build/bin"
"$out/fault_harness" "$build/bin" "$out/fault_shim.so"
if [ -x "$asan/bin/mbsweep" ] && [ -x "$asan/bin/mblift" ]; then
  echo "-- faults: $asan/bin (AddressSanitizer, UndefinedBehaviorSanitizer)"
  # The shim is loaded ahead of the sanitizer runtime on purpose.
  ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/fault_harness" "$asan/bin" "$out/fault_shim.so"
fi
