#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" sanitize
cd "$top/build/sanitize"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --output-on-failure -j "$jobs"
