#!/usr/bin/env bash
# Robustness of the built-in marks under processing, with the library itself.
#
#   tools/research/mark_robustness.sh [WORK_DIR] [OCCURRENCES]
#
# Makes streams that carry OCCURRENCES marks (default 512, both marks
# alternating, every start offset within a hop) in music-like sound, passes
# them through each condition below and feeds the result to the detector in
# buffers of random sizes from 1 to 8192 samples. Per condition it prints the
# share of occurrences reported with the right index within 0.5 s after the
# mark ends and the worst occurrence's smallest distance to the right
# reference. Needs sox (with GSM support) and lame; WORK_DIR defaults to
# build/robustness. The report goes to WORK_DIR/report.txt.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
WORK=${1:-$ROOT/build/robustness}
OCC=${2:-512}
JOBS=${JOBS:-$(nproc)}
mkdir -p "$WORK"

need=()
for p in sox libsox-fmt-all lame; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  echo "installing ${need[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

BUILD=$ROOT/build/release
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target mark_robustness >/dev/null
TOOL=$BUILD/tools/mark_robustness

# Streams made by the tool itself: marks between music-like sound, under it,
# in white noise, at low and at clipping gain.
"$TOOL" stream "$WORK/clean.wav" "$WORK/clean.occ" --occurrences "$OCC" --seed 1
"$TOOL" stream "$WORK/under.wav" "$WORK/under.occ" --occurrences "$OCC" --seed 2 --under
"$TOOL" stream "$WORK/noise5.wav" "$WORK/noise5.occ" --occurrences "$OCC" --seed 3 --snr -5
"$TOOL" stream "$WORK/noise10.wav" "$WORK/noise10.occ" --occurrences "$OCC" --seed 4 --snr -10
"$TOOL" stream "$WORK/gain45.wav" "$WORK/gain45.occ" --occurrences "$OCC" --seed 5 --gain 0.0056234
"$TOOL" stream "$WORK/clip4.wav" "$WORK/clip4.occ" --occurrences "$OCC" --seed 6 --gain 4

# Conditions made by external programs from the clean stream.
C=$WORK/clean.wav
lame --quiet -b 32 "$C" "$WORK/mp3.mp3" && lame --quiet --decode "$WORK/mp3.mp3" "$WORK/mp3.wav"
sox "$C" -r 8000 -c 1 "$WORK/gsm.gsm" && sox "$WORK/gsm.gsm" -r 44100 "$WORK/gsm.wav"
sox "$C" "$WORK/bandpass.wav" sinc 300-3400
sox "$C" "$WORK/reverb.wav" reverb
sox "$C" "$WORK/speed_up.wav" speed 1.02 rate 44100
sox "$C" "$WORK/speed_down.wav" speed 0.98 rate 44100
sox "$C" -r 48000 "$WORK/r48.wav" && sox "$WORK/r48.wav" -r 44100 "$WORK/resample.wav"

{
  printf '%s\n' \
    "clean clean.wav clean.occ 1" \
    "noise-5dB noise5.wav noise5.occ 1" \
    "noise-10dB noise10.wav noise10.occ 1" \
    "music-under under.wav under.occ 1" \
    "gain-45dB gain45.wav gain45.occ 1" \
    "gain-x4-clip clip4.wav clip4.occ 1" \
    "mp3-32k mp3.wav clean.occ 1" \
    "gsm-8k gsm.wav clean.occ 1" \
    "bandpass bandpass.wav clean.occ 1" \
    "reverb reverb.wav clean.occ 1" \
    "speed+2% speed_up.wav clean.occ 0.98039216" \
    "speed-2% speed_down.wav clean.occ 1.02040816" \
    "resample-48k resample.wav clean.occ 1"
} | xargs -P "$JOBS" -n 4 sh -c '"$0" eval "'"$WORK"'/$2" "'"$WORK"'/$3" --label "$1" --scale "$4"' "$TOOL" \
  > "$WORK/report.unsorted"
for c in clean noise-5dB noise-10dB music-under gain-45dB gain-x4-clip mp3-32k gsm-8k bandpass reverb \
         speed+2% speed-2% resample-48k; do
  grep -F -- "$c " "$WORK/report.unsorted" | head -1
done | tee "$WORK/report.txt"
