#!/usr/bin/env bash
# CPU use of a live run: zul33 at 48 kHz on the null back-end (an audio
# thread paced by the wall clock) with the level meter on, no terminal, for
# a fixed time; prints the run's CPU time as a share of one core, first at
# unity with MIDI muted (the FM synthesizer idle), then with MIDI at 0xC0
# (the synthesizer open; it rests while no song sounds), then with a song
# playing on the shipped bank. Target: below 5 %.
#   bench/bench_live.sh [SECONDS]   (zul33 from $ZUL_RELEASE_BIN, else build/release)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="${ZUL_RELEASE_BIN:-$top/build/release}/zul33"
seconds="${1:-10}"
[ -x "$bin" ] || { echo "no $bin: build it first (scripts/build.sh release)" >&2; exit 1; }
bin=$(readlink -f "$bin")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# The run folder: FM.DAT, a unity zul33.cfg with the given MIDI volume, and
# a key script that ends the run.
configure() {
  python3 "$top/bench/unity_folder.py" "$dir" zul33.cfg "$1" "${2:-}"
  LC_ALL=C printf '%.3f tap Esc\n' "$seconds" > "$dir/keys.txt"
}

# One run; CPU time of the child over its wall time.
measure() {
  python3 - "$bin" "$dir" "$1" "${2:-}" <<'PY'
import resource, subprocess, sys, time
bin, dir, what, song = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
before = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.monotonic()
run = subprocess.run([bin, "--audio=null", "--rate=48000", "--screen=none", "--keys=keys.txt"] + song.split(),
                     cwd=dir, capture_output=True, text=True)
wall = time.monotonic() - start
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
for line in run.stdout.splitlines():
    if line.startswith("Audio"): print("  " + line)
print("live run, null back-end, 48000 Hz, meter on, %s: %.2f s CPU in %.2f s = %.1f %% of one core "
      "(target: below 5 %%)" % (what, cpu, wall, 100.0 * cpu / wall))
sys.exit(0 if run.returncode == 0 else 1)
PY
}

configure 0 && measure "MIDI muted"
configure 0xC0 && measure "MIDI at 0xC0"
cp "$top/tests/fixtures/midi/test-all-gm-sounds.mid" "$dir/SONG.MID"
configure 0xC0 "$top/data/FM.DAT" && measure "MIDI at 0xC0, a song playing" -mSONG.MID
