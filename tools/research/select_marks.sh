#!/usr/bin/env bash
# Chooses the pair of marks by measurement over a corpus of ordinary sound.
#
#   tools/research/select_marks.sh [WORK_DIR] [PAIRS] [FIRST_SEED]
#
# Builds the corpus under WORK_DIR (default build/selection; not part of the
# repository): speech from espeak-ng in several voices, rates and pitches
# reading the license texts of the system; the music of the Debian packages
# supertuxkart-data and frozen-bubble-data at their own speed and sped up and
# slowed down; speech over music; and white, pink and brown noise. Then it
# runs evaluate_candidates (tools/research/evaluate_candidates.cpp) over the corpus for PAIRS candidate pairs
# (default 64). The report is written to WORK_DIR/report.txt; its last line
# names the chosen seeds, which go into mark_seed() in tools/common/mark_synth.cpp.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
WORK=${1:-$ROOT/build/selection}
PAIRS=${2:-64}
FIRST_SEED=${3:-1}
JOBS=${JOBS:-$(nproc)}
CORPUS=$WORK/corpus
mkdir -p "$CORPUS"

need=()
for p in espeak-ng sox libsox-fmt-all supertuxkart-data frozen-bubble-data; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  echo "installing ${need[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# All corpus files: raw 16-bit little-endian mono at 44.1 kHz.
# to_raw IN OUT [EFFECT...]
to_raw() { sox -q "$1" -t raw -e signed -b 16 -c 1 -r 44100 -L "$2" "${@:3}"; }
export -f to_raw

# Speech: the license texts cut into pieces of about 400 words, each read by
# one of a rotation of voices, rates and pitches.
if [ ! -e "$CORPUS/.speech" ]; then
  rm -rf "$WORK/text"; mkdir -p "$WORK/text"
  cat /usr/share/common-licenses/* | tr -s ' \n\t' ' ' | fold -s -w 2400 |
    split -l 1 -d -a 4 - "$WORK/text/piece"
  voices=(en-us en-gb en-gb-scotland en-029 de fr es it nl pl
          en-us+f2 en-gb+f4 en-us+m3 en-gb+croak en-us+whisper de+f3 fr+m7 es+f1
          en-us+Alicia en-gb+klatt3 en-us+grandma en-gb+michel en-us+steph en-us+iven3)
  rates=(140 160 175 190 210 230)
  pitches=(25 40 50 60 75)
  i=0
  for f in "$WORK"/text/piece*; do
    v=${voices[i % ${#voices[@]}]}; r=${rates[i % ${#rates[@]}]}; p=${pitches[i % ${#pitches[@]}]}
    echo "$f $v $r $p"
    i=$((i + 1))
  done | xargs -P "$JOBS" -n 4 bash -c \
    'espeak-ng -v "$1" -s "$2" -p "$3" -f "$0" -w "$0.wav" && to_raw "$0.wav" "$0.speech.raw" && rm "$0.wav"'
  mv "$WORK"/text/*.speech.raw "$CORPUS"/
  touch "$CORPUS/.speech"
fi

# Music: every Ogg file of the two packages, as is and at 0.92 and 1.08
# times the speed.
if [ ! -e "$CORPUS/.music" ]; then
  find /usr/share/games/supertuxkart /usr/share/games/frozen-bubble -name '*.ogg' | sort |
    awk '{ printf "%s %d\n", $0, NR }' |
    xargs -P "$JOBS" -n 2 bash -c \
      'to_raw "$0" "'"$CORPUS"'/music$1.raw" &&
       to_raw "$0" "'"$CORPUS"'/music$1.slow.raw" speed 0.92 &&
       to_raw "$0" "'"$CORPUS"'/music$1.fast.raw" speed 1.08'
  touch "$CORPUS/.music"
fi

# Speech over music (the first long music files under pieces of speech).
if [ ! -e "$CORPUS/.mix" ]; then
  ls -S "$CORPUS"/music*[0-9].raw | head -12 | awk '{ printf "%s %d\n", $0, NR }' |
    xargs -P "$JOBS" -n 2 sh -c '
      speech=$(ls "'"$CORPUS"'"/piece*.speech.raw | sed -n "$(( $1 * 7 ))p")
      sox -q -m -v 0.5 -t raw -e signed -b 16 -c 1 -r 44100 "$0" \
                -v 0.9 -t raw -e signed -b 16 -c 1 -r 44100 "$speech" \
                -t raw -e signed -b 16 -c 1 -r 44100 "'"$CORPUS"'/mix$1.raw" trim 0 120'
  touch "$CORPUS/.mix"
fi

# Noise: ten minutes each of white, pink and brown noise, and pink noise
# whose level swells and falls.
if [ ! -e "$CORPUS/.noise" ]; then
  sox -q -n -t raw -e signed -b 16 -c 1 -r 44100 "$CORPUS/noise_white.raw" synth 600 whitenoise vol 0.3
  sox -q -n -t raw -e signed -b 16 -c 1 -r 44100 "$CORPUS/noise_pink.raw" synth 600 pinknoise vol 0.3
  sox -q -n -t raw -e signed -b 16 -c 1 -r 44100 "$CORPUS/noise_brown.raw" synth 600 brownnoise vol 0.3
  sox -q -n -t raw -e signed -b 16 -c 1 -r 44100 "$CORPUS/noise_swell.raw" synth 600 pinknoise vol 0.3 tremolo 0.7 80
  touch "$CORPUS/.noise"
fi

BUILD=$ROOT/build/release
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target evaluate_candidates >/dev/null
"$BUILD/tools/evaluate_candidates" --pairs "$PAIRS" --first-seed "$FIRST_SEED" --threads "$JOBS" \
  "$CORPUS"/*.raw | tee "$WORK/report.txt"
