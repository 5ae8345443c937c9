#!/usr/bin/env bash
# The synchronisation's file scan beside `sha256sum` of the same files (10,000 notes and 200 images
# of 1 MiB, both read from the page cache): the cold scan (no stored stamps) and the warm scan (the
# stamps of the cold scan, so unchanged images are not read again where the file system keeps
# birth times). Then the time the sync state adds to a note write: every write loads the state to
# see whether the note had been deleted, here a state of 10,000 file records.
#
#   bench/sync.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/release}")
bench="$build_dir/sync_bench"
[ -x "$bench" ] || { echo "sync.sh: $bench is missing (build the release preset first)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumaret-sync-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"

now_ns() { date +%s%N; }
field() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

vault="$work/vault"
"$bench" generate "$vault" 10000 200
sha_all() { find "$vault" -type f -print0 | xargs -0 sha256sum >/dev/null; }
sha_all  # both sides read from the page cache
best=""
for _ in 1 2 3; do
  start=$(now_ns); sha_all; end=$(now_ns)
  ms=$(( (end - start) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done

"$bench" scan "$vault" >"$work/scan.txt"
cold=$(field cold_scan_ms "$work/scan.txt")
warm=$(field warm_scan_ms "$work/scan.txt")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
printf '%-10s %12s %12s %8s %12s %8s\n' files sha256sum_ms cold_scan_ms ratio warm_scan_ms ratio
printf '%-10s %12s %12s %8s %12s %8s\n' "$(field files "$work/scan.txt")" "$best" "$cold" "$(ratio "$cold" "$best")" \
  "$warm" "$(ratio "$warm" "$best")"
echo "           stamped after the warm scan: $(field stamped "$work/scan.txt") files;" \
  "reads: cold $(field cold_reads "$work/scan.txt"), warm $(field warm_reads "$work/scan.txt")" \
  "(the notes are read every time: 10,000 reads)"

"$bench" write "$work/write-vault" 10000 200 >"$work/write.txt"
with=$(field write_with_state_ms "$work/write.txt")
without=$(field write_without_state_ms "$work/write.txt")
printf '%-28s %10s %10s %10s\n' "write_note (median ms)" with_state without added
printf '%-28s %10s %10s %10s\n' "state of 10,000 records" "$with" "$without" \
  "$(awk -v a="$with" -v b="$without" 'BEGIN { printf "%.3f", a - b }')"
echo "           state file: $(field state_bytes "$work/write.txt") bytes"
