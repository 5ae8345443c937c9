#!/usr/bin/env bash
# The vault tree listing beside `find -printf` over the same generated vault of 100,000 files in
# 5,000 folders: wall time (best of several warm runs) and peak memory of one run of each.
#   bench/tree.sh [BUILD_DIR]
set -euo pipefail
build_dir=${1:-${LUMARET_BUILD_DIR:-build/release}}
bench="$build_dir/tree_bench"
[ -x "$bench" ] || { echo "missing $bench (build the release preset first)" >&2; exit 1; }
runs=${TREE_BENCH_RUNS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/lumaret-bench-tree-XXXXXX")
trap 'rm -rf "$work"' EXIT
vault="$work/vault"
"$bench" --generate "$vault" 5000 20

# Peak memory of one process run; /usr/bin/time from the `time` package when it is there.
peak_kib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
  else
    echo "n/a"
  fi
}

# find prints each entry's relative path and modification time, which needs the same stat per entry
# that the listing makes.
find_best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local start end ms
    start=$(date +%s%N)
    find "$vault" -printf '%P\t%T@\n' >/dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

find "$vault" -printf '%P\t%T@\n' >/dev/null  # warm the caches for both
ours=$("$bench" "$vault" "$runs")
ours_best=$(sed -E 's/.*best ([0-9.]+) ms.*/\1/' <<<"$ours")
ours_peak=$(peak_kib "$bench" "$vault" 1)
find_best=$(find_best_ms)
find_peak=$(peak_kib find "$vault" -printf '%P\t%T@\n')

echo "$ours"
printf '%-28s %12s %16s\n' "program" "best ms" "peak RSS KiB"
printf '%-28s %12s %16s\n' "list_vault_tree (tree_bench)" "$ours_best" "$ours_peak"
printf '%-28s %12s %16s\n' "find -printf" "$find_best" "$find_peak"
awk -v a="$ours_best" -v b="$find_best" 'BEGIN { if (b > 0) printf "time ratio list_vault_tree / find: %.2f\n", a / b }'
