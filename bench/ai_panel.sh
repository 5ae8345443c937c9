#!/usr/bin/env bash
# The AI panel's review-to-answer with a 100,000-character answer in Debian's Chromium against
# lumaret-serve, beside curl posting the same request body to the same loopback test server, with
# the ratio and the longest main-thread task printed in one run.
#
#   bench/ai_panel.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/release}")
command -v curl >/dev/null || { echo "ai_panel.sh: curl is needed"; exit 1; }
cd e2e
LUMARET_BUILD_DIR="$build_dir" AI_BENCH_RUNS="${2:-5}" node bench/ai.mjs
