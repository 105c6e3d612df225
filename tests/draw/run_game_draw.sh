#!/usr/bin/env bash
# A play-scene frame of the game on the harness's X display: the game's
# program with the state probe runs from a folder holding the packed
# images and schedule; Z starts the play scene; once its fade-in has ended,
# the game is held still, its window is captured from the screen, and the
# player's first tile of the sheet must appear where the probe reports the
# player.
#   run_game_draw.sh <quinsel_session.exe> <window_colours.exe> <game-pack dir> <sheet png>
set -uo pipefail
program="$1"
capture="$2"
pack="$3"
sheet="$4"
caption="quinsel ver0.1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../game_run/common.sh"

cp "$pack/img.RVA" "$pack/data.RVA" "$work/" || fail "no packed game data in $pack"
pngtopnm "$sheet" >"$work/sheet.ppm" 2>/dev/null || fail "cannot read $sheet"
pngtopnm -alpha "$sheet" >"$work/alpha.pgm" 2>/dev/null || fail "cannot read the alpha of $sheet"
cd "$work" || exit 1
wine "$program" >output.txt 2>&1 &
pid=$!
wait_for_window "the game"
until_state 60 '((S == 1))'
tap_until z 10 '((S == 2))' || fail "the play scene did not start"
# The fade-in lasts 60 play frames.
until_state 30 '((S == 2 && P == 0 && M > 75))'

# The window may show a frame presented a moment ago: a few tries, each
# with the game stopped while its window is captured.
ok=0
for _ in 1 2 3; do
  kill -STOP "$pid" 2>/dev/null
  state
  wine "$capture" "$caption" frame.ppm >/dev/null 2>&1
  captured=$?
  kill -CONT "$pid" 2>/dev/null
  ((captured == 0)) || fail "window capture failed"
  if python3 "$here/check_player_frame.py" frame.ppm sheet.ppm alpha.pgm "$PX" "$PY"; then
    ok=1
    break
  fi
  pause_for 1
done
((ok == 1)) || { tail -n 3 session_probe.txt; fail "the player's tile is not where the game reports the player"; }
for _ in 1 2 3; do
  kill -0 "$pid" 2>/dev/null || break
  press Escape 0.2
  sleep 0.5
done
echo PASS
