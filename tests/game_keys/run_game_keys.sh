#!/usr/bin/env bash
# Keyboard end-to-end run: starts the game's program (with the player
# probe) on the harness's X display, selects the title menu with Z, steers
# right and up with the arrow keys, fires with Z, ends with Escape, and
# checks from the probe's lines that the player appeared, moved right and
# up, and fired, and that the program ended with 0.
set -uo pipefail
# Time limits and holds are RIDOV_TIME_SCALE times their native lengths:
# under the user-mode emulator a frame takes many times as long.
scale="${RIDOV_TIME_SCALE:-1}"
program="$1"
caption="quinsel ver0.1"
work="$(mktemp -d)"
pid=
# A program left running is ended and waited for: the next window test's
# program would otherwise find its window and refuse to start twice.
trap '[[ -n "$pid" ]] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }; rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAILED: $*"; echo "--- probe:"; cat player_probe.txt 2>/dev/null | tail -20; exit 1; }

wine "$program" >run.out 2>&1 &
pid=$!
window=""
for _ in $(seq 1 $((120 * scale))); do
  window="$(xdotool search --name "$caption" 2>/dev/null | head -n 1)"
  [[ -n "$window" ]] && break
  sleep 0.25
done
[[ -n "$window" ]] || fail "no window captioned \"$caption\""
xdotool windowfocus --sync "$window" >/dev/null 2>&1 || true
sleep 0.5

# Holds a key long enough for the game, which polls once a frame, to see
# it; the window gets the X focus first.
hold() {
  xdotool windowfocus "$window" >/dev/null 2>&1 || true
  xdotool keydown "$1"; sleep "$(awk -v s="$2" -v k="$scale" 'BEGIN { print s * k }')"; xdotool keyup "$1"; sleep 0.2
}
# Each step below tries until its deadline.
deadline() { limit=$((SECONDS + $1 * scale)); }
more() { ((SECONDS < limit)); }
last() { grep '^[0-9]' player_probe.txt 2>/dev/null | tail -n 1; }

# Title menu: Z starts the play scene, whose player the probe then reports.
deadline 20
while more; do
  hold z 0.3
  grep -q '^[0-9]' player_probe.txt 2>/dev/null && break
  sleep 0.5
done
grep -q '^[0-9]' player_probe.txt 2>/dev/null || fail "the play scene did not start"

# The scene's opening lets the keys act only after a while (counted in
# frames, so slower on a busy machine): steer until the player moves.
read -r x0 y0 _ <<<"$(last)"
x1=$x0
deadline 15
while more; do
  hold Right 0.5
  read -r x1 y1 _ <<<"$(last)"
  (( x1 > x0 )) && break
done
(( x1 > x0 )) || fail "Right did not move the player right"
y2=$y1
deadline 8
while more; do
  hold Up 0.5
  read -r x2 y2 _ <<<"$(last)"
  (( y2 < y1 )) && break
done
(( y2 < y1 )) || fail "Up did not move the player up"
fired=""
deadline 8
while more; do
  hold z 0.5
  fired="$(awk '/^[0-9]/ && $3 + 0 >= 1 { print; exit }' player_probe.txt)"
  [[ -n "$fired" ]] && break
done
[[ -n "$fired" ]] || fail "Z did not fire"

status=""
deadline 13
while more; do
  hold Escape 0.3
  for _ in $(seq 1 8); do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; pid=; break 2; fi
    sleep 0.1
  done
done
[[ -n "$status" ]] || fail "the program did not end on Escape"
echo "start $x0,$y0; after Right $x1,$y1; after Up $x2,$y2; first shot line: $fired; exit $status"
[[ "$status" == 0 ]] || fail "exit code $status"
echo "PASSED"
