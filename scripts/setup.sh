#!/usr/bin/env bash
# Installs the Debian packages zul33 needs: `setup.sh run` what building and
# running it takes, `setup.sh` (or `setup.sh test`) the test tools as well,
# with the browser test's npm package in tests/web (from its lock file).
# Runs apt-get as root, or through sudo for a user; without either it says
# what to install and stops.
set -euo pipefail

run_packages=(
  build-essential cmake pkg-config git
  libsndfile1-dev libadplug-dev libasound2-dev libjack-jackd2-dev libsamplerate0-dev
  pipewire-jack libwebsockets-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  sox tmux jackd2 python3 clang libclang-rt-14-dev man-db
  pipewire pipewire-bin wireplumber dbus libpipewire-0.3-dev
  chromium
)
# Debian's node and npm, unless a node is already there.
command -v node >/dev/null && command -v npm >/dev/null || test_packages+=(nodejs npm)
case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: setup.sh [run|test]" >&2; exit 2 ;;
esac

top=$(cd "$(dirname "$0")/.." && pwd)
# The browser test drives chromium with playwright-core, pinned by the lock file.
install_npm_packages() {
  [ "${1:-test}" = test ] || return 0
  [ -f "$top/tests/web/node_modules/playwright-core/package.json" ] && return 0
  echo "Installing the browser test's npm packages into tests/web"
  # Without them only the browser tests are skipped (they say why), so a
  # registry that cannot be reached does not stop the build and the rest.
  if ! (cd "$top/tests/web" && npm ci --no-audit --no-fund --loglevel=error); then
    echo "setup.sh: the npm packages of tests/web could not be installed; the browser tests will be skipped" >&2
  fi
  return 0
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  install_npm_packages "${1:-test}"
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "zul33 needs these Debian packages, which are not installed:" >&2
    echo "  ${missing[*]}" >&2
    echo "Install them as root (this user is not root and has no sudo):" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_npm_packages "${1:-test}"
