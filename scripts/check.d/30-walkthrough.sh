#!/usr/bin/env bash
# The walk-through of docs/serial.md as a new user meets it: a fresh clone
# of the committed tree, scripts/demo, then the commands of the page's
# walk-through exactly as the page writes them (taken from the page itself)
# against the TNC simulator, their output checked against what the page
# shows. Only the simulator's link moves from /tmp/tnc0 into a scratch
# folder, so that runs side by side do not meet. Then the page's recipe for
# a TNC on another machine, with socat, against the simulator served on a
# loopback port (its links in the scratch folder, a free port for 5000).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps --check walkthrough

tmp=$(mktemp -d)
sim=""
term=""
bridges=""
cleanup() {
  for pid in $term $bridges $sim; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "30-walkthrough: $*" >&2
  exit 1
}
# Waits until FILE holds TEXT (a guard against a hang, not a timing check).
wait_for() {
  for _ in $(seq 400); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "no '$2' in $1: $(cat -A "$1" 2>/dev/null | tail -5)"
}

git clone -q . "$tmp/clone"
cd "$tmp/clone"
scripts/demo >"$tmp/demo.log" 2>&1 || { cat "$tmp/demo.log" >&2; fail "scripts/demo failed"; }

# The page's commands: its indented lines that start a program of build/bin/.
page=docs/serial.md
section() {  # the page's section of this title, up to the next one
  awk -v title="## $1" '$0 == title { on = 1; next } on && /^## / { exit } on' "$page"
}
walk=$(section "Walk-through with the TNC simulator")
mapfile -t commands < <(grep -E '^    (MBBIOS_PORT0=[^ ]+ )?build/bin/' <<<"$walk" | sed 's/^    //')
[ ${#commands[@]} -eq 3 ] || fail "expected 3 commands in the walk-through, found ${#commands[@]}"
link=$tmp/tnc0
for i in 0 1 2; do commands[$i]=${commands[$i]//\/tmp\/tnc0/$link}; done
[[ ${commands[0]} == "build/bin/tncsim --link $link" ]] || fail "first command: ${commands[0]}"
[[ ${commands[1]} == *build/bin/nodeprep* ]] || fail "second command: ${commands[1]}"
[[ ${commands[2]} == *build/bin/nodeterm ]] || fail "third command: ${commands[2]}"

# First terminal: the simulator.
${commands[0]} >"$tmp/sim.out" 2>&1 &
sim=$!
wait_for "$tmp/sim.out" /dev/
[ -L "$link" ] || fail "tncsim made no link $link"

# Second terminal: nodeprep. What the page shows, piece by piece between
# its "..." lines, must come in that order after "Reading file.", with the
# carriage returns a terminal does not show taken out.
rc=0
env ${commands[1]} </dev/null >"$tmp/prep.out" 2>"$tmp/prep.err" || rc=$?
[ $rc -eq 0 ] || fail "nodeprep ended with $rc: $(cat "$tmp/prep.err")"
[ ! -s "$tmp/prep.err" ] || fail "nodeprep wrote to standard error: $(cat "$tmp/prep.err")"
shown=$(tr -d '\r' <"$tmp/prep.out")
rest=${shown#*$'Reading file.\n'}
[ "$rest" != "$shown" ] || fail "no 'Reading file.' from nodeprep"
block=$(awk '/^    MBBIOS_PORT0=.*nodeprep/ { after = 1; next }
             after && /^    / { started = 1 }
             started && !/^    / && !/^$/ { exit }
             started { sub(/^    /, ""); print }' <<<"$walk")
piece=""
check_piece() {
  [ -n "$piece" ] || return 0
  local before=$rest
  rest=${rest#*"$piece"}
  [ "$rest" != "$before" ] || fail "nodeprep's output lacks the page's lines: $(cat -A <<<"$piece")"
  piece=""
}
while IFS= read -r line; do
  if [ "$line" = "..." ]; then
    check_piece
  else
    piece+=${piece:+$'\n'}$line
  fi
done <<<"$block"
piece=${piece%$'\n'}
check_piece

# nodeterm by hand: DISPLAY and Enter lists the parameters, MYCALL and
# CTRL-C give a fresh prompt, a nodeprep meanwhile finds the port locked,
# CTRL-] ends it with exit code 0.
mkfifo "$tmp/keys"
env ${commands[2]} <"$tmp/keys" >"$tmp/term.out" 2>"$tmp/term.err" &
term=$!
exec 3>"$tmp/keys"
wait_for "$tmp/term.err" "CTRL-]"
printf 'DISPLAY\r' >&3
wait_for "$tmp/term.out" "TXDELAY 25"
printf 'MYCALL\003' >&3
wait_for "$tmp/term.out" $'MYCALL\r\ncmd:'
rc=0
MBBIOS_PORT0=$link build/bin/nodeprep docs/tnc-commands.example docs/cfg.bbs.example \
  </dev/null >/dev/null 2>"$tmp/locked.err" || rc=$?
[ $rc -eq 1 ] || fail "nodeprep beside nodeterm ended with $rc"
grep -q "^nodeprep: $link: locked by another program (PID $term, nodeterm)\$" "$tmp/locked.err" ||
  fail "nodeprep beside nodeterm said: $(cat -A "$tmp/locked.err")"
printf '\035' >&3
rc=0
wait "$term" || rc=$?
term=""
exec 3>&-
[ $rc -eq 0 ] || fail "nodeterm ended with $rc"
grep -qF "MAXFRAME 4" "$tmp/term.out" || fail "DISPLAY listed nothing"

# CTRL-C in the simulator's terminal ends it and removes its link.
kill -INT "$sim"
rc=0
wait "$sim" || rc=$?
sim=""
[ $rc -eq 0 ] || fail "tncsim ended with $rc"
[ ! -e "$link" ] && [ ! -L "$link" ] || fail "tncsim left its link"

# A TNC on another machine: the recipe, then the try-out that serves the
# simulator on a loopback port, command by command as the page writes them.
remote=$(section "A TNC on another machine")
recipe=$(grep -E '^    socat pty,' <<<"$remote" | head -1 | sed 's/^    //')
[ "$recipe" = "socat pty,link=/tmp/tnc0,raw,echo=0 tcp:HOST:PORT" ] || fail "the recipe is: $recipe"
mapfile -t commands < <(grep -E '^    (MBBIOS_PORT0=[^ ]+ )?(build/bin/|socat )' <<<"$remote" |
  sed 's/^    //' | grep -vxF "$recipe")
[ ${#commands[@]} -eq 4 ] || fail "expected 4 commands in the try-out, found ${#commands[@]}"
[ "${commands[2]}" = "${recipe/HOST:PORT/127.0.0.1:5000}" ] ||
  fail "the try-out's bridge is not the recipe: ${commands[2]}"
simlink=$tmp/tnc-sim
link=$tmp/tnc0-remote
for i in 0 1 2 3; do
  commands[$i]=${commands[$i]//\/tmp\/tnc-sim/$simlink}
  commands[$i]=${commands[$i]//\/tmp\/tnc0/$link}
done
[[ ${commands[0]} == "build/bin/tncsim --link $simlink" ]] || fail "try-out: ${commands[0]}"
${commands[0]} >"$tmp/sim2.out" 2>&1 &
sim=$!
wait_for "$tmp/sim2.out" /dev/
# The server's side, on a port that is free here; only 127.0.0.1 is used.
listening=""
for _ in 1 2 3 4 5 6 7 8; do
  port=$((20000 + RANDOM % 30000))
  ${commands[1]//5000/$port} 2>"$tmp/listen.err" &
  listener=$!
  for _ in $(seq 100); do
    # 127.0.0.1:port in the LISTEN state (0A).
    grep -q " 0100007F:$(printf %04X "$port") 00000000:0000 0A " /proc/net/tcp &&
      { listening=$port; break; }
    kill -0 "$listener" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$listening" ] && break
  kill "$listener" 2>/dev/null || true
  wait "$listener" 2>/dev/null || true
done
[ -n "$listening" ] || fail "socat found no free port to listen on: $(cat "$tmp/listen.err")"
bridges=$listener
${commands[2]//5000/$port} 2>"$tmp/bridge.err" &
bridges+=" $!"
for _ in $(seq 200); do [ -L "$link" ] && break; sleep 0.05; done
[ -L "$link" ] || fail "socat made no link $link: $(cat "$tmp/bridge.err")"
rc=0
env ${commands[3]} </dev/null >"$tmp/remote.out" 2>"$tmp/remote.err" || rc=$?
[ $rc -eq 0 ] || fail "nodeprep through socat ended with $rc: $(cat "$tmp/remote.err")"
[ ! -s "$tmp/remote.err" ] || fail "nodeprep through socat wrote to standard error: $(cat "$tmp/remote.err")"
cmp -s "$tmp/prep.out" "$tmp/remote.out" ||
  fail "nodeprep through socat showed other output than on the simulator's own port"
echo "the walk-through of $page works as written after scripts/demo on a fresh clone, the socat recipe too"
