#!/usr/bin/env bash
# Style: every tracked C++ file as clang-format writes it (.clang-format),
# and every source of the plain build clean under the checks of .clang-tidy,
# compiled as build/compile_commands.json says; both on every core.
# scripts/format rewrites the files in place. Needs the build folder that
# scripts/check makes first (the fuzz targets, which it does not compile,
# are only formatted).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps --check style
build=${BBS_BUILD_DIR:-build}
db=$build/compile_commands.json
if [ ! -f "$db" ]; then
  echo "30-style: no $db (scripts/build $build first)" >&2
  exit 1
fi
jobs=$(nproc)
export CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
export CLANG_TIDY=${CLANG_TIDY:-clang-tidy-14}
status=0

mapfile -t files < <(git ls-files '*.cpp' '*.h')
# The first difference in each file that is not formatted.
if ! printf '%s\0' "${files[@]}" |
  xargs -0 -P "$jobs" -n 8 "$CLANG_FORMAT" --dry-run -Werror --ferror-limit=1; then
  echo "30-style: files above are not formatted (scripts/format rewrites them)" >&2
  status=1
fi

# Every tracked source outside fuzz/ belongs to a target of the build.
sources=()
for f in $(git ls-files '*.cpp'); do
  if grep -qF "\"file\": \"$PWD/$f\"" "$db"; then
    sources+=("$f")
  elif [[ $f != fuzz/* ]]; then
    echo "30-style: no target compiles $f" >&2
    status=1
  fi
done

# clang-tidy prints its findings and, on stderr, counts of the warnings it
# did not show: only the findings are kept, of the files that have some.
tidy() {
  local out
  out=$("$CLANG_TIDY" -p "$build" --quiet "$@" 2>&1) && return 0
  printf '%s\n' "$out" | grep -v 'warnings\? generated\.$' || true
  return 1
}
export -f tidy
export build
if ! printf '%s\0' "${sources[@]}" | xargs -0 -P "$jobs" -n 2 bash -c 'tidy "$@"' _; then
  echo "30-style: clang-tidy found the faults above" >&2
  status=1
fi
[ "$status" = 0 ] && echo "style: ${#files[@]} files formatted, ${#sources[@]} sources clean under clang-tidy"
exit "$status"
