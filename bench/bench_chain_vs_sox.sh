#!/usr/bin/env bash
# Offline throughput of zul33 against sox on the same five-minute input.
# zul33 runs preset 1 with every stage on, the global distortion table and
# the global reverberator on and the level meter on; sox runs a comparable
# chain (compand, low-pass, overdrive, low-pass, five-tap echos, gain).
# Prints samples per second of both and their ratio (target: at least 2),
# the time a pass may take at the target beside what the effect chain alone
# takes, and the time of the calculation of all twelve presets (target: 2 ms).
#   bench/bench_chain_vs_sox.sh [BUILD_DIR]   (default build/h1-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/h1-bench}
seconds=300
rate=44100

command -v sox >/dev/null || { echo "sox is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
# -Wno-restrict: GCC 12 reports false overlaps inside std::string at -O3.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZUL_BENCH=ON -DZUL_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
cmake --build "$build" -j6 --target zul33 make_bench_cfg bench_audio >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# A plucked-string melody with some noise, at a level that drives the stages.
sox -n -r $rate -c 1 -b 16 in.wav synth $seconds pluck C3 pluck E3 synth $seconds brownnoise mix \
  vol 0.6 2>/dev/null
if [ -f "$root/data/FM.DAT" ]; then cp "$root/data/FM.DAT" FM.DAT; else head -c 1408 /dev/zero > FM.DAT; fi
"$build/make_bench_cfg" zul33.cfg

now() { date +%s.%N; }
t0=$(now)
"$build/zul33" --in=in.wav --out=out.wav --screen=none --keys=none >/dev/null
t1=$(now)
sox in.wav sox_out.wav compand 0.01,0.2 -60,-60,-30,-12,0,-6 lowpass -1 4000 overdrive 20 \
  lowpass -1 3000 echos 0.8 0.7 70 0.5 80 0.4 90 0.3 100 0.2 110 0.1 gain -3 2>/dev/null
t2=$(now)

samples=$((seconds * rate))
awk -v n=$samples -v t0="$t0" -v t1="$t1" -v t2="$t2" 'BEGIN {
  z = t1 - t0; s = t2 - t1
  printf "zul33 offline, every stage on: %.0f samples/s (%.2f s)\n", n / z, z
  printf "sox, comparable chain:         %.0f samples/s (%.2f s)\n", n / s, s
  printf "ratio zul33/sox: %.2f (target: at least 2)\n", s / z
  printf "a whole pass at 2x sox has %.1f ns a sample\n", 1e9 * s / n / 2
}'

# The chain on its own, without the machine around it: the floor of a pass.
"$build/bench/bench_audio" --benchmark_filter=ChainAllStagesOn --benchmark_repetitions=5 \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median/ { printf "the effect chain alone, every stage on: %.1f ns a sample (median of 5)\n", $4 }'
"$build/bench/bench_audio" --benchmark_filter=CalculateAllPresets --benchmark_format=csv 2>/dev/null |
  awk -F, '/CalculateAllPresets/ { printf "CalculateAllPresets, every section on: %.3f %s (target: at most 2 ms)\n", $4, $5 }'
