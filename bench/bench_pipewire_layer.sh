#!/usr/bin/env bash
# Two ways of joining PipeWire, side by side on a private daemon (a null
# sink driving the graph at 48 kHz): a pass-through client on PipeWire's
# own filter API ("native") and the same on the JACK API through PipeWire's
# JACK library ("jack layer"), which is how zul33 joins it. For each period
# (64 and 128 frames) and each way, the live bench's probe plays noise
# through the client and judges what comes back; prints the round trip
# beyond the graph's, the xruns, the wrong periods, and the client's CPU
# time as a share of one core. Runs alternate between the two ways.
#   bench/bench_pipewire_layer.sh [SECONDS] [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-20}"
rounds="${2:-3}"
for tool in pipewire wireplumber pw-cli dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "bench_pipewire_layer: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
pkg-config --exists libpipewire-0.3 || { echo "bench_pipewire_layer: libpipewire-0.3-dev is missing (scripts/setup.sh)" >&2; exit 1; }
jacklib=
for d in /usr/lib/*/pipewire-0.3/jack /usr/lib64/pipewire-0.3/jack /usr/lib/pipewire-0.3/jack; do
  [ -e "$d/libjack.so.0" ] && { jacklib=$d; break; }
done
[ -n "$jacklib" ] || { echo "bench_pipewire_layer: PipeWire's JACK library is missing (pipewire-jack)" >&2; exit 1; }

dir=$(mktemp -d)
daemon=
cleanup() {
  touch "$dir/pw/stop" 2>/dev/null || true
  [ -n "$daemon" ] && { sleep 0.5; kill -- -"$daemon" 2>/dev/null || true; }
  rm -rf "$dir"
}
trap cleanup EXIT

g++ -O2 -std=c++20 -o "$dir/jack_probe" "$top/bench/probe/jack_probe.cpp" $(pkg-config --cflags --libs jack) -lpthread
g++ -O2 -std=c++20 -o "$dir/pw_pass" "$top/bench/probe/pw_pass.cpp" \
  $(pkg-config --cflags --libs libpipewire-0.3 jack) -lpthread

mkdir -p "$dir/pw"
setsid dbus-run-session -- "$top/tests/pipewire/pipewire_daemon.sh" "$dir/pw" 3600 >/dev/null 2>&1 &
daemon=$!
for _ in $(seq 200); do [ -e "$dir/pw/up" ] && break; sleep 0.05; done
[ -e "$dir/pw/up" ] || { echo "bench_pipewire_layer: the PipeWire daemon did not start" >&2; exit 1; }
export XDG_RUNTIME_DIR="$dir/pw/run" PIPEWIRE_RUNTIME_DIR="$dir/pw/run"
export LD_LIBRARY_PATH="$jacklib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

# One run: the pass-through for SECONDS + 3, the probe for SECONDS; the
# pass-through's CPU time (user + system) over its wall time.
run() {  # WAY PERIOD
  local start end cpu
  start=$(date +%s.%N)
  bash -c '"$@"; times' _ "$dir/pw_pass" "$1" "$2" "$((seconds + 3))" > "$dir/times" 2>&1 &
  local pass=$!
  probe=$("$dir/jack_probe" pipewire-0 "$seconds" 2>&1 || true)
  wait "$pass" || true
  end=$(date +%s.%N)
  cpu=$(tail -1 "$dir/times" | python3 -c "
import re, sys
t = [float(m) * 60 + float(s) for m, s in re.findall(r'(\d+)m([\d.]+)s', sys.stdin.read())]
print('%.2f' % (100.0 * sum(t) / ($end - $start)))")
  echo "  $1: CPU ${cpu} % of one core; $probe"
}

for period in 64 128; do
  echo "== period $period, ${seconds} s a run, $rounds rounds"
  for round in $(seq "$rounds"); do
    run native "$period"
    run jack "$period"
  done
done
