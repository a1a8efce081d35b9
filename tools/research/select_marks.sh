#!/usr/bin/env bash
# Chooses the marks by measurement over a corpus of ordinary sound.
#
#   tools/research/select_marks.sh [WORK_DIR] [-- EVALUATE_CANDIDATES_ARGS...]
#
# Builds the training corpus under WORK_DIR (default build/selection; not
# part of the repository) and states its hours per source:
#   - speech from espeak-ng in a rotation of voices, rates and pitches,
#     reading the license texts and the copyright files of the system, each
#     piece of text once;
#   - the music and sounds of the Debian packages supertuxkart-data,
#     frozen-bubble-data, fb-music-high, 0ad-data, flare-game,
#     neverball-data, warmux-data, endless-sky-data, scorched3d-data,
#     trigger-rally-data, pingus-data, openarena-data, powermanga-data,
#     tuxpaint-data and teeworlds-data (archives unpacked, tracker modules
#     rendered by ffmpeg), every file once: a file whose decoded samples
#     equal another's is left out;
#   - speech over music (pieces of the two above mixed, marked as derived);
#   - white, pink and brown noise, and pink noise whose level swells.
# Short files of one source are joined in a fixed order, so that the
# detector hears them as one stream. Then it runs evaluate_candidates
# (tools/research/evaluate_candidates.cpp) over the corpus with the arguments
# after "--" (default: the standard search). The report is written to
# WORK_DIR/report.txt.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
WORK=$ROOT/build/selection
if [ $# -gt 0 ] && [ "$1" != "--" ]; then WORK=$1; shift; fi
[ "${1:-}" = "--" ] && shift
JOBS=${JOBS:-$(nproc)}
CORPUS=$WORK/corpus
mkdir -p "$CORPUS"

GAME_PACKAGES=(supertuxkart-data frozen-bubble-data fb-music-high 0ad-data flare-game
  neverball-data warmux-data endless-sky-data scorched3d-data trigger-rally-data pingus-data
  openarena-data powermanga-data tuxpaint-data teeworlds-data)
need=()
for p in espeak-ng sox libsox-fmt-all ffmpeg unzip "${GAME_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  echo "installing ${need[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# All corpus files: raw 16-bit little-endian mono at 44.1 kHz.
RAW=(-t raw -e signed -b 16 -c 1 -r 44100 -L)
# decode IN OUT: any audio file (tracker modules included) to raw samples.
decode() { ffmpeg -nostdin -v error -i "$1" -vn -ac 1 -ar 44100 -f s16le -acodec pcm_s16le -y "$2"; }
export -f decode

# join_source NAME DIR: the raw files of DIR (decoded in sorted order of their
# sources) joined into pieces of about 20 minutes, NAME-NNN.raw.
join_source() {
  local name=$1 dir=$2 n=0 bytes=0 limit=$((44100 * 2 * 1200)) out
  out=$(printf '%s/%s-%03d.raw' "$CORPUS" "$name" "$n")
  : >"$out"
  while read -r f; do
    cat "$f" >>"$out"
    bytes=$((bytes + $(stat -c %s "$f")))
    if ((bytes >= limit)); then
      n=$((n + 1)); bytes=0
      out=$(printf '%s/%s-%03d.raw' "$CORPUS" "$name" "$n")
      : >"$out"
    fi
  done < <(ls "$dir" | sort -n | sed "s|^|$dir/|")
  [ -s "$out" ] || rm -f "$out"
}

# Speech: SPEECH_PIECES pieces (default 380, about 13 hours) of about 400
# words, spread evenly over the system's license texts and copyright files
# (every line of text once), each read by one of a rotation of voices, rates
# and pitches.
SPEECH_PIECES=${SPEECH_PIECES:-380}
if [ ! -e "$CORPUS/.speech" ]; then
  rm -rf "$WORK/text" "$WORK/speech"; mkdir -p "$WORK/text" "$WORK/speech"
  { find /usr/share/common-licenses -type f; find /usr/share/doc -name copyright -type f; } |
    LC_ALL=C sort | xargs cat | awk '!seen[$0]++' | tr -cs 'A-Za-z0-9.,;:()' ' ' |
    fold -s -w 2400 >"$WORK/text/all"
  lines=$(wc -l <"$WORK/text/all")
  awk -v step="$(( (lines + SPEECH_PIECES - 1) / SPEECH_PIECES ))" 'NR % step == 1' "$WORK/text/all" |
    split -l 1 -d -a 5 - "$WORK/text/piece"
  voices=(en-us en-gb en-gb-scotland en-029 de fr es it nl pl
          en-us+f2 en-gb+f4 en-us+m3 en-gb+croak en-us+whisper de+f3 fr+m7 es+f1
          en-us+Alicia en-gb+klatt3 en-us+grandma en-gb+michel en-us+steph en-us+iven3)
  rates=(140 160 175 190 210 230)
  pitches=(25 40 50 60 75)
  i=0
  for f in "$WORK"/text/piece*; do
    v=${voices[i % ${#voices[@]}]}; r=${rates[i % ${#rates[@]}]}; p=${pitches[i % ${#pitches[@]}]}
    echo "$f $v $r $p $i"
    i=$((i + 1))
  done | xargs -P "$JOBS" -n 5 bash -c \
    'espeak-ng -v "$1" -s "$2" -p "$3" -f "$0" -w "$0.wav" && decode "$0.wav" "'"$WORK"'/speech/$4" && rm "$0.wav"'
  join_source speech "$WORK/speech"
  rm -rf "$WORK/speech"
  touch "$CORPUS/.speech"
fi

# Music and sounds of the game packages: the audio files each package
# installs, and those inside its archives.
AUDIO='\.(ogg|wav|mp3|flac|opus|wv|xm|it|s3m|mod)$'
for pkg in "${GAME_PACKAGES[@]}"; do
  [ -e "$CORPUS/.$pkg" ] && continue
  src=$WORK/extract/$pkg dec=$WORK/decoded/$pkg
  rm -rf "$src" "$dec"; mkdir -p "$src" "$dec"
  { dpkg -L "$pkg" | grep -iE "$AUDIO" || true; } | while read -r f; do
    if [ -f "$f" ]; then echo "$f"; fi
  done >"$src/.list"
  { dpkg -L "$pkg" | grep -iE '\.(zip|pk3)$' || true; } | while read -r z; do
    [ -f "$z" ] || continue
    d=$src/$(basename "$z")
    mkdir -p "$d"
    unzip -qq -o "$z" -d "$d" $(unzip -Z1 "$z" | grep -iE "$AUDIO" | sed 's/[][*?]/\\&/g') 2>/dev/null || true
    find "$d" -type f | { grep -iE "$AUDIO" || true; } >>"$src/.list"
  done
  sort "$src/.list" | awk '{ printf "%s%c%d%c", $0, 0, NR, 0 }' |
    xargs -0 -r -P "$JOBS" -n 2 bash -c 'decode "$0" "'"$dec"'/$1" 2>/dev/null || rm -f "'"$dec"'/$1"'
  # Every sound once: drop files whose samples repeat an earlier file's.
  (cd "$dec" && ls | sort -n | xargs -r md5sum | awk 'seen[$1]++ { print $2 }' | xargs -r rm -f)
  join_source "$pkg" "$dec"
  rm -rf "$src" "$dec"
  touch "$CORPUS/.$pkg"
done

# Speech over music (derived): the first 2 minutes of a dozen pieces of music
# under pieces of speech.
if [ ! -e "$CORPUS/.mix" ]; then
  for k in $(seq 1 12); do
    music=$(ls "$CORPUS"/supertuxkart-data-*.raw "$CORPUS"/0ad-data-*.raw "$CORPUS"/flare-game-*.raw |
            sed -n "${k}p")
    speech=$(ls "$CORPUS"/speech-*.raw | sed -n "$((k * 2))p")
    sox -q -m -v 0.5 "${RAW[@]}" "$music" -v 0.9 "${RAW[@]}" "$speech" \
      "${RAW[@]}" "$CORPUS/mix-$(printf %03d "$k").raw" trim 0 120
  done
  touch "$CORPUS/.mix"
fi

# Noise: ten minutes each of white, pink and brown noise, and pink noise
# whose level swells and falls.
if [ ! -e "$CORPUS/.noise" ]; then
  sox -q -n "${RAW[@]}" "$CORPUS/noise-white.raw" synth 600 whitenoise vol 0.3
  sox -q -n "${RAW[@]}" "$CORPUS/noise-pink.raw" synth 600 pinknoise vol 0.3
  sox -q -n "${RAW[@]}" "$CORPUS/noise-brown.raw" synth 600 brownnoise vol 0.3
  sox -q -n "${RAW[@]}" "$CORPUS/noise-swell.raw" synth 600 pinknoise vol 0.3 tremolo 0.7 80
  touch "$CORPUS/.noise"
fi

# Hours per source.
# hours FILE...: their length in hours.
hours() { stat -c %s "$@" 2>/dev/null | awk '{ s += $1 } END { printf "%.2f", s / 317520000 }'; }
{
  printf '%-20s %6s\n' source hours
  for s in speech "${GAME_PACKAGES[@]}" noise mix; do
    printf '%-20s %6s%s\n' "$s" "$(hours "$CORPUS/$s"-*.raw)" \
      "$([ "$s" = mix ] && echo '  (derived: speech over music, not counted as distinct)')"
  done
  printf '%-20s %6s\n' distinct "$(hours $(ls "$CORPUS"/*.raw | grep -v '/mix-'))"
  printf '%-20s %6s\n' all "$(hours "$CORPUS"/*.raw)"
} | tee "$WORK/hours.txt"

BUILD=$ROOT/build/release
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target evaluate_candidates >/dev/null
"$BUILD/tools/evaluate_candidates" --threads "$JOBS" "$@" "$CORPUS"/*.raw | tee "$WORK/report.txt"
