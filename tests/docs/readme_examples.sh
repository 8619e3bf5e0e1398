#!/usr/bin/env bash
# Runs every example of the README as written, offline: each indented block
# is looked up below by its first line and run, checked as a file the
# program reads, or passed over with the reason it cannot run here (it
# needs a JACK server, a device or a bank file). A block the table does not
# know fails the test, so a new example comes with its line here.
#   readme_examples.sh SOURCE_DIR BUILD_DIR
# Live examples run on --audio=null with no screen and a key script that
# quits; a new machine option a live example needs can go into `live_args`.
set -uo pipefail
src=$1 build=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/readme.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME" "$tmp/work" "$tmp/sandbox/build"
printf '0.5 tap Esc\n' > "$tmp/quit.keys"
live_args="--audio=null --screen=none --keys=$tmp/quit.keys"

# The project as a user has it: ./run.sh (on this build), build/release,
# data/, contrib/; and ~/zul33 pointing there, as the batch recipe assumes.
printf '#!/bin/sh\nZUL33_BUILD=%s exec %s/run.sh "$@"\n' "$build" "$src" > "$tmp/sandbox/run.sh"
chmod +x "$tmp/sandbox/run.sh"
ln -s "$build" "$tmp/sandbox/build/release"
ln -s "$src/data" "$tmp/sandbox/data"
ln -s "$src/contrib" "$tmp/sandbox/contrib"
ln -s "$tmp/sandbox" "$HOME/zul33"
# zul33 and fmbank on PATH as installed.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null || { echo "cmake --install failed"; exit 1; }
export PATH=$tmp/prefix/bin:$PATH

# Input files the examples name.
sox -n -r 44100 -c 1 -b 16 "$tmp/dry.wav" synth 2 pluck 110 gain -6 2>/dev/null
sox -n -r 44100 -c 1 -b 16 "$tmp/silence.wav" trim 0 20
for d in "$tmp/sandbox" "$tmp/work"; do
  cp "$tmp/dry.wav" "$tmp/silence.wav" "$d/"
  cp "$src/tests/fixtures/midi/test-all-gm-sounds.mid" "$d/song.mid"
  printf 'Gr\xc3\xbc\xc3\x9fe\n' > "$d/lyrics.txt"
  mkdir -p "$d/dry"; cp "$tmp/dry.wav" "$d/dry/a.wav"; cp "$tmp/dry.wav" "$d/dry/b.wav"
done
printf '0.5 tap F6\n' > "$tmp/work/f6.keys"

failures=0 ran=0 skipped=0
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

# Runs one command line in folder $1; live lines get the live arguments
# (after the trailing comment is taken off).
run_line() {
  local dir=$1 line=$2 mode=$3
  line=$(printf '%s' "$line" | sed -E 's/[[:space:]]+#[^"'\'']*$//')
  [ "$mode" = live ] && line="$line $live_args"
  (cd "$dir" && eval "$line") > "$tmp/out.txt" 2>&1
}

# A block, by its first line: what to do with it.
handle_block() {
  local first=$1 block=$2
  case "$first" in
    "╔"*) skipped=$((skipped + 1)) ;;   # the screen, drawn
    "./run.sh            # install what it needs, build, and start live")
      run_line "$tmp/sandbox" "./run.sh" live || fail "./run.sh live: $(cat "$tmp/out.txt")"
      run_line "$tmp/sandbox" "$(sed -n 2p <<<"$block")" offline || fail "reamp: $(cat "$tmp/out.txt")"
      [ -s "$tmp/sandbox/wet.wav" ] || fail "quick start: no wet.wav"
      ;;
    "./test.sh") skipped=$((skipped + 1)) ;;   # the suite this test is part of
    "./run.sh --install "*)
      DESTDIR=$tmp/dest run_line "$tmp/sandbox" "./run.sh --install" offline || fail "install: $(cat "$tmp/out.txt")"
      [ -x "$tmp/dest/usr/local/bin/zul33" ] || fail "install: no zul33 under DESTDIR/usr/local"
      run_line "$tmp/sandbox" "./run.sh --install ~/.local" offline || fail "install ~/.local: $(cat "$tmp/out.txt")"
      for f in bin/zul33 bin/zulconv bin/fmbank share/man/man1/zul33.1 share/zul33/FM.DAT share/zul33/zul33.cfg \
               lib/systemd/user/zul33.service; do
        [ -e "$HOME/.local/$f" ] || fail "install ~/.local: no $f"
      done
      ;;
    "jack_lsp  "* | "jack_lsp -t"* | "@audio"*) skipped=$((skipped + 1)) ;;   # a JACK server; limits.d
    "pw-link -o "*) skipped=$((skipped + 1)) ;;   # a PipeWire daemon with a capture device
    # A fixed port or every interface: the web tests serve the console on
    # loopback ports of their own.
    "zul33 --web "* | "zul33 --web=0.0.0.0:8033") skipped=$((skipped + 1)) ;;
    "head -c 24 /dev/urandom"*)
      mkdir -p "$HOME/.zul33"
      while IFS= read -r line; do
        case "$line" in "zul33 --web=0.0.0.0"*) continue ;; esac
        run_line "$tmp/work" "$line" offline || fail "$line: $(cat "$tmp/out.txt")"
      done <<<"$block"
      grep -Eq '^[A-Za-z0-9_-]{16,128}$' "$HOME/.zul33/web.token" || fail "web.token is not a token zul33 takes"
      ;;
    "zul33 --midi-in=jack "*) skipped=$((skipped + 1)) ;;      # a JACK server and a MIDI device
    "zul33 --audio=alsa --midi-in=/dev/snd/midiC1D0") skipped=$((skipped + 1)) ;;  # a MIDI device
    "pc 0 tap F1" | "# foot switches"*)
      printf '%s\n' "$block" > "$tmp/work/map.txt"
      run_line "$tmp/work" "zul33 --midi-map=map.txt" live || fail "map \"$first\": $(cat "$tmp/out.txt")"
      ;;
    "install -D build/release/zul33 ~/.local/bin/zul33")
      while IFS= read -r line; do
        case "$line" in systemctl*) continue ;; esac   # a user session manager
        run_line "$tmp/sandbox" "$line" offline || fail "$line: $(cat "$tmp/out.txt")"
      done <<<"$block"
      ;;
    "./run.sh --in=dry.wav --out=wet.wav              # the current preset")
      while IFS= read -r line; do
        run_line "$tmp/sandbox" "$line" offline || fail "$line: $(cat "$tmp/out.txt")"
      done <<<"$block"
      [ "$(od -An -tu1 -j1 -N1 "$HOME/.zul33/zul33.cfg" | tr -d ' ')" = 6 ] || fail "reamp: preset 6 not saved"
      ;;
    "zul=~/zul33/run.sh"*)
      (cd "$tmp/work" && bash -c "$block") > "$tmp/out.txt" 2>&1 || fail "batch: $(cat "$tmp/out.txt")"
      [ -s "$tmp/work/wet/a.wav" ] && [ -s "$tmp/work/wet/b.wav" ] || fail "batch: no wet/a.wav and wet/b.wav"
      sed "s|^zul=~/zul33/run.sh.*|zul=zul33|" <<<"$block" > "$tmp/batch.sh"
      rm -rf "$tmp/work/wet"
      (cd "$tmp/work" && bash "$tmp/batch.sh") > "$tmp/out.txt" 2>&1 || fail "batch, installed: $(cat "$tmp/out.txt")"
      [ -s "$tmp/work/wet/a.wav" ] || fail "batch, installed: no wet/a.wav"
      ;;
    "# seconds  down|up|tap  KEY")
      printf '%s\n' "$block" > "$tmp/work/script.keys"
      (cd "$tmp/work" && zul33 --in=dry.wav --out=keys.wav --keys=script.keys --screen=none) > "$tmp/out.txt" 2>&1 ||
        fail "key script: $(cat "$tmp/out.txt")"
      ;;
    "Esc F1 … F12"*)
      # Every key name listed is one a key script takes.
      tr ' ' '\n' <<<"$block" | grep -v -e '^$' -e '…' | awk '{ printf "0.%d tap %s\n", 1 + NR % 9, $1 }' |
        grep -v -e ' Esc$' -e ' Pause$' > "$tmp/work/names.keys"
      (cd "$tmp/work" && zul33 --in=dry.wav --out=names.wav --keys=names.keys --screen=none) > "$tmp/out.txt" 2>&1 ||
        fail "key names: $(cat "$tmp/out.txt")"
      ;;
    "fmbank --op2 GENMIDI.OP2 FM.DAT"*)
      run_line "$tmp/sandbox" "$(tail -n 1 <<<"$block")" offline || fail "fmbank: $(cat "$tmp/out.txt")"
      [ "$(stat -c %s "$tmp/sandbox/FM.DAT")" = 1408 ] || fail "fmbank: FM.DAT is not 1408 bytes"
      ;;   # the other lines need bank files of their formats
    "./run.sh --in=dry.wav --out=wet.wav --rate=22050")
      run_line "$tmp/sandbox" "$first" offline || fail "$first: $(cat "$tmp/out.txt")"
      [ "$(soxi -r "$tmp/sandbox/wet.wav")" = 44100 ] || fail "--rate: the output is not at the input's rate"
      ;;
    "./run.sh --font=866 -tlyrics.txt")
      run_line "$tmp/sandbox" "$first" live || fail "$first: $(cat "$tmp/out.txt")"
      ;;
    "./run.sh --in=silence.wav --out=song.wav -msong.mid --screen=none")
      rm -f "$HOME/.zul33/zul33.cfg"   # the shipped mixer
      run_line "$tmp/sandbox" "$first" offline || fail "$first: $(cat "$tmp/out.txt")"
      run_line "$tmp/sandbox" "$(sed -n 2p <<<"$block")" offline || fail "sox stats: $(cat "$tmp/out.txt")"
      rms=$(awk '/^RMS lev dB/ { print $4 }' "$tmp/out.txt")
      awk -v r="$rms" 'BEGIN { exit !(r > -47 && r < -41) }' || fail "the song's level is $rms dBFS RMS, not about -44"
      ;;
    *) fail "an example the test does not know: \"$first\" (add it to tests/docs/readme_examples.sh)"; return ;;
  esac
  ran=$((ran + 1))
  [ -n "${README_EXAMPLES_VERBOSE:-}" ] && echo "ok: $first"
}

# The indented blocks of the README, one after another.
block="" first=""
while IFS= read -r l || [ -n "$l" ]; do
  if [[ "$l" == "    "* ]]; then
    l=${l#    }
    [ -z "$block" ] && first=$l
    block+="${block:+$'\n'}$l"
  elif [ -n "$block" ] && [ -n "$l" ]; then
    handle_block "$first" "$block"
    block=""
  fi
done < "$src/README.md"
[ -n "$block" ] && handle_block "$first" "$block"

# The man pages read as man pages.
for page in zul33 zulconv fmbank; do
  MANWIDTH=80 man -l "$tmp/prefix/share/man/man1/$page.1" > "$tmp/man.txt" 2>"$tmp/man.err" || fail "man -l $page.1"
  [ -s "$tmp/man.err" ] && fail "man -l $page.1 warns: $(cat "$tmp/man.err")"
  grep -q "^NAME" "$tmp/man.txt" || fail "man $page: no NAME"
done
grep -q "F1 to F12" <(MANWIDTH=80 man -l "$tmp/prefix/share/man/man1/zul33.1") || fail "man zul33: no key table"

echo "README examples: $ran blocks run or checked, $skipped passed over, $failures failed"
[ "$failures" -eq 0 ]
