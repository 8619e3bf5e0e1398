#!/usr/bin/env bash
# Sets up, builds and starts zul33 in its working folder (~/.zul33 unless
# ZUL33_HOME says otherwise), which holds FM.DAT and zul33.cfg. An existing
# configuration there is never overwritten. Arguments go to zul33; the files
# they name are taken relative to the folder run.sh was started in.
# ZUL33_BUILD=DIR runs the zul33 already built in DIR without building.
#   ./run.sh --install [PREFIX]   builds and installs zul33, zulconv, fmbank,
#                                 their man pages and the shipped data into
#                                 PREFIX (default /usr/local; DESTDIR honoured)
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
start=$(pwd)

# Set-up and build are skipped while no file of the tree is newer than the
# stamp the last good build left (a quick check of the file times).
up_to_date() {
  local stamp=$top/build/release/.run.sh-stamp
  [ -x "$top/build/release/zul33" ] && [ -e "$stamp" ] &&
    [ -z "$(find "$top" \( -path "$top/build" -o -path "$top/.git" \) -prune -o -newer "$stamp" -print -quit)" ]
}
build_release() {
  up_to_date && return 0
  "$top/scripts/setup.sh" run
  echo "building zul33 (the first time takes about a minute)" >&2
  "$top/scripts/build.sh" release >/dev/null
  touch "$top/build/release/.run.sh-stamp"
}

if [ "${1:-}" = "--install" ]; then
  prefix=${2:-/usr/local}
  if [ -n "${ZUL33_BUILD:-}" ]; then build=$(cd "$ZUL33_BUILD" && pwd); else build_release; build=$top/build/release; fi
  as_root=()
  target=${DESTDIR:-}$prefix
  probe=$target
  while [ ! -e "$probe" ]; do probe=$(dirname "$probe"); done
  if [ ! -w "$probe" ] && [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then as_root=(sudo); fi
  "${as_root[@]}" env DESTDIR="${DESTDIR:-}" cmake --install "$build" --prefix "$prefix"
  exit 0
fi

if [ -n "${ZUL33_BUILD:-}" ]; then
  build=$(cd "$ZUL33_BUILD" && pwd)
else
  build_release
  build=$top/build/release
fi
home=${ZUL33_HOME:-$HOME/.zul33}
mkdir -p "$home"
[ -e "$home/FM.DAT" ] || cp "$build/data/FM.DAT" "$home/FM.DAT" 2>/dev/null || cp "$top/data/FM.DAT" "$home/FM.DAT"
[ -e "$home/zul33.cfg" ] || cp "$build/data/zul33.cfg" "$home/zul33.cfg"

# Machine options whose value names a host file, and the values of theirs
# that are words, not files. A new option that takes a file goes here.
file_options=" in out out-dac screen-dump keys midi-in midi-map web-token-file "
word_values=" auto none terminal jack "

# A relative name, from where the user stands; absolute host names and DOS
# names with a drive letter stay as they are.
absolute() {
  case "$1" in
    "" | /* | [A-Za-z]:*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$start" "$1" ;;
  esac
}

# The value of option $1, made absolute unless it is one of the words.
option_value() {
  case "$1:$2" in
    mount:?:*) printf '%s' "${2:0:2}$(absolute "${2:2}")" ;;
    *) if [[ "$word_values" == *" $2 "* ]]; then printf '%s' "$2"; else absolute "$2"; fi ;;
  esac
}

# The program's own -t and -m take DOS names: the host path on drive C:,
# whose root is the host's, so that the screen shows the bare file name.
dos_absolute() {
  local path
  path=$(absolute "$1")
  case "$path" in
    /*) path=${path//\//\\}; printf 'C:%s' "$path" ;;
    *) printf '%s' "$path" ;;
  esac
}

args=()
while [ $# -gt 0 ]; do
  arg=$1
  shift
  name=${arg#--}
  name=${name%%=*}
  if [ "${arg:0:2}" = "--" ] && [[ "$file_options mount " == *" $name "* ]]; then
    if [[ "$arg" == *=* ]]; then
      args+=("--$name=$(option_value "$name" "${arg#*=}")")
    else
      # "--in FILE": the value is the next argument unless that is an option.
      args+=("$arg")
      if [ $# -gt 0 ] && [ "${1:0:1}" != "-" ]; then
        args+=("$(option_value "$name" "$1")")
        shift
      fi
    fi
    continue
  fi
  case "$arg" in
    -t?* | -m?*) args+=("${arg:0:2}$(dos_absolute "${arg:2}")") ;;
    *) args+=("$arg") ;;
  esac
done
cd "$home"
for arg in "${args[@]+"${args[@]}"}"; do
  if [ "$arg" = "--help" ]; then
    "$build/zul33" "${args[@]}"
    cat <<'HELP'

run.sh starts it in ~/.zul33 (ZUL33_HOME), set up from the shipped files, and
takes the files named on the command line from where it was started.
  ./run.sh --install [PREFIX]  build and install into PREFIX (/usr/local)
HELP
    exit 0
  fi
done
exec "$build/zul33" "${args[@]+"${args[@]}"}"
