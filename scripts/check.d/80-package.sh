#!/usr/bin/env bash
# Packaging check: builds the .deb from the build folder that scripts/check
# has just made, checks its file list and fields, the documents under
# /usr/share/doc, renders every manual page it ships with all warnings on,
# and installs into a scratch prefix with cmake --install, and under
# /usr/local into a DESTDIR, where the service and bbs-sweep(8) must name
# /usr/local. Set BBS_PACKAGE_BUILD to use another build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps --check package

build=${BBS_PACKAGE_BUILD:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  scripts/build "$build" -DBBS_WERROR=ON
else
  cmake -S . -B "$build" >/dev/null  # picks up pages added since
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "80-package: $*" >&2
  exit 1
}

package=oskeld-bbs-utils
# The programs say 0.70beta5; Debian's order needs the ~ (before 0.70).
version=0.70~beta5
dpkg --compare-versions "$version" lt 0.70 || fail "$version does not sort before 0.70"
doc=./usr/share/doc/$package
programs="mbcheck mblift mbsweep nodeprep nodeterm tncsim"
pages1="mbcheck.1 mblift.1 mbsweep.1 nodeprep.1 nodeterm.1 tncsim.1"
pages5="bbs-gm.5 cfg.bbs.5 tnc-commands.5"
pages8="bbs-sweep.8"
# Examples: from docs/, or from docs/systemd/ for the nightly schedule.
examples="cfg.bbs.example gm.example tnc-commands.example"
schedule="bbs-sweep.env bbs-sweep.service bbs-sweep.timer"
# bbs-sweep.8.in is filled with the installed paths when it is installed.
[ "$(cd docs/man && ls | sed 's/\.in$//' | sort | tr '\n' ' ')" = "$(echo $pages5 $pages1 $pages8 | tr ' ' '\n' | sort | tr '\n' ' ')" ] ||
  fail "docs/man holds other pages than the package lists"

# The exact file list: mode, owner and path of every entry.
{
  for d in ./usr/ ./usr/bin/ ./usr/share/ ./usr/share/man/ ./usr/share/man/man1/ \
           ./usr/share/man/man5/ ./usr/share/man/man8/ ./usr/share/doc/ "$doc/" "$doc/examples/"; do
    echo "drwxr-xr-x root/root $d"
  done
  for p in $programs; do echo "-rwxr-xr-x root/root ./usr/bin/$p"; done
  for p in $pages1; do echo "-rw-r--r-- root/root ./usr/share/man/man1/$p.gz"; done
  for p in $pages5; do echo "-rw-r--r-- root/root ./usr/share/man/man5/$p.gz"; done
  for p in $pages8; do echo "-rw-r--r-- root/root ./usr/share/man/man8/$p.gz"; done
  for f in copyright changelog.gz README.md; do echo "-rw-r--r-- root/root $doc/$f"; done
  for f in $examples $schedule; do echo "-rw-r--r-- root/root $doc/examples/$f"; done
} | sort >"$tmp/want"

cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
debs=("$tmp"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package, got ${#debs[@]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "${package}_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort >"$tmp/got"
diff -u "$tmp/want" "$tmp/got" || fail "the package's file list is wrong"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture)"
[[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "Maintainer is '$(field Maintainer)'"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends is '$(field Depends)'"

# What the package ships: programs that run, pages that render cleanly
# and name themselves for whatis, and cross-references that resolve.
dpkg-deb -x "$deb" "$tmp/root"
for p in $programs; do
  [ -x "$tmp/root/usr/bin/$p" ] || fail "$p is not executable"
done
for p in $programs; do
  "$tmp/root/usr/bin/$p" --version | grep -q "^$p (.*Version ${version/\~/})" ||
    fail "installed $p does not run, or says another version than $version"
done

# The documents Debian expects: a machine-readable copyright file for the
# GPL, version 2 or later, with the licence by reference; a changelog that
# dpkg reads, for this version, compressed with neither name nor time in
# its header; the examples byte for byte as in docs/.
copyright=$tmp/root/${doc#./}/copyright
head -1 "$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "copyright is not in the machine-readable format"
grep -qx "License: GPL-2+" "$copyright" || fail "copyright names no GPL-2+ licence"
grep -q "/usr/share/common-licenses/GPL-2" "$copyright" || fail "copyright does not point at GPL-2"
cmp -s LICENSE /usr/share/common-licenses/GPL-2 || fail "LICENSE is not the text of the GPL, version 2"
changelog=$tmp/root/${doc#./}/changelog.gz
[ "$(od -An -tx1 -j3 -N5 "$changelog" | tr -d ' ')" = 0000000000 ] ||
  fail "changelog.gz carries a name or a time"
zcat "$changelog" >"$tmp/changelog"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Source)" = "$package" ] || fail "changelog: wrong source"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] || fail "changelog: wrong version"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Maintainer)" = "$(field Maintainer)" ] ||
  fail "changelog: signed by another maintainer than the package's"
for f in $examples; do
  cmp -s "docs/$f" "$tmp/root/${doc#./}/examples/$f" || fail "examples/$f differs from docs/$f"
done
cmp -s README.md "$tmp/root/${doc#./}/README.md" || fail "README.md differs from the source's"
# The service from its template, with the package's programs.
for f in $schedule; do
  if [ -f "docs/systemd/$f.in" ]; then
    sed 's|@BBS_BINDIR@|/usr/bin|g' "docs/systemd/$f.in"
  else
    cat "docs/systemd/$f"
  fi >"$tmp/want-$f"
  cmp -s "$tmp/want-$f" "$tmp/root/${doc#./}/examples/$f" ||
    fail "examples/$f differs from docs/systemd/$f"
done
known=" flock(2) systemd.service(5) systemd.timer(5) crontab(5) "
for p in $pages1 $pages5 $pages8; do known+="${p%.*}(${p##*.}) "; done
for p in $pages1 $pages5 $pages8; do
  page="$tmp/root/usr/share/man/man${p##*.}/$p.gz"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
    fail "man cannot render $p"
  [ -z "$warnings" ] || fail "$p: $warnings"
  lexgrog "$page" >/dev/null || fail "$p has no NAME section that whatis can read"
  for ref in $(zcat "$page" | sed -n 's/^\.BR \([a-z.\\-]*\) (\([0-9]\)).*/\1(\2)/p' | sed 's/\\-/-/g'); do
    [[ "$known" == *" $ref "* ]] || fail "$p refers to $ref, which is not shipped"
  done
done

# cmake --install puts the same files under any prefix.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
(cd "$tmp/prefix" && find . -mindepth 1 | sort) >"$tmp/installed"
sed 's|^[^ ]* [^ ]* \./usr|.|; s|/$||' "$tmp/want" | grep -vx '\.' | sort >"$tmp/want-installed"
diff -u "$tmp/want-installed" "$tmp/installed" || fail "cmake --install put other files"

# Installed as the README does it, under /usr/local (into a DESTDIR here),
# the service and bbs-sweep(8) name the files where they are: the
# programs, the examples; the cron line names mbsweep by its full path.
# The package's pages name /usr.
DESTDIR=$tmp/dest cmake --install "$build" --prefix /usr/local >/dev/null
paths_of() {  # PREFIX ROOT: checks the filled files of an install
  local prefix=$1 root=$2 service page
  service=$root$prefix/share/doc/$package/examples/bbs-sweep.service
  page=$tmp/page-${prefix//\//_}
  zcat "$root$prefix/share/man/man8/bbs-sweep.8.gz" | sed 's/\\-/-/g; s/\\%//g' >"$page"
  ! grep -n '@' "$service" "$page" | grep -v 'example.org' || fail "$prefix: a placeholder is left"
  [ "$(grep -c "^ExecStart=$prefix/bin/mbsweep [K2W] \${BBS_CFG}\$" "$service")" = 3 ] ||
    fail "$prefix: the service runs $(grep ^ExecStart= "$service" | head -1)"
  [ -x "$root$prefix/bin/mbsweep" ] || fail "$prefix: no $prefix/bin/mbsweep"
  grep -qx 'After=local-fs.target time-sync.target' "$service" || fail "$prefix: not After=time-sync.target"
  ! grep -q '^Wants=' "$service" || fail "$prefix: the service pulls in a target"
  for f in $(grep -o '/[a-z/.-]*share/doc/[a-z/.-]*' "$page" | sort -u); do
    [ -e "$root$f" ] || fail "$prefix: bbs-sweep(8) names $f, which is not installed"
  done
  grep -q "$prefix/share/doc/$package/examples" "$page" || fail "$prefix: bbs-sweep(8) names no examples"
  cron=$(grep '^30 3 ' "$page")
  [ "$(echo "$cron" | grep -o "$prefix/bin/mbsweep [K2W]" | tr '\n' ' ')" = \
    "$prefix/bin/mbsweep K $prefix/bin/mbsweep 2 $prefix/bin/mbsweep W " ] ||
    fail "$prefix: the cron line does not name $prefix/bin/mbsweep: $cron"
  [[ "$cron" == *"| /usr/bin/logger "* ]] || fail "$prefix: the cron line does not name /usr/bin/logger"
  ! grep -q 'takes no locks' "$page" || fail "$prefix: bbs-sweep(8) says mbsweep takes no locks"
  grep -q '^Conflicts=bbs.service' "$page" || fail "$prefix: bbs-sweep(8) has no Conflicts= drop-in"
}
paths_of /usr/local "$tmp/dest"
paths_of /usr "$tmp/root"
echo "package $(basename "$deb"): file list, fields, pages and install are right"
