#!/usr/bin/env bash
# Offline throughput of zul33 against sox on the same five-minute input.
# zul33 runs preset 1 with every stage on, the global distortion table and
# the global reverberator on and the level meter on; sox runs a comparable
# chain (compand, low-pass, overdrive, low-pass, five-tap echos, gain).
# The two run alternately, RUNS times each (default 5), each zul33 run in a
# fresh copy of its folder (zul33 saves its configuration at exit), all
# pinned to one core (ZUL_BENCH_CORE, default: the core this script starts
# on). Prints the medians in samples per second and their ratio (target: at
# least 1.5), what a pass costs beside what the effect chain alone takes,
# and the time of the calculation of all twelve presets (target: 2 ms).
#   bench/bench_chain_vs_sox.sh [BUILD_DIR]   (default $ZUL_BENCH_BIN, else build/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${ZUL_BENCH_BIN:-$root/build/bench}}
seconds=300
rate=44100
runs=${RUNS:-5}
core=${ZUL_BENCH_CORE:-$(awk '{ print $39 }' /proc/self/stat)}

command -v sox >/dev/null || { echo "sox is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZUL_BENCH=ON -DZUL_TESTS=OFF >/dev/null
cmake --build "$build" -j6 --target zul33 make_bench_cfg bench_audio >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# A plucked-string melody with some noise, at a level that drives the stages.
sox -n -r $rate -c 1 -b 16 in.wav synth $seconds pluck C3 pluck E3 synth $seconds brownnoise mix \
  vol 0.6 2>/dev/null
mkdir template
if [ -f "$root/data/FM.DAT" ]; then cp "$root/data/FM.DAT" template/FM.DAT; else head -c 1408 /dev/zero > template/FM.DAT; fi
"$build/make_bench_cfg" template/zul33.cfg

now() { date +%s.%N; }
pin() { taskset -c "$core" "$@"; }
: > times
for ((i = 0; i < runs; ++i)); do
  rm -rf run && cp -r template run
  t0=$(now)
  (cd run && pin "$build/zul33" --in=../in.wav --out=out.wav --screen=none --keys=none >/dev/null)
  t1=$(now)
  pin sox in.wav sox_out.wav compand 0.01,0.2 -60,-60,-30,-12,0,-6 lowpass -1 4000 overdrive 20 \
    lowpass -1 3000 echos 0.8 0.7 70 0.5 80 0.4 90 0.3 100 0.2 110 0.1 gain -3 2>/dev/null
  t2=$(now)
  echo "$t0 $t1 $t2" >> times
done

samples=$((seconds * rate))
sort_median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
z=$(awk '{ print $2 - $1 }' times | sort_median)
s=$(awk '{ print $3 - $2 }' times | sort_median)
echo "runs on core $core, zul33 seconds: $(awk '{ printf "%.2f ", $2 - $1 }' times)"
echo "runs on core $core, sox seconds:   $(awk '{ printf "%.2f ", $3 - $2 }' times)"
awk -v n=$samples -v z="$z" -v s="$s" -v runs="$runs" 'BEGIN {
  printf "zul33 offline, every stage on: %.0f samples/s (%.2f s, %.1f ns a sample, median of %d)\n", n / z, z, 1e9 * z / n, runs
  printf "sox, comparable chain:         %.0f samples/s (%.2f s, %.1f ns a sample, median of %d)\n", n / s, s, 1e9 * s / n, runs
  printf "ratio zul33/sox: %.2f (target: at least 1.5)\n", s / z
  printf "a whole pass at 1.5x sox has %.1f ns a sample\n", 1e9 * s / n / 1.5
}'

# The chain on its own, without the machine around it: the floor of a pass.
pin "$build/bench/bench_audio" --benchmark_filter=ChainAllStagesOn --benchmark_repetitions=5 \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_ChainAllStagesOn_median/ { printf "the effect chain alone, every stage on, read from the settings: %.1f ns a sample (median of 5)\n", $4 }
           /^"BM_PreparedChainAllStagesOn_median/ { printf "the effect chain alone, every stage on, as the passes run it: %.1f ns a sample (median of 5)\n", $4 }'
pin "$build/bench/bench_audio" --benchmark_filter=CalculateAllPresets --benchmark_format=csv 2>/dev/null |
  awk -F, '/CalculateAllPresets/ { printf "CalculateAllPresets, every section on: %.3f %s (target: at most 2 ms)\n", $4, $5 }'
