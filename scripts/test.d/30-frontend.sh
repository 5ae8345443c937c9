#!/usr/bin/env bash
# The front-end's logic (Vitest). Needs frontend/node_modules, which scripts/setup installs.
set -euo pipefail
cd "$(dirname "$0")/../../frontend"
if [ ! -d node_modules ]; then
  echo "frontend/node_modules is missing: run scripts/setup" >&2
  exit 1
fi
npm test --silent -- --run
