#!/usr/bin/env bash
# The canvas editor on a generated board of 1,000 cards and 1,500 arrows in Debian's Chromium
# against lumaret-serve: time to the complete board, frame intervals while panning, zooming and
# dragging beside 1,000 plain boxes moved by one transform, keystroke to paint beside a plain text
# area, and the main-thread tasks of 50 ms or more during the gestures (there must be none).
#
#   bench/canvas.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/ci}")
cd e2e
LUMARET_BUILD_DIR="$build_dir" node bench/canvas.mjs
