#!/usr/bin/env bash
# Start-up of a render: zul33 against sox on a 0.1 s input, where a run is
# almost all start-up and set-up (a batch of short files pays it per file).
# Two rows, each against the sox chain with the stages zul33 runs
# (compand, low-pass, two overdrives, low-pass, two five-tap echos, the
# output volume, stereo 16-bit out; sox with -D, no dither):
#   1. the shipped configuration (preset 1, the FM path open, no song);
#   2. the benchmark configuration (every stage on, the FM path muted).
# The runs alternate, zul33 and sox, RUNS times each (default 31, at least
# 5), all pinned to one core (ZUL_BENCH_CORE, default: the core this script
# starts on); every run has a fresh copy of its folder, made before its
# clock starts. Wall time of the whole process (bash's EPOCHREALTIME around
# it), medians compared; target: zul33 no slower than sox (ratio >= 1).
#   bench/bench_startup.sh [BUILD_DIR]   (default $ZUL_BENCH_BIN, else build/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${ZUL_BENCH_BIN:-$root/build/bench}}
runs=${RUNS:-31}
[ "$runs" -ge 5 ] || runs=5
core=${ZUL_BENCH_CORE:-$(awk '{ print $39 }' /proc/self/stat)}

command -v sox >/dev/null || { echo "sox is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZUL_BENCH=ON -DZUL_TESTS=OFF >/dev/null
cmake --build "$build" -j6 --target zul33 make_bench_cfg default_config >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -D -n -r 44100 -c 1 -b 16 in.wav synth 0.1 pluck C3 pluck E3 synth 0.1 brownnoise mix vol 0.6 2>/dev/null
mkdir shipped bench
cp "$root/data/FM.DAT" shipped/FM.DAT
cp "$root/data/FM.DAT" bench/FM.DAT
cp "$build/data/zul33.cfg" shipped/zul33.cfg
"$build/make_bench_cfg" bench/zul33.cfg

matching=(compand 0.01,0.2 -60,-60,-30,-12,0,-6 lowpass -1 4000 overdrive 20 overdrive 10 lowpass -1 3000
          echos 0.8 0.7 70 0.5 80 0.4 90 0.3 100 0.2 110 0.1
          echos 0.8 0.7 50 0.4 60 0.3 70 0.2 80 0.1 90 0.05 vol 0.9 channels 2)

# Microseconds one command takes, run pinned in the folder $1.
timed() {
  local dir=$1 t0 t1
  shift
  cd "$dir"
  t0=$EPOCHREALTIME
  taskset -c "$core" "$@" >/dev/null 2>&1
  t1=$EPOCHREALTIME
  cd "$work"
  echo $(( ${t1/./} - ${t0/./} ))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

row() {  # title, folder
  : > zul.times
  : > sox.times
  for ((i = 0; i < runs; ++i)); do
    rm -rf run sox_run && cp -r "$2" run && mkdir sox_run
    timed run "$build/zul33" --in=../in.wav --out=out.wav --screen=none --keys=none >> zul.times
    timed sox_run sox -D ../in.wav -b 16 out.wav "${matching[@]}" >> sox.times
  done
  local z s
  z=$(median < zul.times)
  s=$(median < sox.times)
  echo "$1"
  awk -v z="$z" -v s="$s" -v runs="$runs" 'BEGIN {
    printf "  zul33 %.2f ms, sox %.2f ms (medians of %d alternating runs)\n", z / 1000, s / 1000, runs
    printf "  ratio sox/zul33: %.2f (target: at least 1.00)\n", s / z
  }'
}

echo "start-up, 0.1 s input, pinned to core $core; sox with -D and the matching chain"
row "1. shipped configuration (FM path open, no song):" shipped
row "2. benchmark configuration (every stage on, FM path muted):" bench
