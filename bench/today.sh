#!/usr/bin/env bash
# The Today tab on a 20,000-note vault (one note in 50 with tasks) in Debian's Chromium against
# lumaret-serve: the time from opening the tab to the full list beside cmark-gfm reading the same
# files, the two counts of open tasks (which must agree), and the main-thread tasks of 50 ms or
# more meanwhile (there must be none).
#
#   bench/today.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/ci}")
command -v cmark-gfm >/dev/null || { echo "today.sh: cmark-gfm is missing (scripts/setup installs it)"; exit 1; }
cd e2e
LUMARET_BUILD_DIR="$build_dir" node bench/today.mjs
