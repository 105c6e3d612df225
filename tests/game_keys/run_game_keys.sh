#!/usr/bin/env bash
# Keyboard end-to-end run: starts the game's program (with the player
# probe) on the harness's X display, selects the title menu with Z, steers
# right and up with the arrow keys, fires with Z, ends with Escape, and
# checks from the probe's lines that the player appeared, moved right and
# up, and fired, and that the program ended with 0.
set -uo pipefail
program="$1"
# The scratch folder, the scaled waits and key presses.
source "$(dirname "${BASH_SOURCE[0]}")/../game_run/common.sh"
cd "$work" || exit 1

fail() { echo "FAILED: $*"; echo "--- probe:"; cat player_probe.txt 2>/dev/null | tail -20; exit 1; }

wine "$program" >output.txt 2>&1 &
pid=$!
wait_for_window "the game"
xdotool windowfocus --sync "$window" >/dev/null 2>&1 || true
sleep 0.5

# Each step below tries until its deadline.
deadline() { limit=$((SECONDS + $1 * scale)); }
more() { ((SECONDS < limit)); }
last() { grep '^[0-9]' player_probe.txt 2>/dev/null | tail -n 1; }

# Title menu: Z starts the play scene, whose player the probe then reports.
deadline 20
while more; do
  press z 0.3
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
  press Right 0.5
  read -r x1 y1 _ <<<"$(last)"
  (( x1 > x0 )) && break
done
(( x1 > x0 )) || fail "Right did not move the player right"
y2=$y1
deadline 8
while more; do
  press Up 0.5
  read -r x2 y2 _ <<<"$(last)"
  (( y2 < y1 )) && break
done
(( y2 < y1 )) || fail "Up did not move the player up"
fired=""
deadline 8
while more; do
  press z 0.5
  fired="$(awk '/^[0-9]/ && $3 + 0 >= 1 { print; exit }' player_probe.txt)"
  [[ -n "$fired" ]] && break
done
[[ -n "$fired" ]] || fail "Z did not fire"

status=""
deadline 13
while more; do
  press Escape 0.3
  for _ in $(seq 1 8); do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; pid=; break 2; fi
    sleep 0.1
  done
done
[[ -n "$status" ]] || fail "the program did not end on Escape"
echo "start $x0,$y0; after Right $x1,$y1; after Up $x2,$y2; first shot line: $fired; exit $status"
[[ "$status" == 0 ]] || fail "exit code $status"
echo "PASSED"
