#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh release   optimised programs in build/release
#   scripts/build.sh sanitize  ASan + UBSan build with tests in build/sanitize
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
jobs=$(nproc 2>/dev/null || echo 2)
case "$flavour" in
  release)  flags=(-DCMAKE_BUILD_TYPE=Release -DZUL_TESTS=OFF) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUL_SANITIZE=ON -DZUL_TESTS=ON) ;;
  bench)    flags=(-DCMAKE_BUILD_TYPE=Release -DZUL_TESTS=OFF -DZUL_BENCH=ON) ;;
  fuzz)     flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUL_TESTS=OFF -DZUL_FUZZ=ON
                   -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown flavour $flavour (release, sanitize, bench, fuzz)" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" "${flags[@]}" >/dev/null
cmake --build "build/$flavour" -j "$jobs"
