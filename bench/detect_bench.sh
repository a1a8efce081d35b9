#!/usr/bin/env bash
# Whole-process figures of `sonel detect` on real files (./run bench-detect):
#   1. CPU time beside `fpcalc -raw -length 0` on the same 10-minute 44.1 kHz
#      16-bit WAV, on an MP3 and an AAC file made from it, and on the same
#      converted to 48 kHz stereo (WAV, and MP3 at 192 kbit/s), the two
#      programs run in turn, median of RUNS pairs, with FFmpeg's decoding of
#      each file alone beside them (the floor of any tool decoding through
#      FFmpeg); then the reports on the
#      48 kHz files against those on sox's best conversion of them;
#   2. instructions per input sample of the whole process (callgrind);
#   3. peak memory for 5 minutes and for 6 hours of WAV, MP3 and AAC;
#   4. wall time and peak memory of -j 1, 2, 4, 8 over 40 five-minute files.
# The material is made under build/bench-detect from `sonel demo` scenes
# (joined and cut with sox, encoded with ffmpeg) and kept for later runs.
# Usage: bench/detect_bench.sh SONEL [RUNS]
set -euo pipefail
SONEL=$(realpath "$1")
RUNS=${2:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$ROOT/build/bench-detect
mkdir -p "$WORK"
cd "$WORK"

# fpcalc (Debian's libchromaprint-tools) is the peer measured against; it is
# installed for this benchmark only.
need=()
command -v fpcalc >/dev/null || need+=(libchromaprint-tools)
if ((${#need[@]})); then
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

encode() { [ -s "$2" ] || ffmpeg -nostdin -v error -y -i "$1" "${@:3}" "$2"; }
if [ ! -s ten.wav ]; then
  for s in $(seq 1 20); do "$SONEL" demo --seed "$s" -o "scene$s.wav" >/dev/null; done
  sox $(for s in $(seq 1 20); do echo "scene$s.wav"; done) ten.wav
  rm -f scene*.wav
fi
encode ten.wav ten.mp3 -c:a libmp3lame -b:a 128k
encode ten.wav ten.m4a -c:a aac -b:a 128k
[ -s ten48.wav ] || sox ten.wav -r 48000 -c 2 ten48.wav
encode ten48.wav ten48.mp3 -c:a libmp3lame -b:a 192k
[ -s five.wav ] || sox ten.wav five.wav trim 0 300
[ -s six.wav ] || sox ten.wav six.wav repeat 35
for f in five six; do
  encode $f.wav $f.mp3 -c:a libmp3lame -b:a 128k
  encode $f.wav $f.m4a -c:a aac -b:a 96k
done
mkdir -p forty
for i in $(seq -w 1 40); do
  [ -s forty/$i.wav ] || sox ten.wav forty/$i.wav trim $(( (10#$i * 7) % 300 )) 300
done

# median of numbers on stdin
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# cpu_and_peak CMD...: "user+sys seconds, peak KiB, wall seconds" of one run,
# to the microsecond (bench/child_usage.cpp)
USAGE=$(dirname "$SONEL")/../bench/child_usage
cpu_and_peak() { "$USAGE" "$@"; }

# decode_floor (bench/decode_floor.cpp): FFmpeg's demuxing and decoding
# alone, the least that a tool decoding through FFmpeg spends on the file.
FLOOR=$(dirname "$SONEL")/../bench/decode_floor
echo "== CPU time beside fpcalc -raw -length 0 (median of $RUNS runs each, in turn)"
echo "(decoding alone: FFmpeg's demuxer and decoder on one thread, nothing else)"
printf '%-9s %10s %10s %13s %13s %12s\n' file 'sonel s' 'fpcalc s' 'fpcalc/sonel' 'sonel/fpcalc' 'decoding s'
for f in ten.wav ten.mp3 ten.m4a ten48.wav ten48.mp3; do
  cpu_and_peak "$SONEL" detect -j 1 "$f" >/dev/null; cpu_and_peak fpcalc -raw -length 0 "$f" >/dev/null
  : >a.txt; : >b.txt; : >c.txt
  for _ in $(seq "$RUNS"); do
    cpu_and_peak "$SONEL" detect -j 1 "$f" | cut -d' ' -f1 >>a.txt
    cpu_and_peak fpcalc -raw -length 0 "$f" | cut -d' ' -f1 >>b.txt
    cpu_and_peak "$FLOOR" "$f" | cut -d' ' -f1 >>c.txt
  done
  a=$(median <a.txt); b=$(median <b.txt); c=$(median <c.txt)
  awk -v f="$f" -v a="$a" -v b="$b" -v c="$c" \
    'BEGIN { printf "%-9s %10.4f %10.4f %13.2f %13.2f %12.4f\n", f, a, b, b / a, a / b, c }'
done

# The tool's conversion of 48 kHz against sox's very high quality (mixed to
# mono first, kept in float): the same reports, their times and distances.
echo "== 48 kHz: reports against sox's conversion (rate -v)"
echo "(paired by mark and time within 1 ms; unpaired ones with their distances)"
printf '%-10s %8s %8s %8s %12s %12s\n' file reports sox paired 'max dt ms' 'max dd bits'
for f in ten48.wav ten48.mp3; do
  [ -s "$f.sox.wav" ] || { ffmpeg -nostdin -v error -y -i "$f" -c:a pcm_f32le decoded.wav &&
    sox -V1 decoded.wav -e floating-point -b 32 "$f.sox.wav" channels 1 rate -v 44100 &&
    rm -f decoded.wav; }
  "$SONEL" detect -j 1 "$f" | awk '{ split($NF, d, "="); print $(NF - 3), $(NF - 2), d[2] }' >a.txt
  "$SONEL" detect -j 1 "$f.sox.wav" | awk '{ split($NF, d, "="); print $(NF - 3), $(NF - 2), d[2] }' >b.txt
  awk -v f="$f" '
    NR == FNR { bt[FNR] = $1; bm[FNR] = $2; bd[FNR] = $3; nb = FNR; next }
    { na++; best = 0
      for (i = 1; i <= nb; i++)
        if (!used[i] && bm[i] == $2 && (t = ($1 > bt[i] ? $1 - bt[i] : bt[i] - $1)) <= 0.001) { best = i; break }
      if (!best) { lone = lone " sonel:" $1 "/" $3; next }
      used[best] = 1; paired++
      if (t > dt) dt = t
      d = $3 - bd[best]; if (d < 0) d = -d; if (d > dd) dd = d }
    END { for (i = 1; i <= nb; i++) if (!used[i]) lone = lone " sox:" bt[i] "/" bd[i]
          printf "%-10s %8d %8d %8d %12.1f %12d%s\n", f, na, nb, paired, dt * 1000, dd, lone }' b.txt a.txt
done

echo "== instructions per input sample, whole process (callgrind)"
samples=$(( 600 * 44100 ))
for f in ten.wav ten.mp3 ten.m4a; do
  valgrind --tool=callgrind --callgrind-out-file=cg.out "$SONEL" detect -j 1 "$f" >/dev/null 2>cg.log
  ir=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' cg.out)
  awk -v f="$f" -v i="$ir" -v n="$samples" 'BEGIN { printf "%-9s %14.0f instructions %8.1f per sample\n", f, i, i / n }'
done

echo "== peak memory, 5 minutes against 6 hours"
for f in wav mp3 m4a; do
  a=$(cpu_and_peak "$SONEL" detect -j 1 five.$f | cut -d' ' -f2)
  b=$(cpu_and_peak "$SONEL" detect -j 1 six.$f | cut -d' ' -f2)
  awk -v f="$f" -v a="$a" -v b="$b" 'BEGIN { printf "%-4s 5 min %6.1f MiB   6 h %6.1f MiB\n", f, a / 1024, b / 1024 }'
done

echo "== -j N over 40 five-minute WAV files (200 min; median of 3 runs)"
printf '%-6s %8s %8s %10s %12s\n' jobs 'wall s' 'cpu s' 'peak MiB' 'h audio / s'
cat forty/*.wav >/dev/null  # into the page cache
for n in 1 2 4 8; do
  : >w.txt; : >c.txt; : >m.txt
  for _ in 1 2 3; do
    read -r cpu peak wall < <(cpu_and_peak "$SONEL" detect -j "$n" forty/*.wav)
    echo "$wall" >>w.txt; echo "$cpu" >>c.txt; echo "$peak" >>m.txt
  done
  awk -v n="$n" -v w="$(median <w.txt)" -v c="$(median <c.txt)" -v m="$(median <m.txt)" \
    'BEGIN { printf "-j %-3s %8.2f %8.2f %10.1f %12.2f\n", n, w, c, m / 1024, 200 / 60 / w }'
done
