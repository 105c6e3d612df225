#!/usr/bin/env bash
# The play command as a user runs it on a display, with ALSA's default PCM
# written three ways (whatever cards this machine has):
#   - a card that does not exist: play.sh says once that the game plays
#     silently;
#   - ALSA's null device, and a device that takes float samples only (as a
#     bare hardware device takes only its own formats, not the 16-bit 8 kHz
#     mono of a plain probe): both answer, play.sh says nothing of silence.
# Each time the game's window must open and Escape must end play.sh with
# exit code 0.
#   play_no_sound.sh <build folder>
set -euo pipefail
build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/common.sh"
source "$here/../../tools/harness.sh"
silent_line="play: no sound device answers; the game plays silently"

# play.sh runs in a process group of its own: on failure the group (play.sh,
# the build it starts, Wine and the game) is ended, then common.sh's clean-up.
stop_play() {
  if [[ -n "$pid" ]]; then
    kill -- "-$pid" 2>/dev/null || true
    sleep 1
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  cleanup
}
trap stop_play EXIT
# seen <reason>: fails with play.sh's output and the windows on the display.
seen() {
  echo "--- play.sh's output"
  cat "$work/output.txt"
  echo "--- windows on $DISPLAY"
  local id
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    echo "$id $(xdotool getwindowname "$id" 2>/dev/null || true)"
  done
  fail "[$device] $1"
}

# play_with <device> <silent lines> <ALSA configuration>: runs play.sh with
# the configuration read after the system's, presses Escape once the game's
# window is open, and checks play.sh's exit code and how many times it said
# that the game plays silently.
play_with() {
  device="$1"
  local silent="$2" conf="$work/$1.conf" output="$work/output.txt"
  printf '%s\n' "$3" >"$conf"
  echo "--- $device"
  ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$conf" RIDOV_WINEPREFIX="$WINEPREFIX" \
    RIDOV_BUILD_DIR="$build" setsid bash "$here/../../tools/play.sh" >"$output" 2>&1 &
  pid=$!

  # The build first (up to date: a few seconds), then the game.
  local limit=$((SECONDS + 60 * scale))
  until grep -q '^play: the game opens its window' "$output"; do
    kill -0 "$pid" 2>/dev/null || seen "play.sh ended before it started the game"
    ((SECONDS < limit)) || seen "play.sh did not start the game within $((60 * scale)) s"
    sleep 0.2
  done
  local started=$SECONDS
  wait_for_window "play.sh"
  echo "window $window open $((SECONDS - started)) s after the game started"

  harness_escape_until_ended "$pid" "$window" $((30 * scale)) ||
    seen "the game still runs $((30 * scale)) s after the first Escape"
  local status=0
  wait "$pid" || status=$?
  pid=
  cat "$output"
  [[ "$status" == 0 ]] || fail "[$device] play.sh ended with exit code $status, not 0"
  local said
  said="$(grep -c -x -F "$silent_line" "$output" || true)"
  [[ "$said" == "$silent" ]] || fail "[$device] play.sh said $said time(s), not $silent: $silent_line"
}

play_with no-card 1 'pcm.!default { type hw card NoSuchCard }
ctl.!default { type hw card NoSuchCard }'
play_with null 0 'pcm.!default { type null }'
# Float samples in, 32-bit integers to the null device: 16-bit samples are
# refused, and Wine asks for float.
play_with float-only 0 'pcm.!default { type lfloat slave { pcm "null" format S32_LE } }'
echo "PASS"
