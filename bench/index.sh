#!/usr/bin/env bash
# The note index beside `cat`: for vaults of 10,000 and 50,000 generated notes (cache entries of
# about 1.3 KB each), the time to read every note once with cat, the cold scan, the rescan (same
# process) and two scans after a restart (new processes that have only the disk cache), with the
# number of shard files each of them rewrote (cold / restart / second restart / its rescans).
# Goals: a cold scan within 2x of cat, a rescan of 50,000 notes under 100 ms, a restart within a
# quarter of the cold scan at 10,000 notes and half of it at 50,000, and no shard rewritten by a
# scan of the unchanged vault.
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
printf '%-7s %7s %8s %6s %7s %9s %9s %9s %10s %10s %9s\n' notes cat_ms cold_ms ratio rescan restart_ms restart2 restart/ "shards w." reused peak_mib
printf '%-7s %7s %8s %6s %7s %9s %9s %9s %10s %10s %9s\n' "" "" "" "/cat" _ms "" _ms cold c/r/r2/rs "" ""
for n in "${sizes[@]}"; do
  vault="$work/vault-$n"
  cache="$XDG_CACHE_HOME/com.lumaret.notes"
  "$bench" generate "$vault" "$n"
  bytes=$(find "$vault" -name '*.md' -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  cat_all "$vault"  # both sides read from the page cache
  cat_ms=$(best_of_three cat_all "$vault")

  # The cold scan twice from an empty cache (the better one counts), then two restarts: new
  # processes that find only the disk cache the cold scan left.
  rm -rf "$cache"
  "$bench" scan "$vault" "$cache" >"$work/cold.txt"
  rm -rf "$cache"
  "$bench" scan "$vault" "$cache" >"$work/cold2.txt"
  if awk -v a="$(field first_scan_ms "$work/cold2.txt")" -v b="$(field first_scan_ms "$work/cold.txt")" \
    'BEGIN { exit !(a < b) }'; then
    mv "$work/cold2.txt" "$work/cold.txt"
  fi
  "$bench" scan "$vault" "$cache" >"$work/restart.txt"
  "$bench" scan "$vault" "$cache" >"$work/restart2.txt"

  cold=$(field first_scan_ms "$work/cold.txt")
  rescan=$(field rescan_ms_median "$work/cold.txt")
  restart=$(field first_scan_ms "$work/restart.txt")
  restart2=$(field first_scan_ms "$work/restart2.txt")
  written="$(field first_scan_shards_written "$work/cold.txt")/$(field first_scan_shards_written "$work/restart.txt")"
  written="$written/$(field first_scan_shards_written "$work/restart2.txt")/$(field rescan_shards_written "$work/restart2.txt")"
  peak=$(sort -n <(field peak_rss_mib "$work/cold.txt") <(field peak_rss_mib "$work/restart.txt") | tail -1)
  ratio=$(awk -v a="$cold" -v b="$cat_ms" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')
  restart_ratio=$(awk -v a="$restart" -v b="$cold" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')
  restart2_ratio=$(awk -v a="$restart2" -v b="$cold" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')
  reused="$(field first_scan_reused "$work/restart.txt")"
  printf '%-7s %7s %8s %6s %7s %9s %9s %9s %10s %10s %9s\n' "$n" "$cat_ms" "$cold" "$ratio" "$rescan" "$restart" \
    "$restart2" "$restart_ratio" "$written" "$reused" "$peak"
  echo "        notes average $((bytes / n)) bytes, cache entries $(field cache_entry_bytes "$work/cold.txt") bytes;" \
    "second restart at $restart2_ratio of the cold scan, reused $(field first_scan_reused "$work/restart2.txt");" \
    "reply $(field reply_bytes "$work/cold.txt") bytes encoded in $(field reply_encode_ms "$work/cold.txt") ms"

  if awk -v r="$ratio" 'BEGIN { exit !(r > 2.0) }'; then
    echo "        goal missed: cold scan above 2x cat"
    status=1
  fi
  if [ "$n" -ge 50000 ] && awk -v r="$rescan" 'BEGIN { exit !(r >= 100) }'; then
    echo "        goal missed: rescan of $n notes not under 100 ms"
    status=1
  fi
  # The scan after a restart: a quarter of the cold scan up to 10,000 notes, half of it beyond.
  limit=0.25
  [ "$n" -gt 10000 ] && limit=0.5
  for r in "$restart_ratio" "$restart2_ratio"; do
    if awk -v r="$r" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
      echo "        goal missed: a restart took $r of the cold scan (at most $limit)"
      status=1
    fi
  done
  # Nothing changed after the cold scan: the restarts and the rescans must rewrite no shard.
  if [ "${written#*/}" != "0/0/0" ]; then
    echo "        goal missed: a scan of the unchanged vault rewrote shards (cold/restart/restart2/rescans: $written)"
    status=1
  fi
  rm -rf "$vault"
done
exit $status
