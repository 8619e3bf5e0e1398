#!/usr/bin/env bash
# Sets up, builds and starts zul33 in its working folder (~/.zul33 unless
# ZUL33_HOME says otherwise), which holds FM.DAT and zul33.cfg. An existing
# configuration there is never overwritten. Arguments go to zul33.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" release >/dev/null
home=${ZUL33_HOME:-$HOME/.zul33}
mkdir -p "$home"
[ -e "$home/FM.DAT" ] || cp "$top/build/release/data/FM.DAT" "$home/FM.DAT" 2>/dev/null || cp "$top/data/FM.DAT" "$home/FM.DAT"
[ -e "$home/zul33.cfg" ] || cp "$top/build/release/data/zul33.cfg" "$home/zul33.cfg"
cd "$home"
exec "$top/build/release/zul33" "$@"
