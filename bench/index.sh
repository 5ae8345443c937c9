#!/usr/bin/env bash
# The note index beside `cat`: for vaults of 10,000 and 50,000 generated notes, the time to read
# every note once with cat, the cold scan, the rescan (same process) and the scan after a restart
# (a new process that has only the disk cache). Goals: a cold scan within 2x of cat, a rescan of
# 50,000 notes under 100 ms.
#
#   bench/index.sh [BUILD_DIR] [SIZES...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/release}")
shift || true
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(10000 50000)
bench="$build_dir/index_bench"
[ -x "$bench" ] || { echo "index.sh: $bench is missing (build the release preset first)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumaret-index-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Nothing here may touch the real user folders: the cache and the protection key land in $work.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"

now_ns() { date +%s%N; }
best_of_three() {
  local best=""
  for _ in 1 2 3; do
    local start end ms
    start=$(now_ns)
    "$@"
    end=$(now_ns)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
cat_all() { find "$1" -name '*.md' -type f -print0 | xargs -0 cat >/dev/null; }
field() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

status=0
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors; files read from the page cache"
printf '%-8s %10s %12s %8s %12s %14s %14s %10s\n' notes cat_ms cold_scan_ms ratio rescan_ms restart_ms restart_rescan peak_mib
for n in "${sizes[@]}"; do
  vault="$work/vault-$n"
  cache="$XDG_CACHE_HOME/com.lumaret.notes"
  "$bench" generate "$vault" "$n"
  bytes=$(find "$vault" -name '*.md' -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  cat_all "$vault"  # both sides read from the page cache
  cat_ms=$(best_of_three cat_all "$vault")

  rm -rf "$cache"
  "$bench" scan "$vault" "$cache" >"$work/cold.txt"
  "$bench" scan "$vault" "$cache" >"$work/restart.txt"

  cold=$(field cold_scan_ms "$work/cold.txt")
  rescan=$(field rescan_ms_median "$work/cold.txt")
  restart=$(field restart_scan_ms "$work/restart.txt")
  restart_rescan=$(field rescan_ms_median "$work/restart.txt")
  peak=$(sort -n <(field peak_rss_mib "$work/cold.txt") <(field peak_rss_mib "$work/restart.txt") | tail -1)
  ratio=$(awk -v a="$cold" -v b="$cat_ms" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')
  printf '%-8s %10s %12s %8s %12s %14s %14s %10s\n' "$n" "$cat_ms" "$cold" "$ratio" "$rescan" "$restart" \
    "$restart_rescan" "$peak"
  echo "         notes average $((bytes / n)) bytes;" \
    "restart reused $(field restart_scan_reused "$work/restart.txt") of $(field notes "$work/restart.txt");" \
    "reply $(field reply_bytes "$work/cold.txt") bytes encoded in $(field reply_encode_ms "$work/cold.txt") ms"

  if awk -v r="$ratio" 'BEGIN { exit !(r > 2.0) }'; then
    echo "         goal missed: cold scan above 2x cat"
    status=1
  fi
  if [ "$n" -ge 50000 ] && awk -v r="$rescan" 'BEGIN { exit !(r >= 100) }'; then
    echo "         goal missed: rescan of $n notes not under 100 ms"
    status=1
  fi
  rm -rf "$vault"
done
exit $status
