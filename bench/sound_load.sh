#!/usr/bin/env bash
# Runs the sound load benchmark: Ogg Vorbis files of 200 s and 2,000 s made
# by sox and oggenc, loaded in turn through LoadSoundFile on the display if
# there is one, else on the harness's private Xvfb.
#   bench/sound_load.sh            (uses the build of tools/test.sh)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RIDOV_BUILD_DIR:-$root/build}"
source "$root/tools/setup/env.sh"
cmake "$build" >/dev/null  # an existing build folder, configured again
cmake --build "$build" -j"$(nproc)" --target bench_sound_load >/dev/null
source "$root/tools/harness.sh"
started=
[[ -n "${DISPLAY:-}" ]] || { harness_start; started=1; }
work="$(mktemp -d)"
trap '[[ -z "$started" ]] || harness_stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# Two tones at 22,050 Hz stereo, the second ten times longer.
for seconds in 200 2000; do
  sox -q -n -r 22050 -c 2 -b 16 -e signed-integer -t wav - synth "$seconds" sine 440 sine 660 gain -6 |
    oggenc -Q -q 0 -o "$work/tone$seconds.ogg" -
done
(cd "$work" && wine "$build/bench/bench_sound_load.exe" tone200.ogg tone2000.ogg) 2>/dev/null
