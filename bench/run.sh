#!/usr/bin/env bash
# Builds in release mode and runs every benchmark: the Google Benchmark
# programs (bench/*.cpp) and the whole-program scripts (bench/bench_*.sh).
# Each prints its figures beside its target.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" bench >/dev/null
"$top/scripts/build.sh" release >/dev/null
export ZUL_BENCH_BIN="$top/build/bench" ZUL_RELEASE_BIN="$top/build/release"
for src in "$top"/bench/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  echo "== $name"
  "$top/build/bench/bench/$name"
done
for script in "$top"/bench/bench_*.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$script" .sh)"
  bash "$script"
done
