#!/usr/bin/env bash
# A private PipeWire daemon for the tests, run under dbus-run-session:
# pipewire, wireplumber, a null sink and a null source, all in DIR (its
# runtime, state and configuration folders). Writes DIR/pipewire.pid and
# DIR/up once clients can join; DIR/restart (made by the test) starts a new
# daemon after the old one was killed; DIR/stop, or LIFETIME seconds, ends
# it all.
#   pipewire_daemon.sh DIR [LIFETIME]
set -u
dir=$1
lifetime=${2:-240}
export XDG_RUNTIME_DIR=$dir/run PIPEWIRE_RUNTIME_DIR=$dir/run
export XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state XDG_DATA_HOME=$dir/data
unset PIPEWIRE_REMOTE PIPEWIRE_LATENCY LD_LIBRARY_PATH
mkdir -p "$dir/run" "$dir/config" "$dir/state" "$dir/data"
chmod 700 "$dir/run"
pw=0 wp=0

node() {  # NAME CLASS
  pw-cli create-node adapter "{ factory.name=support.null-audio-sink node.name=$1 media.class=$2
    object.linger=true audio.position=[FL FR] audio.rate=48000 }" >/dev/null 2>&1
}

start() {
  [ "$wp" -ne 0 ] && kill "$wp" 2>/dev/null
  rm -f "$dir/up"
  pipewire >>"$dir/pipewire.log" 2>&1 &
  pw=$!
  echo "$pw" >"$dir/pipewire.pid"
  for _ in $(seq 100); do [ -S "$dir/run/pipewire-0" ] && pw-cli info 0 >/dev/null 2>&1 && break; sleep 0.05; done
  wireplumber >>"$dir/wireplumber.log" 2>&1 &
  wp=$!
  node test-sink Audio/Sink
  node test-source Audio/Source
  # Up once the session manager has the sink as the default target.
  for _ in $(seq 100); do
    pw-cli ls Node 2>/dev/null | grep -q 'node.name = "test-source"' && break
    sleep 0.05
  done
  touch "$dir/up"
}

start
end=$((SECONDS + lifetime))
while [ ! -e "$dir/stop" ] && [ $SECONDS -lt $end ]; do
  if [ -e "$dir/restart" ]; then rm -f "$dir/restart"; start; fi
  sleep 0.05
done
kill "$wp" "$pw" 2>/dev/null
wait
