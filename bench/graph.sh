#!/usr/bin/env bash
# The graph view in Debian's Chromium against lumaret-serve: frame intervals while panning the
# graph of a 20,000-note vault beside a bare canvas drawing as many points and segments per frame,
# and the time to settle and the edge crossings of generated 180- and 720-node graphs beside
# Graphviz neato on the same graphs.
#
#   bench/graph.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/ci}")
command -v neato >/dev/null || { echo "graph.sh: neato is missing (scripts/setup installs graphviz)"; exit 1; }
cd e2e
LUMARET_BUILD_DIR="$build_dir" node bench/graph.mjs
