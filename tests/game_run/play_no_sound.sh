#!/usr/bin/env bash
# The play command as a user runs it on a display with no sound device:
# ALSA's default names a card that does not exist (whatever cards this
# machine has). tools/play.sh must say that the game plays silently, the
# game's window must open and Escape must end play.sh with exit code 0.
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
  fail "$1"
}

cat >"$work/no-device.conf" <<'CONF'
pcm.!default { type hw card NoSuchCard }
ctl.!default { type hw card NoSuchCard }
CONF
ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$work/no-device.conf" RIDOV_WINEPREFIX="$WINEPREFIX" \
  RIDOV_BUILD_DIR="$build" setsid bash "$here/../../tools/play.sh" >"$work/output.txt" 2>&1 &
pid=$!

# The build first (up to date: a few seconds), then the game.
limit=$((SECONDS + 60 * scale))
until grep -q '^play: the game opens its window' "$work/output.txt"; do
  kill -0 "$pid" 2>/dev/null || seen "play.sh ended before it started the game"
  ((SECONDS < limit)) || seen "play.sh did not start the game within $((60 * scale)) s"
  sleep 0.2
done
started=$SECONDS
wait_for_window "play.sh"
echo "window $window open $((SECONDS - started)) s after the game started"

harness_escape_until_ended "$pid" "$window" $((30 * scale)) ||
  seen "the game still runs $((30 * scale)) s after the first Escape"
status=0
wait "$pid" || status=$?
pid=
cat "$work/output.txt"
[[ "$status" == 0 ]] || fail "play.sh ended with exit code $status, not 0"
[[ "$(grep -c -x -F "$silent_line" "$work/output.txt")" == 1 ]] || fail "play.sh did not say once: $silent_line"
echo "PASS"
