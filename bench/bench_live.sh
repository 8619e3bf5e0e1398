#!/usr/bin/env bash
# CPU use of a live run: zul33 at 48 kHz on the null back-end (an audio
# thread paced by the wall clock) with the level meter on, no terminal, for
# a fixed time; prints the run's CPU time as a share of one core.
# Target: below 10 %.
#   bench/bench_live.sh [SECONDS]   (zul33 from $ZUL_RELEASE_BIN, else build/release)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="${ZUL_RELEASE_BIN:-$top/build/release}/zul33"
seconds="${1:-10}"
[ -x "$bin" ] || { echo "no $bin: build it first (scripts/build.sh release)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

python3 - "$dir" "$seconds" <<'EOF'
import sys
dir, seconds = sys.argv[1], float(sys.argv[2])
cfg = bytearray(12204)
cfg[1] = cfg[2] = cfg[3] = 1            # preset 1, its table all zero: pass-through
mixer = 6
for i in (0, 1, 6, 7, 12, 13): cfg[mixer + i] = 0xF8   # master, voice, line at 0 dB
for i in (2, 3, 4, 5): cfg[mixer + i] = 0x80           # tone flat
cfg[mixer + 20] = 255                                  # line left into the left input
for i in (23, 31, 37, 38): cfg[mixer + i] = 1          # gains x1
open(dir + "/zul33.cfg", "wb").write(cfg)
open(dir + "/FM.DAT", "wb").write(bytes(1408))
open(dir + "/keys.txt", "w").write("%.3f tap Esc\n" % seconds)
EOF

python3 - "$bin" "$dir" "$seconds" <<'EOF'
import resource, subprocess, sys, time
bin, dir, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
start = time.monotonic()
run = subprocess.run([bin, "--audio=null", "--rate=48000", "--screen=none", "--keys=keys.txt"],
                     cwd=dir, capture_output=True, text=True)
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = usage.ru_utime + usage.ru_stime
lines = [l for l in run.stdout.splitlines() if l.startswith("Audio")]
for l in lines: print("  " + l)
share = 100.0 * cpu / wall
print("live run, null back-end, 48000 Hz, meter on: %.2f s CPU in %.2f s = %.1f %% of one core "
      "(target: below 10 %%)" % (cpu, wall, share))
sys.exit(0 if run.returncode == 0 else 1)
EOF
