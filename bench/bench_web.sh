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
python3 - "$dir" <<'PY'
import sys
dir = sys.argv[1]
cfg = bytearray(12204)
cfg[1] = cfg[2] = cfg[3] = 1
mixer = 6
for i in (0, 1, 6, 7, 12, 13): cfg[mixer + i] = 0xF8
for i in (2, 3, 4, 5): cfg[mixer + i] = 0x80
cfg[mixer + 20] = 255
for i in (23, 31, 37, 38): cfg[mixer + i] = 1
open(dir + "/zul33.cfg", "wb").write(cfg)
open(dir + "/FM.DAT", "wb").write(bytes(1408))
PY
node "$top/bench/bench_web.mjs" "$bin" "$dir" "${1:-40}" "${2:-10}"
