# Shared by the end-to-end game runs (sourced): a scratch folder removed at
# the end together with a game still running, the failure line, the wait
# for the game's window, and for the runs of a game with the session probe
# (session_probe.txt in $work) its state and key holds that wait for it.
# Time limits and key holds are RIDOV_TIME_SCALE times their native
# lengths: under the user-mode emulator a frame takes many times as long.
scale="${RIDOV_TIME_SCALE:-1}"
work="$(mktemp -d)"
pid=
# A program left running is ended and waited for: the next window test's
# program would otherwise find its window and refuse to start twice.
cleanup() {
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; } || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# wait_for_window <name>: waits up to 30 s (scaled) for the window captioned
# "quinsel ver0.1" of the game running as $pid; sets window.
wait_for_window() {
  local i
  window=""
  for i in $(seq 1 $((300 * scale))); do
    window="$(xdotool search --name '^quinsel ver0\.1$' 2>/dev/null | head -n 1 || true)"
    [[ -n "$window" ]] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      local status=0
      wait "$pid" || status=$?
      pid=
      cat "$work/output.txt" 2>/dev/null
      fail "$1 ended before its window opened (exit code $status)"
    fi
    sleep 0.1
  done
  fail "no window captioned 'quinsel ver0.1' within $((30 * scale)) s"
}

# The probe's last line as fields: F S P T M Y L H PX PY SHOTS E (enemy
# count) and ENEMIES (their "x y" pairs).
state() {
  local line
  line="$(tail -n 1 "$work/session_probe.txt" 2>/dev/null || true)"
  read -r _ F _ S _ P _ T _ M _ Y _ L _ H _ PX PY SHOTS _ E ENEMIES <<<"${line:-f 0 s 0 p 0 t -1 m 0 y 0 l 0 h 0 pl 0 0 0 e 0}"
  ENEMIES="${ENEMIES:-}"
}
# state_within <seconds> <bash condition over the fields>: 0 once the state
# meets the condition, 1 when the (scaled) time is up first.
state_within() {
  local limit=$((SECONDS + $1 * scale))
  while :; do
    state
    eval "$2" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the game ended while waiting for: $2"
    ((SECONDS < limit)) || return 1
    sleep 0.1
  done
}
# until_state <seconds> <condition>: waits for the state or fails.
until_state() {
  state_within "$1" "$2" ||
    fail "not within $(($1 * scale)) s: $2 (last: $(tail -n 1 "$work/session_probe.txt" 2>/dev/null))"
}
# press <key> [<seconds held>]: the game reads the keys once a frame and acts
# on the first frame a key is down, so the key is held for a few frames; the
# window gets the X focus first.
press() {
  xdotool windowfocus "$window" >/dev/null 2>&1 || true
  xdotool keydown "$1"
  pause_for "${2:-0.15}"
  xdotool keyup "$1"
  sleep 0.15
}
# hold_until <key> <seconds> <condition>: holds the key down until the state
# meets the condition; 1 when the time is up first.
hold_until() {
  local met=0
  xdotool windowfocus "$window" >/dev/null 2>&1 || true
  xdotool keydown "$1"
  state_within "$2" "$3" || met=1
  xdotool keyup "$1"
  sleep 0.15
  return "$met"
}
# tap_until <key> <seconds> <condition>: presses the key until the state
# meets the condition (a press in frames that ignore the keys is lost),
# giving each press a second to show; 1 when the time is up first.
tap_until() {
  local limit=$((SECONDS + $2 * scale))
  while :; do
    press "$1"
    state_within 1 "$3" && return 0
    ((SECONDS < limit)) || return 1
  done
}
# pause_for <seconds>: a wait for what the probe does not report.
pause_for() { sleep "$(awk -v s="$1" -v k="$scale" 'BEGIN { print s * k }')"; }
