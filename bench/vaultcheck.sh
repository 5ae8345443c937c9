#!/usr/bin/env bash
# The vault check on a generated 10,000-note vault in Debian's Chromium against lumaret-serve,
# beside rg extracting the same link targets from the same files, and the longest main-thread task.
#
#   bench/vaultcheck.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/ci}")
command -v rg >/dev/null || { echo "vaultcheck.sh: rg is missing (scripts/setup installs it)"; exit 1; }
cd e2e
LUMARET_BUILD_DIR="$build_dir" node bench/vaultcheck.mjs
