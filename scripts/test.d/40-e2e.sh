#!/usr/bin/env bash
# End-to-end tests: Playwright (playwright-core) drives Debian's Chromium against lumaret-serve.
# The tests start lumaret-serve themselves from the build folder, with temporary XDG folders.
set -euo pipefail
build_dir=$(realpath "${1:-${LUMARET_BUILD_DIR:-build/ci}}")
cd "$(dirname "$0")/../.."
if grep -q '^LUMARET_BUILD_FRONTEND:BOOL=OFF' "$build_dir/CMakeCache.txt" 2>/dev/null; then
  echo "skipped: $build_dir embeds the placeholder page (LUMARET_BUILD_FRONTEND=OFF)"
  exit 0
fi
if [ ! -d e2e/node_modules ]; then
  echo "e2e/node_modules is missing: run scripts/setup" >&2
  exit 1
fi
cd e2e
LUMARET_BUILD_DIR="$build_dir" npm test --silent
