#!/usr/bin/env bash
# Runs a test's command in the window lane ctest gave it: its own Wine
# prefix (and so its own wineserver) and its own X display, started by the
# harness (tools/harness.sh). Window tests hold one lane each, so they run
# side by side without seeing each other's windows.
#   lane.sh <command> [args...]
# ctest names the lane through the resource "lanes" (CTEST_RESOURCE_GROUP_*,
# with the resource file tools/test.sh writes). Without one (ctest run
# without that file) a window test (RIDOV_WINDOW_TEST=1) waits for the other
# window tests of its prefix instead, and runs in lane 0. A headless test
# (no DISPLAY) runs on the harness's headless prefix.
set -euo pipefail
lane=0
runner=()
if [[ -n "${CTEST_RESOURCE_GROUP_COUNT:-}" ]]; then
  for ((g = 0; g < CTEST_RESOURCE_GROUP_COUNT; g++)); do
    kind="CTEST_RESOURCE_GROUP_$g"
    [[ "${!kind}" == lanes ]] || continue
    spec="${kind}_LANES"
    spec="${!spec}"          # id:<n>,slots:1
    lane="${spec#id:}"
    lane="${lane%%,*}"
  done
elif [[ "${RIDOV_WINDOW_TEST:-}" == 1 && -n "${WINEPREFIX:-}" ]]; then
  runner=(flock "$WINEPREFIX.window-lock")
fi
if [[ -z "${CTEST_RESOURCE_GROUP_COUNT:-}" || "$CTEST_RESOURCE_GROUP_COUNT" == 0 ]] && [[ -z "${DISPLAY:-}" ]] &&
  [[ -n "${RIDOV_HEADLESS_PREFIX:-}" ]]; then
  # A headless test: the harness's prefix without a display.
  export WINEPREFIX="$RIDOV_HEADLESS_PREFIX"
fi
if ((lane > 0)); then
  display="RIDOV_LANE_DISPLAY_$lane"
  [[ -n "${!display:-}" ]] || { echo "lane.sh: lane $lane has no display (harness started fewer lanes)" >&2; exit 1; }
  export DISPLAY="${!display}" WINEPREFIX="$WINEPREFIX.lane$lane"
fi
[[ -z "${CTEST_RESOURCE_GROUP_COUNT:-}" || "$CTEST_RESOURCE_GROUP_COUNT" == 0 ]] ||
  echo "lane $lane: $WINEPREFIX on ${DISPLAY:-no display}" >&2
# The program writes into a file that this script streams to ctest: a
# background process Wine starts on the program's behalf (the desktop, a
# service) inherits the file, not ctest's pipe, so it cannot keep the test
# running after the program has ended.
out="$(mktemp "${TMPDIR:-/tmp}/ridov-lane.XXXXXX")"
trap 'rm -f "$out"' EXIT
${runner[@]+"${runner[@]}"} "$@" >"$out" 2>&1 </dev/null &
pid=$!
tail -s 0.1 -n +1 --pid="$pid" -f "$out"
status=0
wait "$pid" || status=$?
exit "$status"
