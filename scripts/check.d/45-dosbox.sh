#!/usr/bin/env bash
# The programs of build/bin beside the real DOS emulator: DOSBox, without a
# screen, runs DOS commands and DOS programs of our own (tests/dosbox,
# assembled here with nasm) on the stores the programs work on.
#   1. A store written by DOS: DOS copies the sample stores (tools/mksample,
#      and tools/mksample60 for mblift) in under DOS names and writes their
#      CFG.BBS with echo (CR LF, C:\ paths). mbcheck, mbsweep K, 0, 1, 2, W
#      and mblift's conversions, with BBS_DRIVE_C, give the same exit codes,
#      standard output and files as on the same stores with Linux names.
#   2. DOS reads what the tools wrote: run last, a fresh emulator copies
#      every file of the stores the other scenarios swept with COPY /B, and
#      each copy equals the host file.
#   3. A DOS program holding the store: while HOLDER.COM keeps MB.DAT open
#      with bytes written (which the emulator keeps in its own buffer),
#      every mode of mbsweep is refused ("store in use:", exit code 1) and
#      nothing changes; once the emulator is stopped the bytes are in MB.DAT
#      and a sweep runs.
#   4. A DOS writer beside the sweeps: WRITER.COM appends messages as the
#      BBS does, started at random moments through the control folder,
#      while mbsweep 1 and 2 run again and again: afterwards every message
#      is there once with its text where its record points, and mbcheck
#      finds no problem.
# Every emulator run is bounded by timeout. A failed scenario is named, with
# the emulator's log and the files DOS wrote. Needs the programs that
# scripts/check builds (BBS_BUILD_DIR, default build). About 30 s on two
# cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps --check dosbox
build=${BBS_BUILD_DIR:-build}
for p in mbsweep mblift mbcheck mksample mksample60; do
  if [ ! -x "$build/bin/$p" ]; then
    echo "45-dosbox: no $build/bin/$p (scripts/build $build first)" >&2
    exit 1
  fi
done
bin=$(cd "$build/bin" && pwd)
src=$PWD/tests/dosbox
# Runs that pass on Linux paths get no drive from the caller's shell.
for v in $(compgen -e); do [[ $v == BBS_DRIVE_* ]] && unset "$v"; done
export BBS_TEST_NOW=251215120000 LC_ALL=C

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/home" "$tmp/com"
for p in holder writer; do
  nasm -f bin -o "$tmp/com/${p^^}.COM" "$src/$p.asm"
done
rounds=250 # messages the DOS writer takes in beside the sweeps

# --- Helpers; the scenarios run each in a subshell with $dir its folder.

fail() {
  echo "45-dosbox: scenario $scenario failed: $*" >&2
  # The emulator writes its log, and DOS its files, out as they end.
  end_scenario
  local f
  for f in "$dir"/*.log "$dir"/*.d/*.TXT; do
    [ -f "$f" ] || continue
    echo "--- ${f#"$dir"/}" >&2
    # The emulator logs every redirection of a DOS command's output.
    grep -v '^SHELL:Redirect output to' "$f" | tail -n 40 | tr -d '\r' | cat -v >&2
  done
  exit 1
}

# start_emulator NAME DRIVE SECONDS DOS-COMMAND...: DOSBox in the background
# with DRIVE as C: and NAME.d as D: (its control folder, made here), the
# commands as its autoexec; its log in NAME.log, $emulator its timeout.
emulator=""
start_emulator() {
  local name=$1 drive=$2 secs=$3
  shift 3
  mkdir -p "$dir/$name.d"
  {
    cat "$src/dosbox.conf"
    printf '\n[autoexec]\nmount c "%s"\nmount d "%s"\n' "$drive" "$dir/$name.d"
    printf '%s\n' "$@" exit
  } >"$dir/$name.conf"
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=$tmp/home \
    timeout "$secs" dosbox -conf "$dir/$name.conf" -noconsole >"$dir/$name.log" 2>&1 &
  emulator=$!
}
# The emulator's end; a timeout is a failure, as is any exit but 0 unless
# the test stopped it.
wait_emulator() {
  local rc=0
  wait "$emulator" || rc=$?
  emulator=""
  [ $rc -ne 124 ] || fail "the emulator ($1) did not finish within its time"
  [ $rc -eq 0 ] || [ "${2:-}" = stopped ] || fail "the emulator ($1) ended with exit code $rc"
}
stop_emulator() {
  [ -n "$emulator" ] || return 0
  kill -TERM "$emulator" 2>/dev/null || true
  wait_emulator "$1" stopped
}
# On every way out of a scenario: what it left running is stopped.
sweeper=""
end_scenario() {
  touch "$dir/stop-sweeps"
  for pid in $emulator $sweeper; do kill "$pid" 2>/dev/null || true; done
  wait
}
run_emulator() {
  start_emulator "$@"
  wait_emulator "$1"
}
# A batch file in DOS's form (CR LF) from the lines on standard input.
batch() { sed 's/$/\r/' >"$1"; }

# wait_until SECONDS COMMAND...: until the command succeeds; 1 after the
# time (the emulator is far quicker: a guard against a hang).
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.01
  done
}
gone() { [ ! -e "$1" ]; }

# tool FOLDER DRIVE PROGRAM ARG...: runs a program of build/bin in FOLDER;
# DRIVE (or "") is C: for BBS_DRIVE_C. $rc, and $dir/out, $dir/err.
tool() {
  local cwd=$1 drive=$2 env=()
  shift 2
  [ -n "$drive" ] && env=("BBS_DRIVE_C=$drive")
  rc=0
  (cd "$cwd" && env "${env[@]}" "$bin/$1" "${@:2}") >"$dir/out" 2>"$dir/err" </dev/null ||
    rc=$?
}
# A sound store: mbcheck says so, by its exit code or its last line.
sound() {
  tool "$@" mbcheck CFG.BBS
  [ $rc -eq 0 ] || tail -n 1 "$dir/out" | grep -qx "no problems found" ||
    fail "mbcheck in $1 found problems (exit code $rc):
$(cat "$dir/out")"
}

# Every file under a folder: its name (in capitals with --upper) and
# checksum, CFG.BBS aside.
files() {
  local upper=0
  [ "$1" = --upper ] && upper=1 && shift
  (cd "$1" && find . -type f ! -iname cfg.bbs -printf '%P\n' | sort | while read -r f; do
    if [ $upper = 1 ]; then printf '%s ' "${f^^}"; else printf '%s ' "$f"; fi
    md5sum <"$f" | cut -c1-32
  done) | sort
}

# The live messages of a store (number not 0, status not K), one line each:
# the subject and the checksum of the text with its ^Z, read where the
# record points; sorted.
messages() {
  od -A n -v -t u1 -w256 "$1/DIR.DAT" | awk 'NF == 256 && ($1 || $2) && $5 != 75 {
      subject = ""
      for (i = 100; i <= 179 && $i; i++) subject = subject sprintf("%c", $i)
      print $192 + 256 * ($193 + 256 * ($194 + 256 * $195)), $6 + 256 * $7, subject
    }' | while read -r offset size subject; do
    printf "%s: %s\n" "$subject" "$(tail -c +$((offset + 1)) "$1/MB.DAT" |
      head -c $((size + 1)) | md5sum | cut -c1-32)"
  done | sort
}

# --- 1. A store written by DOS.

scenario_1() {
  local linux=$dir/linux drive=$dir/drive folder f
  mkdir -p "$linux/bbs" "$linux/lift" "$drive" "$dir/store.d/IN"
  (cd "$linux/bbs" && "$bin/mksample" . >/dev/null) || fail "mksample failed"
  (cd "$linux/lift" && "$bin/mksample60" . >/dev/null) || fail "mksample60 failed"
  # The DOS copies and each CFG.BBS by echo, its path values (the first 12
  # that are no comment) on C:\<folder> in capitals.
  for folder in BBS LIFT; do
    cp -r "$linux/${folder,,}" "$dir/store.d/IN/$folder"
    awk -v at="C:\\$folder\\" '{ sub(/\r$/, "") }
        !/^;/ && ++value <= 12 { $0 = at toupper($0) } { print }' \
      "$linux/${folder,,}/cfg.bbs" >"$dir/$folder.cfg"
    ! grep -q '[<>|%]' "$dir/$folder.cfg" || fail "$folder's CFG.BBS has a line that echo cannot write"
    sed 's/$/\r/' "$dir/$folder.cfg" >"$dir/$folder.want"
  done
  {
    echo "@echo off"
    for folder in BBS LIFT; do
      echo "mkdir C:\\$folder"
      for f in "$linux/${folder,,}"/*; do
        f=${f##*/}
        [ "$f" = cfg.bbs ] || printf 'copy D:\\IN\\%s\\%s C:\\%s\\%s >> D:\\COPY.TXT\n' \
          "$folder" "${f^^}" "$folder" "${f^^}"
      done
      awk -v to="C:\\$folder\\CFG.BBS" '{
          printf "echo%s%s%s%s\n", ($0 == "" ? "." : " "), $0, (NR == 1 ? ">" : ">>"), to
        }' "$dir/$folder.cfg"
    done
  } | batch "$dir/store.d/STORE.BAT"
  run_emulator store "$drive" 30 'c:' 'call D:\STORE.BAT'
  for folder in BBS LIFT; do
    cmp -s "$drive/$folder/CFG.BBS" "$dir/$folder.want" ||
      fail "the CFG.BBS that DOS wrote in C:\\$folder is not as expected:
$(cat -A "$drive/$folder/CFG.BBS" 2>&1)"
    [ "$(files "$drive/$folder")" = "$(files --upper "$linux/${folder,,}")" ] ||
      fail "DOS's copies in C:\\$folder differ from the sample's files"
  done
  # Scenarios 3 and 4 start from this store.
  cp -a "$drive/BBS" "$tmp/dos-store"

  local steps=(
    "BBS mbcheck"
    "BBS mbsweep K"
    "BBS mbsweep 0"
    "BBS mbsweep 1"
    "BBS mbsweep 2"
    "BBS mbsweep W"
    "BBS mbcheck"
    "LIFT mblift W WP6.DAT"
    "LIFT mblift DIR6.DAT MB6.DAT"
    "LIFT mbcheck"
    "LIFT mbsweep 2"
    "LIFT mbcheck"
  )
  local step args run want_rc names
  for step in "${steps[@]}"; do
    read -r folder run <<<"$step"
    read -r -a args <<<"$run"
    # The names in lower case and cfg.bbs on Linux, as given on the DOS side.
    tool "$linux/${folder,,}" "" "${args[@],,}" cfg.bbs
    want_rc=$rc
    mv "$dir/out" "$dir/want.out"
    tool "$drive/$folder" "$drive" "${args[@]}" CFG.BBS
    [ $rc -eq $want_rc ] ||
      fail "$run in C:\\$folder ended with $rc, with Linux names $want_rc:
$(cat "$dir/err")"
    [ "${args[0]}" = mbcheck ] || [ $rc -eq 0 ] ||
      fail "$run in C:\\$folder ended with $rc: $(cat "$dir/err")"
    # mbcheck names the files as CFG.BBS gives them.
    if [ "${args[0]}" = mbcheck ]; then
      names=$(awk '!/^;/ && ++value <= 12 {
          sub(/\r$/, ""); name = $0; gsub(/\./, "\\.", name)
          printf "s/\\<%s\\>/C:\\\\%s\\\\%s/g;", name, folder, toupper($0)
        }' folder="$folder" "$linux/${folder,,}/cfg.bbs")
      sed -i "$names;s/\\<cfg\\.bbs\\>/CFG.BBS/g" "$dir/want.out"
    fi
    cmp -s "$dir/out" "$dir/want.out" ||
      fail "$run in C:\\$folder wrote another standard output than with Linux names:
$(diff "$dir/want.out" "$dir/out")"
    [ "$(files "$drive/$folder")" = "$(files --upper "$linux/${folder,,}")" ] ||
      fail "after $run the files in C:\\$folder differ from those with Linux names:
$(diff <(files --upper "$linux/${folder,,}") <(files "$drive/$folder"))"
  done
  # The runs did their work: mode 2 archived what mode K marked.
  [ -s "$drive/BBS/DIR2.DAT" ] || fail "mode 2 archived nothing in C:\\BBS\\DIR2.DAT"
}

# --- 2. DOS reads what the tools wrote.

scenario_2() {
  [ -e "$tmp/s1/passed" ] || fail "it needs the stores that scenario 1 sweeps"
  # Every store the other scenarios left sound, as folders of C: (their
  # names are DOS names), each copied to D:\OUT\<its number>.
  local stores=(s1/drive/BBS s1/drive/LIFT) s n f
  for s in 3 4; do [ -e "$tmp/s$s/passed" ] && stores+=("s$s/drive/BBS"); done
  mkdir -p "$dir/copy.d"
  {
    echo "@echo off"
    echo "mkdir D:\\OUT"
    for n in "${!stores[@]}"; do
      s=${stores[$n]^^}
      echo "mkdir D:\\OUT\\$n"
      for f in "$tmp/${stores[$n]}"/*; do
        f=${f##*/}
        printf 'copy /b C:\\%s\\%s D:\\OUT\\%s\\%s >> D:\\COPY.TXT\n' "${s//\//\\}" "$f" "$n" "$f"
      done
    done
  } | batch "$dir/copy.d/OUT.BAT"
  run_emulator copy "$tmp" 30 'call D:\OUT.BAT'
  for n in "${!stores[@]}"; do
    for f in "$tmp/${stores[$n]}"/*; do
      f=${f##*/}
      cmp "$tmp/${stores[$n]}/$f" "$dir/copy.d/OUT/$n/${f^^}" >&2 ||
        fail "DOS's COPY /B of ${stores[$n]}/$f differs from the host file"
    done
  done
  echo "  $(cat "$dir"/copy.d/OUT/*/* | wc -c) bytes in ${#stores[@]} stores read back"
}

# --- 3. A DOS program holding the store.

scenario_3() {
  [ -d "$tmp/dos-store" ] || fail "it needs the store that scenario 1 has DOS write"
  local drive=$dir/drive bbs=$dir/drive/BBS mode before
  mkdir -p "$drive" "$dir/hold.d"
  cp -a "$tmp/dos-store" "$bbs"
  cp "$tmp/com/HOLDER.COM" "$dir/hold.d/"
  cp "$bbs/MB.DAT" "$dir/mb.before"
  printf 'Held open by HOLDER.COM until the emulator stops.\r\n\032' >>"$dir/mb.before"
  start_emulator hold "$drive" 60 'c:' 'cd \BBS' 'D:\HOLDER.COM D:\HELD > D:\HOLDER.TXT'
  wait_until 20 test -e "$dir/hold.d/HELD" || fail "HOLDER.COM did not say that it holds MB.DAT"
  before=$(files "$drive")
  for mode in 0 1 2 K W; do
    tool "$bbs" "$drive" mbsweep $mode CFG.BBS
    { [ $rc -eq 1 ] && grep -q "store in use:" "$dir/err"; } ||
      fail "mbsweep $mode while HOLDER.COM holds MB.DAT ended with $rc, not refused as the store in use:
$(cat "$dir/err")"
    [ "$(files "$drive")" = "$before" ] ||
      fail "mbsweep $mode changed the store while HOLDER.COM holds MB.DAT:
$(diff <(echo "$before") <(files "$drive"))"
  done
  kill -0 "$emulator" 2>/dev/null || fail "the emulator ended while HOLDER.COM should hold MB.DAT"
  stop_emulator hold
  cmp -s "$bbs/MB.DAT" "$dir/mb.before" ||
    fail "after the emulator stopped, MB.DAT does not end with HOLDER.COM's bytes"
  tool "$bbs" "$drive" mbsweep 1 CFG.BBS
  [ $rc -eq 0 ] || fail "mbsweep 1 after the emulator stopped ended with $rc: $(cat "$dir/err")"
  sound "$bbs" "$drive"
}

# --- 4. A DOS writer beside the sweeps.

# mbsweep 1 and 2 in turn until the file stop-sweeps appears, one line each
# in sweeps.txt: the mode and ok, in-use or changed (the two refusals that
# a BBS at work may cause), or the exit code, with its standard error kept.
sweeps() {
  local n=0 mode rc
  while [ ! -e "$dir/stop-sweeps" ]; do
    n=$((n + 1))
    mode=$((2 - n % 2))
    rc=0
    (cd "$bbs" && BBS_DRIVE_C=$drive "$bin/mbsweep" $mode CFG.BBS) \
      >/dev/null 2>"$dir/sweep.err" </dev/null || rc=$?
    if [ $rc -eq 0 ]; then
      echo "$mode ok"
    elif [ $rc -eq 1 ] && grep -q "store in use:" "$dir/sweep.err"; then
      echo "$mode in-use"
    elif [ $rc -eq 1 ] && grep -q "store changed while" "$dir/sweep.err"; then
      echo "$mode changed"
    else
      echo "$mode exit code $rc"
      mv "$dir/sweep.err" "$dir/sweep-$n.err"
    fi
  done >"$dir/sweeps.txt"
}

scenario_4() {
  [ -d "$tmp/dos-store" ] || fail "it needs the store that scenario 1 has DOS write"
  local drive=$dir/drive bbs=$dir/drive/BBS ctl=$dir/write.d id want f
  mkdir -p "$drive" "$ctl"
  cp -a "$tmp/dos-store" "$bbs"
  cp "$tmp/com/WRITER.COM" "$ctl/"
  batch "$ctl/WLOOP.BAT" <"$src/wloop.bat"
  start_emulator write "$drive" 90 'c:' 'cd \BBS' 'call D:\WLOOP.BAT'
  # take_in ID: the writer appends message ID, at once.
  take_in() {
    printf 'set ID=%s\r\n' "$1" >"$ctl/go.tmp"
    mv "$ctl/go.tmp" "$ctl/GO.BAT"
    wait_until 20 gone "$ctl/GO.BAT" || fail "WRITER.COM did not take message $1 in"
    want+="DOS writer $1: $(printf 'Message %s from the DOS writer.\r\n\032' "$1" | md5sum | cut -c1-32)"$'\n'
  }
  # all_there WHEN: every message once, with its text.
  all_there() {
    [ "$(messages "$bbs")" = "$want" ] ||
      fail "$1, the messages are not each there once with their texts (< wanted, > found):
$(diff <(echo "$want") <(messages "$bbs") | head -n 40)"
  }
  # The first message on a swept store, nothing beside it: the writer's
  # record is one that mbcheck finds sound.
  tool "$bbs" "$drive" mbsweep 1 CFG.BBS
  [ $rc -eq 0 ] || fail "mbsweep 1 on the store ended with $rc: $(cat "$dir/err")"
  want=$(messages "$bbs")$'\n'
  take_in 0000
  sound "$bbs" "$drive"

  sweeps &
  sweeper=$!
  for id in $(seq -f %04g "$rounds"); do
    sleep "0.0$((RANDOM % 10))"
    take_in "$id"
  done
  touch "$dir/stop-sweeps"
  wait "$sweeper"
  touch "$ctl/STOP.TXT"
  wait_emulator write
  [ ! -s "$ctl/FAILED.TXT" ] || fail "WRITER.COM failed for messages $(tr -d '\r' <"$ctl/FAILED.TXT")"
  for f in "$dir"/sweep-*.err; do
    [ -f "$f" ] || continue
    fail "mbsweep failed beside the writer: $(grep -v ' ok$\| in-use$\| changed$' "$dir/sweeps.txt" | head -5)
$(cat "$f")"
  done
  for mode in 1 2; do
    grep -qx "$mode ok" "$dir/sweeps.txt" || fail "no mbsweep $mode run ended well beside the writer"
  done
  want=$(sort <<<"${want%$'\n'}")
  all_there "as the sweeps left the store"
  # The BBS is down: the next sweep runs and leaves a sound store (a record
  # carried over into a new dir gets its links from the next kill-flag pass).
  tool "$bbs" "$drive" mbsweep 2 CFG.BBS
  [ $rc -eq 0 ] || fail "mbsweep 2 after the writer ended with $rc: $(cat "$dir/err")"
  sound "$bbs" "$drive"
  all_there "after the last sweep"
  echo "  $(grep -c . "$dir/sweeps.txt") sweeps beside $rounds messages of the DOS writer:" \
    "$(sort "$dir/sweeps.txt" | uniq -c | awk '{ printf "%s%s mode %s %s", sep, $1, $2, $3; sep = ", " }')"
}

titles=(""
  "a store written by DOS"
  "DOS reads what the tools wrote"
  "a DOS program holding the store"
  "a DOS writer beside the sweeps")
failed=()
# Scenario 2 comes last, to read back every store that the others wrote.
for scenario in 1 3 4 2; do
  dir=$tmp/s$scenario
  mkdir -p "$dir"
  t=$SECONDS
  # Not in a condition, so that set -e holds inside.
  set +e
  (
    set -e
    trap end_scenario EXIT
    scenario_$scenario
  )
  rc=$?
  set -e
  if [ $rc -eq 0 ]; then
    touch "$dir/passed"
    echo "scenario $scenario, ${titles[$scenario]}: passed ($((SECONDS - t)) s)"
  else
    echo "scenario $scenario, ${titles[$scenario]}: FAILED" >&2
    failed+=("$scenario")
  fi
done
[ ${#failed[@]} -eq 0 ] || {
  echo "45-dosbox: failed scenarios: ${failed[*]}" >&2
  exit 1
}
