#!/usr/bin/env bash
# Sets up, builds and starts zul33 in its working folder (~/.zul33 unless
# ZUL33_HOME says otherwise), which holds FM.DAT and zul33.cfg. An existing
# configuration there is never overwritten. Arguments go to zul33; the files
# they name are taken relative to the folder run.sh was started in.
# ZUL33_BUILD=DIR runs the zul33 already built in DIR without building.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
start=$(pwd)
if [ -n "${ZUL33_BUILD:-}" ]; then
  build=$(cd "$ZUL33_BUILD" && pwd)
else
  "$top/scripts/setup.sh" run
  echo "building zul33 (the first time takes about a minute)"
  "$top/scripts/build.sh" release >/dev/null
  build=$top/build/release
fi
home=${ZUL33_HOME:-$HOME/.zul33}
mkdir -p "$home"
[ -e "$home/FM.DAT" ] || cp "$build/data/FM.DAT" "$home/FM.DAT" 2>/dev/null || cp "$top/data/FM.DAT" "$home/FM.DAT"
[ -e "$home/zul33.cfg" ] || cp "$build/data/zul33.cfg" "$home/zul33.cfg"

# A relative name, from where the user stands; absolute host names and DOS
# names with a drive letter stay as they are.
absolute() {
  case "$1" in
    "" | /* | [A-Za-z]:*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$start" "$1" ;;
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
  case "$arg" in
    --in=* | --out=* | --out-dac=* | --screen-dump=*) args+=("${arg%%=*}=$(absolute "${arg#*=}")") ;;
    --keys=auto | --keys=none | --keys=terminal) args+=("$arg") ;;
    --keys=*) args+=("--keys=$(absolute "${arg#*=}")") ;;
    --mount=?:*) args+=("${arg:0:10}$(absolute "${arg:10}")") ;;
    --in | --out | --out-dac | --screen-dump | --keys | --mount)
      # "--in FILE": the value is the next argument unless that is an option.
      args+=("$arg")
      if [ $# -gt 0 ] && [ "${1:0:1}" != "-" ]; then
        case "$arg:$1" in
          --keys:auto | --keys:none | --keys:terminal) args+=("$1") ;;
          --mount:?:*) args+=("${1:0:2}$(absolute "${1:2}")") ;;
          *) args+=("$(absolute "$1")") ;;
        esac
        shift
      fi
      ;;
    -t?* | -m?*) args+=("${arg:0:2}$(dos_absolute "${arg:2}")") ;;
    *) args+=("$arg") ;;
  esac
done
cd "$home"
exec "$build/zul33" "${args[@]+"${args[@]}"}"
