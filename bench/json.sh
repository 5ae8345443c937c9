#!/usr/bin/env bash
# JSON reader and writer throughput beside nlohmann-json (header-only, nlohmann-json3-dev).
set -euo pipefail
build_dir=${1:-build/release}
if [ ! -x "$build_dir/json_bench" ]; then
  echo "json_bench is not built in $build_dir (is nlohmann-json3-dev installed?)"
  exit 1
fi
"$build_dir/json_bench"
