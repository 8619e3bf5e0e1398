#!/usr/bin/env bash
# zul33 live on a private JACK dummy server, then on a private PipeWire
# daemon (a null sink driving the graph), with every core loaded: for each
# period size (64 and 128 frames at 48 kHz) a load generator (stress-ng, one
# CPU worker per core) runs while a probe plays noise through zul33's
# pass-through and judges each period of what comes back. Prints the round
# trip, the server's xruns, zul33's late periods (its closing line), the
# probe's wrong periods and zul33's CPU time as a share of one core. Target:
# no wrong period more than 8 periods away from a server xrun, and zul33's
# late count equal to the probe's wrong periods outside server xruns (the
# count is true).
#   bench/bench_live_load.sh [SECONDS] [ZUL33 OPTIONS...]
#   ZUL_BENCH_SERVERS="jack pipewire" (the default) chooses the servers;
#   ZUL_BENCH_LOAD=0 runs without the load generator.
#   ZUL_MAIN_NORMAL=1 puts zul33's main loop back to normal priority once it
#   runs, for comparison (the audio thread keeps its priority).
#   (zul33 from $ZUL_RELEASE_BIN, else build/release; stress-ng is installed
#   with apt-get when missing and allowed, else the run goes without load)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="${ZUL_RELEASE_BIN:-$top/build/release}/zul33"
seconds="${1:-60}"
shift || true
extra=("$@")
[ -x "$bin" ] || { echo "no $bin: build it first (scripts/build.sh release)" >&2; exit 1; }
bin=$(readlink -f "$bin")
servers=${ZUL_BENCH_SERVERS:-jack pipewire}
command -v jackd >/dev/null || { echo "bench_live_load: jackd is missing (scripts/setup.sh)" >&2; exit 1; }
jacklib=
for d in /usr/lib/*/pipewire-0.3/jack /usr/lib64/pipewire-0.3/jack /usr/lib/pipewire-0.3/jack; do
  [ -e "$d/libjack.so.0" ] && { jacklib=$d; break; }
done
if [[ " $servers " == *" pipewire "* ]] && { [ -z "$jacklib" ] || ! command -v pipewire >/dev/null; }; then
  echo "bench_live_load: no PipeWire daemon or no pipewire-jack (scripts/setup.sh): JACK only"
  servers=jack
fi
load=${ZUL_BENCH_LOAD:-1}
if [ "$load" = 1 ] && ! command -v stress-ng >/dev/null; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y stress-ng >/dev/null 2>&1 || true; fi
fi
[ "$load" = 1 ] && ! command -v stress-ng >/dev/null && { load=0; echo "bench_live_load: no stress-ng, running without load"; }

dir=$(mktemp -d)
server="zulbench-$$"
jackpid= loadpid= pwpid=
# A private PipeWire daemon in $dir/pw, as the tests start it.
pipewire_up() {
  rm -rf "$dir/pw" && mkdir -p "$dir/pw"
  setsid dbus-run-session -- "$top/tests/pipewire/pipewire_daemon.sh" "$dir/pw" 3600 >/dev/null 2>&1 &
  pwpid=$!
  for _ in $(seq 200); do [ -e "$dir/pw/up" ] && return 0; sleep 0.05; done
  echo "bench_live_load: the PipeWire daemon did not start" >&2
  return 1
}
pipewire_down() {
  [ -n "$pwpid" ] || return 0
  touch "$dir/pw/stop"
  sleep 0.5
  kill -- -"$pwpid" 2>/dev/null || true
  wait "$pwpid" 2>/dev/null || true
  pwpid=
}
cleanup() {
  [ -n "$loadpid" ] && kill "$loadpid" 2>/dev/null || true
  [ -n "$jackpid" ] && kill "$jackpid" 2>/dev/null || true
  pipewire_down
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

g++ -O2 -std=c++20 -o "$dir/jack_probe" "$top/bench/probe/jack_probe.cpp" $(pkg-config --cflags --libs jack) -lpthread

# A run folder at unity with a pass-through preset (as bench_live.sh).
python3 "$top/bench/unity_folder.py" "$dir" zul33.cfg.orig

cores=$(nproc)
for kind in $servers; do
for period in 64 128; do
  cp "$dir/zul33.cfg.orig" "$dir/zul33.cfg"
  # zul33 ends a little after the probe's recording (2 s settling + SECONDS).
  printf '%s tap Esc\n' "$(python3 -c "print($seconds + 4.5)")" > "$dir/keys.txt"
  # Its CPU time (user + system) over its wall time comes from `times`.
  start=$(date +%s.%N)
  if [ "$kind" = jack ]; then
    jackd -n "$server" -d dummy -r 48000 -p "$period" >/dev/null 2>&1 &
    jackpid=$!
    sleep 1.5
    start=$(date +%s.%N)
    (cd "$dir" && JACK_DEFAULT_SERVER="$server" "$bin" --audio=jack --screen=none --keys=keys.txt "${extra[@]}" \
       > "$dir/zul33.out" 2>&1; times > "$dir/times") &
    probe_env=() probe_server=$server
  else
    pipewire_up
    start=$(date +%s.%N)
    (cd "$dir" && XDG_RUNTIME_DIR="$dir/pw/run" PIPEWIRE_RUNTIME_DIR="$dir/pw/run" "$bin" --audio=pipewire \
       --period="$period" --screen=none --keys=keys.txt "${extra[@]}" > "$dir/zul33.out" 2>&1; times > "$dir/times") &
    probe_env=(env XDG_RUNTIME_DIR="$dir/pw/run" PIPEWIRE_RUNTIME_DIR="$dir/pw/run" LD_LIBRARY_PATH="$jacklib")
    probe_server=pipewire-0
  fi
  zulpid=$!
  if [ "${ZUL_MAIN_NORMAL:-0}" = 1 ]; then
    # The main thread's id is the process id; it takes its priority at its first sample.
    (sleep 1.5 && chrt -o -p 0 "$(pgrep -n -P "$zulpid")") &
  fi
  if [ "$load" = 1 ]; then
    stress-ng --cpu "$cores" --timeout "$((${seconds%.*} + 8))s" >/dev/null 2>&1 &
    loadpid=$!
  fi
  probe=$("${probe_env[@]}" "$dir/jack_probe" "$probe_server" "$seconds")
  wait "$zulpid" || true
  end=$(date +%s.%N)
  cpu=$(tail -1 "$dir/times" | python3 -c "
import re, sys
t = [float(m) * 60 + float(s) for m, s in re.findall(r'(\d+)m([\d.]+)s', sys.stdin.read())]
print('%.1f' % (100.0 * sum(t) / ($end - $start)))")
  [ -n "$loadpid" ] && { kill "$loadpid" 2>/dev/null || true; wait "$loadpid" 2>/dev/null || true; loadpid=; }
  [ -n "$jackpid" ] && { kill "$jackpid" 2>/dev/null || true; wait "$jackpid" 2>/dev/null || true; jackpid=; }
  pipewire_down
  echo "== $kind, period $period, ${seconds} s, load: $([ "$load" = 1 ] && echo "stress-ng --cpu $cores" || echo none)" \
       "$([ "${ZUL_MAIN_NORMAL:-0}" = 1 ] && echo "(main loop put back to normal priority)")"
  grep -E '^Audio' "$dir/zul33.out" | sed 's/^/  zul33: /'
  echo "  $probe"
  echo "  zul33's CPU: $cpu % of one core (its whole run, settling included)"
  late=$(sed -n 's/.*late: \([0-9]*\) periods.*/\1/p' "$dir/zul33.out")
  outside=$(echo "$probe" | sed -n 's/.*, \([0-9]*\) outside the server.*/\1/p')
  unexplained=$(echo "$probe" | sed -n 's/.*, \([0-9]*\) of them more than.*/\1/p')
  echo "  target: 0 wrong periods more than 8 periods away from server xruns (got ${unexplained:-?});" \
       "zul33's late periods ${late:-?} against the probe's ${outside:-?} wrong periods outside the xruns" \
       "(zul33 counts its whole run, the probe the ${seconds} s it recorded)"
done
done
