#!/usr/bin/env bash
# Offline throughput of zul33 against sox on the same five-minute input,
# each side timed as a whole process (start-up, set-up and file I/O in).
# Three rows:
#   1. the benchmark configuration (preset 1 with every stage on, the global
#      distortion table and the global reverberator on, the level meter on,
#      the FM path muted) against the comparable sox chain of earlier
#      releases (compand, low-pass, overdrive, low-pass, five-tap echos,
#      gain; target: at least 2.5);
#   2. the same zul33 run against a sox chain with the stages zul33 runs:
#      compand, low-pass, two overdrives (global and preset distortion),
#      low-pass, two five-tap echos (global and preset reverberator), the
#      output volume, and the stereo 16-bit line output (target: at least
#      2.5);
#   3. the shipped configuration (preset 1, the FM path open at MIDI 0xC0,
#      no song) against the chain of row 2 (target: at least 2.0).
# sox runs with -D (no dither: its output is the same from run to run).
# The runs alternate, zul33 and sox, RUNS times each (default 5, at least
# 5), each zul33 run in a fresh copy of its folder and each sox run writing a
# new file (both made ready before the clock starts), all pinned to one core
# (ZUL_BENCH_CORE, default: the core this script starts on); the medians are
# compared. Then what a pass costs beside what the effect chain alone takes,
# and the time of the calculation of all twelve presets (target: 2 ms).
#   bench/bench_chain_vs_sox.sh [BUILD_DIR]   (default $ZUL_BENCH_BIN, else build/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${ZUL_BENCH_BIN:-$root/build/bench}}
seconds=300
rate=44100
runs=${RUNS:-5}
[ "$runs" -ge 5 ] || runs=5
core=${ZUL_BENCH_CORE:-$(awk '{ print $39 }' /proc/self/stat)}

command -v sox >/dev/null || { echo "sox is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZUL_BENCH=ON -DZUL_TESTS=OFF >/dev/null
cmake --build "$build" -j6 --target zul33 make_bench_cfg default_config bench_audio >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# A plucked-string melody with some noise, at a level that drives the stages.
sox -D -n -r $rate -c 1 -b 16 in.wav synth $seconds pluck C3 pluck E3 synth $seconds brownnoise mix \
  vol 0.6 2>/dev/null
fm=$root/data/FM.DAT
mkdir bench shipped
cp "$fm" bench/FM.DAT
cp "$fm" shipped/FM.DAT
"$build/make_bench_cfg" bench/zul33.cfg
cp "$build/data/zul33.cfg" shipped/zul33.cfg

legacy=(compand 0.01,0.2 -60,-60,-30,-12,0,-6 lowpass -1 4000 overdrive 20 lowpass -1 3000
        echos 0.8 0.7 70 0.5 80 0.4 90 0.3 100 0.2 110 0.1 gain -3)
matching=(compand 0.01,0.2 -60,-60,-30,-12,0,-6 lowpass -1 4000 overdrive 20 overdrive 10 lowpass -1 3000
          echos 0.8 0.7 70 0.5 80 0.4 90 0.3 100 0.2 110 0.1
          echos 0.8 0.7 50 0.4 60 0.3 70 0.2 80 0.1 90 0.05 vol 0.9 channels 2)

now() { date +%s.%N; }
pin() { taskset -c "$core" "$@"; }
fresh() {  # a fresh copy of the folder $1 as run/, and no sox output: made before the clock starts
  rm -rf run sox_out.wav && cp -r "$1" run
}
zul() {  # zul33 in run/
  (cd run && pin "$build/zul33" --in=../in.wav --out=out.wav --screen=none --keys=none >/dev/null)
}
# Alternate runs of zul33 in folder $1 and sox with the chain named $2;
# the seconds of each pair go to the file $3.
pairs() {
  local -n chain=$2
  : > "$3"
  for ((i = 0; i < runs; ++i)); do
    local t0 t1 t2
    fresh "$1"
    t0=$(now)
    zul
    t1=$(now)
    pin sox -D in.wav -b 16 sox_out.wav "${chain[@]}" 2>/dev/null
    t2=$(now)
    echo "$t0 $t1 $t2" >> "$3"
  done
}

samples=$((seconds * rate))
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
row() {  # title, times file, target
  local z s
  z=$(awk '{ print $2 - $1 }' "$2" | median)
  s=$(awk '{ print $3 - $2 }' "$2" | median)
  echo "$1"
  echo "  zul33 seconds: $(awk '{ printf "%.3f ", $2 - $1 }' "$2")"
  echo "  sox seconds:   $(awk '{ printf "%.3f ", $3 - $2 }' "$2")"
  awk -v n=$samples -v z="$z" -v s="$s" -v runs="$runs" -v target="$3" 'BEGIN {
    printf "  zul33: %.0f samples/s (%.3f s, %.1f ns a sample); sox: %.0f samples/s (%.3f s, %.1f ns a sample); medians of %d\n",
      n / z, z, 1e9 * z / n, n / s, s, 1e9 * s / n, runs
    printf "  ratio zul33/sox: %.2f (target: at least %s)\n", s / z, target
  }'
}

echo "runs alternate, pinned to core $core; sox with -D"
pairs bench legacy times1
row "1. benchmark configuration against the comparable sox chain:" times1 2.5
pairs bench matching times2
row "2. benchmark configuration against a sox chain with matching stages:" times2 2.5
pairs shipped matching times3
row "3. shipped configuration (FM path open, no song) against the matching chain:" times3 2.0

# The chain on its own, without the machine around it: the floor of a pass.
pin "$build/bench/bench_audio" --benchmark_filter=ChainAllStagesOn --benchmark_repetitions=5 \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_ChainAllStagesOn_median/ { printf "the effect chain alone, every stage on, read from the settings: %.1f ns a sample (median of 5)\n", $4 }
           /^"BM_PreparedChainAllStagesOn\/[0-9]+_median/ { split($1, name, "[/_]"); printf "the effect chain alone, every stage on, as the passes run it, volumes %s: %.1f ns a sample (median of 5)\n", name[3], $4 }'
pin "$build/bench/bench_audio" --benchmark_filter=CalculateAllPresets --benchmark_format=csv 2>/dev/null |
  awk -F, '/CalculateAllPresets/ { printf "CalculateAllPresets, every section on: %.3f %s (target: at most 2 ms)\n", $4, $5 }'
