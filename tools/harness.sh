# Test harness for programs under Wine (sourced after tools/setup/env.sh).
# harness_start [lanes]: an ALSA null device for our processes only
# (capturing to a WAV file on request), a private Xvfb (depth 24) and a
# persistent wineserver; harness_stop ends them. With lanes > 1, window
# lanes 1 .. lanes-1 beside lane 0 (the prefix itself): each a copy of the
# prefix ($WINEPREFIX.lane<n>, with its own wineserver) and an Xvfb of its
# own, named by RIDOV_LANE_DISPLAY_<n> for tools/lane.sh; and a copy for
# the headless tests ($WINEPREFIX.headless, RIDOV_HEADLESS_PREFIX).
# One run at a time per Wine prefix: all programs of a prefix share its
# wineserver, so a second run would see the first one's windows (the
# library's double-start check refuses its start-up) and its harness_stop
# would kill the first one's programs. A second run waits for the first.

harness_start() {
  local lanes="${1:-1}"
  local dir="$RIDOV_CACHE_DIR/harness"
  mkdir -p "$dir"

  exec {HARNESS_LOCK_FD}>"$WINEPREFIX.harness-lock"
  if ! flock -n "$HARNESS_LOCK_FD"; then
    echo "harness: another run uses $WINEPREFIX; waiting for it to end (set RIDOV_WINEPREFIX to run beside it)" >&2
    if ! flock -w 1800 "$HARNESS_LOCK_FD"; then
      echo "harness: $WINEPREFIX still in use after 30 minutes" >&2
      exec {HARNESS_LOCK_FD}>&-
      HARNESS_LOCK_FD=
      return 1
    fi
  fi
  harness_null_sound "$dir/asound-$(basename "$WINEPREFIX").conf"

  HARNESS_XVFB_PIDS=()
  HARNESS_PREFIXES=()
  local lane prefix
  local -a displays=()
  for ((lane = 0; lane < lanes; lane++)); do
    harness_xvfb "$dir/xvfb-$(basename "$WINEPREFIX")-$lane.log" || return 1
    displays+=("$HARNESS_NEW_DISPLAY")
    prefix="$WINEPREFIX"
    if ((lane == 0)); then
      export DISPLAY="$HARNESS_NEW_DISPLAY"
    else
      prefix="$WINEPREFIX.lane$lane"
      harness_copy_prefix "$prefix" || return 1
      export "RIDOV_LANE_DISPLAY_$lane=$HARNESS_NEW_DISPLAY"
    fi
    HARNESS_PREFIXES+=("$prefix")
  done
  # Headless tests (no DISPLAY) run on a prefix of their own: a desktop
  # they start there has no display, and lane 0's desktop always has one.
  harness_copy_prefix "$WINEPREFIX.headless" || return 1
  HARNESS_PREFIXES+=("$WINEPREFIX.headless")
  displays+=("")
  export RIDOV_HEADLESS_PREFIX="$WINEPREFIX.headless"
  # Every lane's Wine is started last, together, right before the tests.
  for ((lane = 0; lane < ${#HARNESS_PREFIXES[@]}; lane++)); do
    prefix="${HARNESS_PREFIXES[$lane]}"
    # A server still running here was left by a run that ended without its
    # harness_stop (no run holds the lock): end it and its programs.
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    # The server and Wine's background processes outlive no run: they do
    # not hold the lock.
    WINEPREFIX="$prefix" wineserver -p >/dev/null 2>&1 </dev/null {HARNESS_LOCK_FD}>&- ||
      echo "harness: wineserver -p failed for $prefix" >&2
    # Start Wine's own background processes now, detached from any pipe,
    # so they never hold a test's output open.
    if [[ -n "${displays[$lane]}" ]]; then
      WINEPREFIX="$prefix" DISPLAY="${displays[$lane]}" wine cmd.exe /c exit >/dev/null 2>&1 </dev/null \
        {HARNESS_LOCK_FD}>&- || true
    else
      (unset DISPLAY && WINEPREFIX="$prefix" wine cmd.exe /c exit >/dev/null 2>&1 </dev/null {HARNESS_LOCK_FD}>&-) || true
    fi
  done
  HARNESS_WINESERVER=1
}

# harness_null_sound <file>: the ALSA null device for our processes (also
# tools/play.sh's where no sound device answers): writes at <file> a
# configuration whose default PCM is the null device through ALSA's file
# plug-in (a WAV file at $RIDOV_SOUND_CAPTURE for the tests that set it,
# else /dev/null) and exports ALSA_CONFIG_PATH to read it after the
# system's. The file is moved into place whole: a program of another run
# may be reading it.
harness_null_sound() {
  local conf="$1"
  mkdir -p "$(dirname "$conf")"
  cat >"$conf.$$" <<'CONF'
pcm.!default {
  type file
  slave.pcm "null"
  file { @func getenv vars [ RIDOV_SOUND_CAPTURE ] default "/dev/null" }
  format "wav"
}
ctl.!default { type hw card 0 }
CONF
  mv -f "$conf.$$" "$conf"
  export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$conf"
}

# harness_escape_until_ended <pid> <window> <seconds>: presses Escape on the
# window about once a second, each held for a few frames (a game reads the
# keys once a frame, and its frame loop may not have started yet), until
# the process ends; 1 when it still runs after <seconds>.
harness_escape_until_ended() {
  local pid="$1" window="$2" limit=$((SECONDS + $3))
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < limit)) || return 1
    xdotool windowfocus "$window" >/dev/null 2>&1 || true
    xdotool keydown Escape
    sleep 0.2
    xdotool keyup Escape
    sleep 0.8
  done
}

# harness_xvfb <log>: starts an Xvfb, adds it to HARNESS_XVFB_PIDS and sets
# HARNESS_NEW_DISPLAY to its display.
harness_xvfb() {
  local log="$1" fdfile i
  fdfile="$(mktemp "$RIDOV_CACHE_DIR/harness/display.XXXXXX")"
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$fdfile" {HARNESS_LOCK_FD}>&- \
    >"$log" 2>&1 &
  HARNESS_XVFB_PIDS+=($!)
  for i in $(seq 1 100); do
    [[ -s "$fdfile" ]] && break
    sleep 0.1
  done
  if [[ ! -s "$fdfile" ]]; then
    echo "harness: Xvfb did not start" >&2
    cat "$log" >&2
    rm -f "$fdfile"
    return 1
  fi
  HARNESS_NEW_DISPLAY=":$(head -n 1 "$fdfile")"
  rm -f "$fdfile"
}

# harness_copy_prefix <lane prefix>: a copy of the ready prefix, made anew
# when the prefix's set-up marks differ from the copy's.
harness_copy_prefix() {
  local copy="$1" marks
  marks="$(cd "$WINEPREFIX" && ls -a .ridov-* 2>/dev/null | tr '\n' ' ')"
  [[ -f "$copy/.ridov-lane-of" && "$(cat "$copy/.ridov-lane-of")" == "$marks" ]] && return 0
  WINEPREFIX="$copy" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$copy" "$copy.tmp"
  cp -a --reflink=auto "$WINEPREFIX" "$copy.tmp" && mv "$copy.tmp" "$copy" || {
    echo "harness: cannot copy $WINEPREFIX to $copy" >&2
    return 1
  }
  printf '%s' "$marks" >"$copy/.ridov-lane-of"
}

harness_stop() {
  local prefix pid
  if [[ -n "${HARNESS_WINESERVER:-}" ]]; then
    for prefix in ${HARNESS_PREFIXES[@]+"${HARNESS_PREFIXES[@]}"}; do
      WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    done
    HARNESS_WINESERVER=
  fi
  for pid in ${HARNESS_XVFB_PIDS[@]+"${HARNESS_XVFB_PIDS[@]}"}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  HARNESS_XVFB_PIDS=()
  if [[ -n "${HARNESS_LOCK_FD:-}" ]]; then
    exec {HARNESS_LOCK_FD}>&-
    HARNESS_LOCK_FD=
  fi
}
