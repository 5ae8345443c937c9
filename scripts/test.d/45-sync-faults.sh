#!/usr/bin/env bash
# The short form of the synchronisation soak (tests/sync_faults/soak.mjs): two lumaret-serve
# devices on one Apache folder, every fault kind at least once, plain and end-to-end encrypted, and
# the self-test that shows the nothing-lost check can fail. scripts/sync-soak runs the long form.
set -euo pipefail
build_dir=$(realpath "${1:-${LUMARET_BUILD_DIR:-build/ci}}")
cd "$(dirname "$0")/../.."
if [ ! -d e2e/node_modules ]; then
  echo "e2e/node_modules is missing: run scripts/setup" >&2
  exit 1
fi
export LUMARET_BUILD_DIR="$build_dir"
soak=tests/sync_faults/soak.mjs
node "$soak" --seed 2312 --devices 2 --rounds 15
node "$soak" --seed 2313 --devices 2 --rounds 15 --e2e
node "$soak" --seed 2314 --devices 2 --self-test
node "$soak" --seed 2315 --devices 2 --self-test --e2e
