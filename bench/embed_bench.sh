#!/usr/bin/env bash
# Peak memory of `sonel embed` against the programme's length
# (./run bench-embed): 1, 20 and 40 minutes of 44.1 kHz stereo pink noise
# as 16-bit WAV and as MP3 at 128 kbit/s, one mark at 30 s, written in the
# programme's own format; peak resident memory as /usr/bin/time -v gives
# it, and the wall time. The measuring pass keeps only the mark's span, the
# writing pass streams, and the check streams through the detector, so the
# peak should not grow with the length (64 MiB is the bound to keep).
# The programmes are made under build/bench-embed and kept for later runs.
# Usage: bench/embed_bench.sh SONEL
set -euo pipefail
SONEL=$(realpath "$1")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$ROOT/build/bench-embed
mkdir -p "$WORK"
cd "$WORK"

if [ ! -x /usr/bin/time ]; then
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends time
fi

for minutes in 1 20 40; do
  [ -s "p$minutes.wav" ] ||
    sox -n -r 44100 -b 16 -c 2 "p$minutes.wav" synth "$((minutes * 60))" pinknoise vol 0.3
  [ -s "p$minutes.mp3" ] ||
    ffmpeg -nostdin -v error -y -i "p$minutes.wav" -c:a libmp3lame -b:a 128k "p$minutes.mp3"
done

printf '%-10s %12s %10s\n' input "peak MiB" "wall s"
for ext in wav mp3; do
  for minutes in 1 20 40; do
    in=p$minutes.$ext
    /usr/bin/time -v -o time.txt "$SONEL" embed "$in" "out.$ext" --mark 0 --at 30 >/dev/null
    kib=$(awk -F': ' '/Maximum resident/ {print $2}' time.txt)
    wall=$(awk -F': ' '/Elapsed \(wall/ {print $2}' time.txt)
    awk -v name="$in" -v kib="$kib" -v wall="$wall" 'BEGIN { printf "%-10s %12.1f %10s\n", name, kib / 1024, wall }'
  done
done
rm -f out.wav out.mp3 time.txt
