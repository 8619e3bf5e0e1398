#!/usr/bin/env bash
# zul33 beside a bare JACK client, the control (bench/probe/jack_passthrough.cpp:
# it copies its inputs to its outputs and does nothing else), each run on a
# private dummy server at 48 kHz, at periods of 64 and 128 frames, idle and
# with every core loaded (stress-ng, one CPU worker per core), the two clients
# alternating run after run. zul33 runs its pass-through configuration. For
# each run a probe plays noise through the client and judges each period
# that comes back (bench/probe/jack_probe.cpp). Printed per run: the
# server's xruns and those it blamed on the client ("client = NAME was not
# finished"), the probe's wrong periods and those more than 8 periods away
# from any xrun, zul33's own late periods (its closing line), and the
# client's CPU time over the recording in % of one core.
# Target: zul33 no worse than the control.
#   bench/bench_live_control.sh [SECONDS] [ROUNDS] [ZUL33 OPTIONS...]
#   (zul33 from $ZUL_RELEASE_BIN, else build/release; stress-ng is installed
#   with apt-get when missing and allowed, else the loaded runs are left out;
#   ZUL_BENCH_IDLE=1 leaves them out too; ZUL_BENCH_CPUS=8-11 keeps the
#   server, the clients, the probe and the load on those CPUs, one load
#   worker per CPU listed)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="${ZUL_RELEASE_BIN:-$top/build/release}/zul33"
seconds="${1:-20}"
rounds="${2:-1}"
shift 2 || shift $# || true
extra=("$@")
[ -x "$bin" ] || { echo "no $bin: build it first (scripts/build.sh release)" >&2; exit 1; }
bin=$(readlink -f "$bin")
command -v jackd >/dev/null || { echo "bench_live_control: jackd is missing (scripts/setup.sh)" >&2; exit 1; }
if ! command -v stress-ng >/dev/null && [ "$(id -u)" = 0 ]; then apt-get install -y stress-ng >/dev/null 2>&1 || true; fi
pin=() workers=$(nproc)
if [ -n "${ZUL_BENCH_CPUS:-}" ]; then
  pin=(taskset -c "$ZUL_BENCH_CPUS")
  workers=$(taskset -c "$ZUL_BENCH_CPUS" nproc)
fi
loads=(idle)
if [ "${ZUL_BENCH_IDLE:-0}" = 1 ]; then :
elif command -v stress-ng >/dev/null; then loads+=(load)
else echo "bench_live_control: no stress-ng, idle runs only"; fi

dir=$(mktemp -d)
server="zulbench-$$"
jackpid= loadpid= clientpid=
cleanup() {
  for pid in "$clientpid" "$loadpid" "$jackpid"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

jackflags=$(pkg-config --cflags --libs jack)
g++ -O2 -std=c++20 -o "$dir/jack_probe" "$top/bench/probe/jack_probe.cpp" $jackflags -lpthread
g++ -O2 -std=c++20 -o "$dir/jack_passthrough" "$top/bench/probe/jack_passthrough.cpp" $jackflags

# A run folder at unity with a pass-through preset (as bench_live.sh).
python3 "$top/bench/unity_folder.py" "$dir" zul33.cfg.orig

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
now() { date +%s.%N; }

# One run: CLIENT (zul33 or control), PERIOD, LOAD (idle or load).
run() {
  local client=$1 period=$2 load=$3 name
  "${pin[@]}" jackd -n "$server" -d dummy -r 48000 -p "$period" > "$dir/jackd.log" 2>&1 &
  jackpid=$!
  sleep 1.5
  if [ "$client" = zul33 ]; then
    name=zul33
    cp "$dir/zul33.cfg.orig" "$dir/zul33.cfg"
    printf '%s tap Esc\n' "$(python3 -c "print($seconds + 6)")" > "$dir/keys.txt"
    (cd "$dir" && JACK_DEFAULT_SERVER="$server" exec "${pin[@]}" "$bin" --audio=jack --screen=none --keys=keys.txt "${extra[@]}" \
       > "$dir/client.out" 2>&1) &
  else
    name=control
    "${pin[@]}" "$dir/jack_passthrough" "$server" "$name" > "$dir/client.out" 2>&1 &
  fi
  clientpid=$!
  if [ "$load" = load ]; then
    "${pin[@]}" stress-ng --cpu "$workers" --timeout "$((${seconds%.*} + 10))s" >/dev/null 2>&1 &
    loadpid=$!
  fi
  "${pin[@]}" "$dir/jack_probe" "$server" "$seconds" "$name:in_left" "$name:out_left" > "$dir/probe.out" 2>&1 &
  local probepid=$!
  sleep 3.5  # the probe joins and settles for 2 s, then records
  local t1 c1 t2 c2
  t1=$(now); c1=$(cpu_ticks "$clientpid")
  wait "$probepid" || true
  t2=$(now); c2=$(cpu_ticks "$clientpid")
  # (A control the server threw out has ended already.)
  if [ "$client" = zul33 ]; then wait "$clientpid" || true; else kill "$clientpid" 2>/dev/null || true; wait "$clientpid" || true; fi
  clientpid=
  [ -n "$loadpid" ] && { kill "$loadpid" 2>/dev/null || true; wait "$loadpid" 2>/dev/null || true; loadpid=; }
  kill "$jackpid" 2>/dev/null || true
  wait "$jackpid" 2>/dev/null || true
  jackpid=
  local probe xruns wrong away blamed late cpu
  probe=$(cat "$dir/probe.out")
  xruns=$(echo "$probe" | sed -n 's/.*, \([0-9]*\) server xruns.*/\1/p')
  wrong=$(echo "$probe" | sed -n 's/.*, \([0-9]*\) wrong periods.*/\1/p')
  away=$(echo "$probe" | sed -n 's/.*, \([0-9]*\) of them more than.*/\1/p')
  blamed=$(grep -c "client = $name was not finished" "$dir/jackd.log" || true)
  late=$([ "$client" = zul33 ] && sed -n 's/.*late: \([0-9]*\) periods.*/\1/p' "$dir/client.out" || echo -)
  cpu=$(python3 -c "print(f'{($c2 - $c1) * 100 / $ticks / ($t2 - $t1):.1f}')")
  printf '  %-7s xruns %4s (blamed on it %3s)  wrong periods %4s (%3s away from xruns)  late %4s  CPU %5s%%\n' \
    "$client" "${xruns:-?}" "$blamed" "${wrong:-?}" "${away:-?}" "${late:-?}" "$cpu"
  [ -n "$xruns" ] || sed 's/^/    /' "$dir/probe.out"
}

echo "zul33 beside a bare pass-through client: ${seconds} s a run, $rounds round(s), ${ZUL_BENCH_CPUS:+CPUs $ZUL_BENCH_CPUS of }$(nproc) cores"
for round in $(seq "$rounds"); do
  for load in "${loads[@]}"; do
    for period in 64 128; do
      echo "== round $round, period $period, $([ "$load" = load ] && echo "stress-ng --cpu $workers" || echo idle)"
      # Alternate which client goes first, so that drift in the machine's load hits both alike.
      if [ $((round % 2)) = 1 ]; then order=(zul33 control); else order=(control zul33); fi
      for client in "${order[@]}"; do run "$client" "$period" "$load"; done
    done
  done
done
