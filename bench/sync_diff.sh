#!/usr/bin/env bash
# The conflict comparison's line diff of 1,000 × 1,000 and 2,000 × 2,000 changed lines in Debian's
# Chromium beside `diff --minimal` on the same files: times, ratio, the removed and added counts of
# both, and the longest main-thread task.
#
#   bench/sync_diff.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v diff >/dev/null || { echo "sync_diff.sh: diff is missing (scripts/setup installs diffutils)"; exit 1; }
cd e2e
node bench/sync-diff.mjs
