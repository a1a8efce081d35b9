#!/usr/bin/env bash
# Instruction counts and emulator timings of the detection paths
# (./run instructions, ./run bench-arm), from programs already built:
# build/release (bench/detector_instructions and the qemu plugin
# bench/qemu_insn_count.cpp), and for the ARM rows build/count-arm and
# build/count-aarch64 (presets count-arm, count-aarch64).
#   callgrind  every detection and generation path on this machine,
#              counted by callgrind: build/callgrind/per_sample.txt
#   qemu       every detection path on x86-64, armv7 and aarch64 under
#              qemu-user with the counting plugin: build/qemu-count/
#   arm-speed  the ARM paths timed under qemu-user (an emulator figure
#              that only ranks the paths): build/qemu-bench/real_time.txt
# Usage: bench/count_instructions.sh callgrind|qemu|arm-speed  (JOBS: parallel runs)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${JOBS:-$(nproc)}
COUNTER=$ROOT/build/release/bench/detector_instructions

log() { printf '\n== %s\n' "$*" >&2; }

# Each path of bench/detector_instructions.cpp counted into its own callgrind
# dump; instructions per sample = the dump's total Ir / samples fed.
count_callgrind() {
  local out="$ROOT/build/callgrind"
  rm -rf "$out"; mkdir -p "$out"
  log "callgrind over the ten-minute stream in buffers of 2048 samples (takes a few minutes)"
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out/cg.out" \
    "$COUNTER" all >"$out/runs.txt" 2>"$out/valgrind.log"
  printf '%-22s %14s %12s %10s\n' path instructions samples per_sample
  local f label ir samples
  for f in $(ls -v "$out"/cg.out.*); do
    [ -n "$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")" ] || continue
    label=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
    ir=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$f")
    samples=$(awk -v l="$label" '$1 " " $2 == l { print $4 }' "$out/runs.txt")
    awk -v l="$label" -v i="$ir" -v n="$samples" 'BEGIN { printf "%-22s %14.0f %12.0f %10.2f\n", l, i, n, i / n }'
  done | tee "$out/per_sample.txt"
}

# Every detection path on every architecture, as "ARCH PATH": the program
# that runs it is the one of count_one.
COUNTED_PATHS=(
  "x86-64 avx2" "x86-64 sse2" "x86-64 portable" "x86-64 reference"
  "armv7 neon" "armv7 portable" "armv7 reference"
  "aarch64 neon64" "aarch64 portable" "aarch64 reference"
)

# count_one ARCH PATH SECONDS: one run of PATH's detection over the first
# SECONDS of the stream under qemu-user with the counting plugin, into
# build/qemu-count/ARCH-PATH-SECONDS.count. The ARM programs run on the
# processors of their tests (cmake/toolchain-*.cmake); x86-64 runs under
# qemu-x86_64 too, with every feature qemu has (AVX2 among them), so that
# all rows are counted the same way.
count_one() {
  local arch=$1 path=$2 seconds=$3 out=$ROOT/build/qemu-count emu
  case $arch in
    x86-64) emu=(qemu-x86_64 -cpu max) prog=$ROOT/build/release/bench/detector_instructions ;;
    armv7) emu=(qemu-arm -cpu cortex-a7) prog=$ROOT/build/count-arm/bench/detector_instructions ;;
    aarch64) emu=(qemu-aarch64 -cpu cortex-a53) prog=$ROOT/build/count-aarch64/bench/detector_instructions ;;
  esac
  "${emu[@]}" -plugin "$ROOT/build/release/bench/libqemu_insn_count.so,out=$out/$arch-$path-$seconds.count" \
    "$prog" detect "$path" "$seconds" "$out/stream.raw" >"$out/$arch-$path-$seconds.log"
}

# Each path under qemu-user with the counting plugin (bench/qemu_insn_count.cpp),
# fed the first 60 s and the first 6 s of the same stream in buffers of 2048
# samples: the difference of the two counts is that of the detector's calls
# over the 54 s between, start-up and setup cancelled. Per path,
# build/qemu-count/ARCH-PATH.functions gets the difference per function, in
# instructions per input sample; per_sample.txt the table.
count_qemu() {
  local out="$ROOT/build/qemu-count"
  rm -rf "$out"; mkdir -p "$out"
  log "every path under qemu-user with the counting plugin, 60 s less 6 s of the stream"
  "$COUNTER" write-stream "$out/stream.raw"
  export ROOT
  export -f count_one
  local p arch path
  for p in "${COUNTED_PATHS[@]}"; do echo "$p 60"; echo "$p 6"; done |
    xargs -P "$JOBS" -L 1 bash -c 'count_one "$@"' _
  printf '%-8s %-10s %10s %18s\n' arch path per_sample allocs_per_buffer
  for p in "${COUNTED_PATHS[@]}"; do
    read -r arch path <<<"$p"
    # The samples between: whole buffers of 2048 within 60 s less those within 6 s.
    awk -v n=$(( (60 * 44100 / 2048 - 6 * 44100 / 2048) * 2048 )) '
      FNR == 1 { file++; if (file == 1) long = $2; else short = $2; next }
      { c = $1; sub(/^[0-9]+ /, ""); if (file == 1) a[$0] += c; else b[$0] += c }
      END {
        for (f in a) if (a[f] - b[f] > 0) printf "%10.3f %s\n", (a[f] - b[f]) / n, f
        printf "%10.3f total\n", (long - short) / n
      }' "$out/$arch-$path-60.count" "$out/$arch-$path-6.count" | sort -rn >"$out/$arch-$path.functions"
    # Allocations are counted by the static cross builds only (x86-64: -).
    awk -v a="$arch" -v p="$path" -v runlog="$out/$arch-$path-60.log" '$2 == "total" {
        allocs = "-"
        while ((getline line < runlog) > 0) {
          n = split(line, f, " ")
          for (i = 1; i < n; ++i) if (f[i] == "allocations") allocs = sprintf("%.2f", f[i + 1] / (f[4] / 2048))
        }
        printf "%-8s %-10s %10.2f %18s\n", a, p, $1, allocs
      }' "$out/$arch-$path.functions"
  done | tee "$out/per_sample.txt"
}

# The ARM paths' detection timed under qemu-user (no plugin), median of five
# runs over the first 120 s of the stream: an emulator's speed, which only
# ranks the paths; a phone's differs.
arm_speed() {
  local out="$ROOT/build/qemu-bench"
  rm -rf "$out"; mkdir -p "$out"
  "$COUNTER" write-stream "$out/stream.raw"
  log "ARM detection under qemu-user: ns per input sample and real-time factor, an emulator figure"
  printf '%-8s %-10s %14s %18s\n' arch path ns_per_sample real_time_factor
  local p arch path i
  for p in "armv7 neon" "armv7 portable" "aarch64 neon64" "aarch64 portable"; do
    read -r arch path <<<"$p"
    for i in 1 2 3 4 5; do
      case $arch in
        armv7) qemu-arm -cpu cortex-a7 "$ROOT/build/count-arm/bench/detector_instructions" \
          detect "$path" 120 "$out/stream.raw" ;;
        aarch64) qemu-aarch64 -cpu cortex-a53 "$ROOT/build/count-aarch64/bench/detector_instructions" \
          detect "$path" 120 "$out/stream.raw" ;;
      esac
    done | awk '{ for (i = 1; i < NF; ++i) if ($i == "ns_per_sample") print $(i + 1) }' | sort -n |
      awk -v a="$arch" -v p="$path" 'NR == 3 { printf "%-8s %-10s %14.2f %18.0f\n", a, p, $1, 1e9 / 44100 / $1 }'
  done | tee "$out/real_time.txt"
}

case "${1:-}" in
  callgrind) count_callgrind ;;
  qemu) count_qemu ;;
  arm-speed) arm_speed ;;
  *) echo "usage: bench/count_instructions.sh callgrind|qemu|arm-speed" >&2; exit 2 ;;
esac
