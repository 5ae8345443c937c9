#!/usr/bin/env bash
# Command dispatch round trips (p50/p99 per call) beside the bare thread hand-off they are built on.
#   bench/dispatch.sh [BUILD_DIR]
set -euo pipefail
build_dir=${1:-${LUMARET_BUILD_DIR:-build/release}}
bin="$build_dir/dispatch_bench"
if [ ! -x "$bin" ]; then
  echo "dispatch_bench not built in $build_dir" >&2
  exit 1
fi
# Commands that really run keep to a throw-away home.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache"

out=$("$bin" --benchmark_min_time=0.5 --benchmark_format=json 2>/dev/null)
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.loads(sys.argv[1])["benchmarks"]}
peer = runs.get("BM_Peer_BareThreadHandoff")
print(f"{'benchmark':42} {'p50 us':>9} {'p99 us':>9} {'p50 vs peer':>12}")
for name, b in runs.items():
    ratio = f"{b['p50_us'] / peer['p50_us']:.2f}x" if peer and peer["p50_us"] else "-"
    print(f"{name:42} {b['p50_us']:9.2f} {b['p99_us']:9.2f} {ratio:>12}")
PY
