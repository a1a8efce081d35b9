#!/usr/bin/env bash
# Robustness of the built-in marks under processing, with the library itself.
#
#   tools/research/mark_robustness.sh [WORK_DIR] [OCCURRENCES]
#   tools/research/mark_robustness.sh --strict [WORK_DIR] [OCCURRENCES] [CORPUS_DIR]
#
# Makes streams that carry OCCURRENCES marks (default 512, both marks
# alternating, every start offset within a hop) in music-like sound, passes
# them through each condition below and feeds the result to the detector in
# buffers of random sizes from 1 to 8192 samples. Per condition it prints the
# share of occurrences reported with the right index within 0.5 s after the
# mark ends, the worst occurrence's smallest distance to the right reference
# and the share of samples at full scale. Every stream is scaled so that
# nothing clips (1 dB under full scale, room for the processing that
# follows) unless clipping is the condition; the tool refuses a figure for a
# stream with more than 0.1 % of its samples clipped.
#
# Noise is white: "noise-10dB" has in-band power (300 Hz to 2 kHz) 10 dB
# over the marks' mean in-band power; "peak-noise-2dB" 2 dB over the square
# of the marks' peak (equal peak level: what counts where playback is
# limited by its peak). "music-under-15dB" has music-like sound under the
# marks at 15 dB over their in-band power.
#
# With --strict it prints instead the figures of the strict modes (K = 3
# reports, best distance D = 2550 or 2500) at buffers of 8192 and 2048
# samples: the share of occurrences confirmed in white noise at -10 dB and
# under music at -15 dB, and the false episodes per hour of the training
# corpus in CORPUS_DIR (default build/selection/corpus, made by
# select_marks.sh).
#
# "game-music-under-15dB" is the same with the music of supertuxkart-data
# (the first ten pieces of its music folder, joined, decoded at half level
# so that nothing clips) in place of the music-like sound.
#
# Needs sox (with GSM support), lame and supertuxkart-data; WORK_DIR defaults to
# build/robustness. The report goes to WORK_DIR/report.txt (strict.txt).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
STRICT=0
if [ "${1:-}" = "--strict" ]; then STRICT=1; shift; fi
WORK=${1:-$ROOT/build/robustness}
OCC=${2:-512}
CORPUS=${3:-$ROOT/build/selection/corpus}
JOBS=${JOBS:-$(nproc)}
mkdir -p "$WORK"

need=()
for p in sox libsox-fmt-all lame supertuxkart-data; do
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

# stream NAME SEED ARGS...: a stream made by the tool itself.
stream() { "$TOOL" stream "$WORK/$1.wav" "$WORK/$1.occ" --occurrences "$OCC" --seed "$2" "${@:3}"; }

# Game music as a bed: raw 16-bit mono 44.1 kHz.
GAME_MUSIC=$WORK/game_music.raw
if [ ! -s "$GAME_MUSIC" ]; then
  find /usr/share/games/supertuxkart/data/music -name '*.ogg' | sort | head -10 |
    while read -r f; do sox -q "$f" -t raw -e signed -b 16 -c 1 -r 44100 -L - vol 0.5; done >"$GAME_MUSIC"
fi

if ((STRICT)); then
  {
    stream noise10 4 --snr -10
    stream under15 9 --under --music -15
    stream game15 15 --under --music -15 --bed "$GAME_MUSIC"
  } >"$WORK/streams.txt"
  {
    for b in 8192 2048; do
      "$TOOL" eval "$WORK/noise10.wav" "$WORK/noise10.occ" --label noise-10dB --buffer "$b" --episodes
      "$TOOL" eval "$WORK/under15.wav" "$WORK/under15.occ" --label music-under-15dB --buffer "$b" --episodes
      "$TOOL" eval "$WORK/game15.wav" "$WORK/game15.occ" --label game-music-under-15dB --buffer "$b" --episodes
      "$TOOL" corpus --buffer "$b" --threads "$JOBS" "$CORPUS"/*.raw | grep -v '^episode in'
    done
  } | grep -v 'reported' | tee "$WORK/strict.txt"
  exit 0
fi

# Streams made by the tool itself: marks between music-like sound, under it,
# in white noise (mean-power and peak-to-noise ratios), at low and at
# clipping gain.
{
  stream clean 1
  stream under 2 --under
  stream under10 8 --under --music -10
  stream under15 9 --under --music -15
  stream game0 13 --under --bed "$GAME_MUSIC"
  stream game10 14 --under --music -10 --bed "$GAME_MUSIC"
  stream game15 15 --under --music -15 --bed "$GAME_MUSIC"
  stream noise5 3 --snr -5
  stream noise10 4 --snr -10
  stream noise11 16 --snr -11
  stream noise12 10 --snr -12
  stream peak_plus2 17 --pnr 2
  stream peak0 11 --pnr 0
  stream peak2 12 --pnr -2
  stream peak3 18 --pnr -3
  stream gain45 5 --gain 0.0056234
  stream clip4 6 --gain 4
} >"$WORK/streams.txt"

# Conditions made by external programs from the clean stream (sox -G guards
# against clipping in its effects).
C=$WORK/clean.wav
lame --quiet -b 32 "$C" "$WORK/mp3.mp3" && lame --quiet --decode "$WORK/mp3.mp3" "$WORK/mp3.wav"
sox -G "$C" -r 8000 -c 1 "$WORK/gsm.gsm" && sox -G "$WORK/gsm.gsm" -r 44100 "$WORK/gsm.wav"
sox -G "$C" "$WORK/bandpass.wav" sinc 300-3400
sox -G "$C" "$WORK/reverb.wav" reverb
sox -G "$C" "$WORK/speed_up.wav" speed 1.02 rate 44100
sox -G "$C" "$WORK/speed_down.wav" speed 0.98 rate 44100
sox -G "$C" -r 48000 "$WORK/r48.wav" && sox -G "$WORK/r48.wav" -r 44100 "$WORK/resample.wav"

CONDITIONS=(
  "clean clean.wav clean.occ 1"
  "noise-5dB noise5.wav noise5.occ 1"
  "noise-10dB noise10.wav noise10.occ 1"
  "noise-11dB noise11.wav noise11.occ 1"
  "noise-12dB noise12.wav noise12.occ 1"
  "peak-noise+2dB peak_plus2.wav peak_plus2.occ 1"
  "peak-noise-0dB peak0.wav peak0.occ 1"
  "peak-noise-2dB peak2.wav peak2.occ 1"
  "peak-noise-3dB peak3.wav peak3.occ 1"
  "music-under-0dB under.wav under.occ 1"
  "music-under-10dB under10.wav under10.occ 1"
  "music-under-15dB under15.wav under15.occ 1"
  "game-music-under-0dB game0.wav game0.occ 1"
  "game-music-under-10dB game10.wav game10.occ 1"
  "game-music-under-15dB game15.wav game15.occ 1"
  "gain-45dB gain45.wav gain45.occ 1"
  "gain-x4-clip clip4.wav clip4.occ 1 --clipping"
  "mp3-32k mp3.wav clean.occ 1"
  "gsm-8k gsm.wav clean.occ 1"
  "bandpass bandpass.wav clean.occ 1"
  "reverb reverb.wav clean.occ 1"
  "speed+2% speed_up.wav clean.occ 0.98039216"
  "speed-2% speed_down.wav clean.occ 1.02040816"
  "resample-48k resample.wav clean.occ 1"
)
printf '%s\n' "${CONDITIONS[@]}" |
  xargs -P "$JOBS" -L 1 sh -c '"$0" eval "'"$WORK"'/$2" "'"$WORK"'/$3" --label "$1" --scale "$4" $5' "$TOOL" \
  > "$WORK/report.unsorted" || true
for c in "${CONDITIONS[@]}"; do
  awk -v label="${c%% *}" '$1 == label' "$WORK/report.unsorted" | head -1
done | tee "$WORK/report.txt"
