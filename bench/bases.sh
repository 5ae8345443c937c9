#!/usr/bin/env bash
# The notes table on a 20,000-note vault in Debian's Chromium against lumaret-serve: keystroke to
# updated rows and header click to sorted rows, beside the same sort done at once with
# Array.prototype.sort and the same collator in the page (the floor; ratios printed), and the
# main-thread tasks of 50 ms or more meanwhile.
#
#   bench/bases.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/ci}")
cd e2e
LUMARET_BUILD_DIR="$build_dir" node bench/bases.mjs
