#!/usr/bin/env bash
# The web console: key to screen change through the page (median below
# 20 ms) and live CPU with one page watching (within 1 % of one core of the
# run without --web), in Debian's chromium headless (bench/bench_web.mjs).
#   bench/bench_web.sh [PRESSES] [SECONDS]   (zul33 from $ZUL_RELEASE_BIN, else build/release)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="${ZUL_RELEASE_BIN:-$top/build/release}/zul33"
[ -x "$bin" ] || { echo "no $bin: build it first (scripts/build.sh release)" >&2; exit 1; }
[ -f "$top/tests/web/node_modules/playwright-core/package.json" ] ||
  { echo "no playwright-core in tests/web: run scripts/setup.sh" >&2; exit 1; }
bin=$(readlink -f "$bin")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# A unity zul33.cfg (preset 1 passes the input through) and an empty bank.
python3 "$top/bench/unity_folder.py" "$dir"
node "$top/bench/bench_web.mjs" "$bin" "$dir" "${1:-40}" "${2:-10}"
