#!/usr/bin/env bash
# Backups beside their peers on one generated vault of 50,000 notes, in one run:
#   create_backup   beside `restic backup` of the same folder into a fresh repository (init untimed)
#   verify_backup   beside `sha256sum` over the same backed-up files
#   vault_inventory beside `find -type f`
# plus the time the gate is held against the whole backup, the restore time and peak memory.
#   bench/backup.sh [BUILD_DIR]
set -euo pipefail
build_dir=${1:-${LUMARET_BUILD_DIR:-build/release}}
bench="$build_dir/backup_bench"
[ -x "$bench" ] || { echo "missing $bench (build the release preset first)" >&2; exit 1; }
command -v restic >/dev/null || { echo "restic is missing (scripts/setup installs it)" >&2; exit 1; }
notes=${BACKUP_BENCH_NOTES:-50000}

# Everything on one file system: the vault, our storage, restic's repository and cache.
work=$(mktemp -d "${TMPDIR:-/tmp}/lumaret-bench-backup-XXXXXX")
trap 'rm -rf "$work"' EXIT
vault="$work/vault"
data="$work/data"
"$bench" --generate "$vault" "$notes"

peak_kib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
  else
    echo "n/a"
  fi
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
field() { sed -E "s/.*$1 ([^ ]+).*/\1/" <<<"$2"; }

find "$vault" -type f -exec cat {} + >/dev/null  # warm the caches for everybody

created=$("$bench" create "$vault" "$data")
create_ms=$(field create_ms "$created")
gate_ms=$(field gate_ms "$created")
id=$(field id "$created")
create_peak=$(peak_kib "$bench" create "$vault" "$data")

export RESTIC_PASSWORD=lumaret-bench RESTIC_CACHE_DIR="$work/restic-cache"
restic init --repo "$work/restic" -q >/dev/null
start=$(now_ms)
restic backup --repo "$work/restic" -q "$vault" >/dev/null
restic_ms=$(( $(now_ms) - start ))

verified=$("$bench" verify "$vault" "$data" "$id")
verify_ms=$(field verify_ms "$verified")
verify_peak=$(peak_kib "$bench" verify "$vault" "$data" "$id")
files_dir=$(find "$data/backups" -mindepth 2 -maxdepth 2 -name "$id")/files
start=$(now_ms)
find "$files_dir" -type f -print0 | xargs -0 sha256sum >/dev/null
sha_ms=$(( $(now_ms) - start ))

mkdir -p "$work/restores"
restored=$("$bench" restore "$vault" "$data" "$id" "$work/restores")
restore_ms=$(field restore_ms "$restored")

listed=$("$bench" inventory "$vault")
inventory_ms=$(field inventory_ms "$listed")
start=$(now_ms)
find "$vault" -type f >/dev/null
find_ms=$(( $(now_ms) - start ))

printf '%-34s %10s %16s\n' "operation ($notes notes)" "ms" "peak RSS KiB"
printf '%-34s %10s %16s\n' "create_backup" "$create_ms" "$create_peak"
printf '%-34s %10s\n' "  of which the gate is held" "$gate_ms"
printf '%-34s %10s\n' "restic backup (fresh repository)" "$restic_ms"
printf '%-34s %10s %16s\n' "verify_backup" "$verify_ms" "$verify_peak"
printf '%-34s %10s\n' "sha256sum over the same files" "$sha_ms"
printf '%-34s %10s\n' "restore_backup_into" "$restore_ms"
printf '%-34s %10s\n' "vault_inventory" "$inventory_ms"
printf '%-34s %10s\n' "find -type f" "$find_ms"
awk -v c="$create_ms" -v r="$restic_ms" -v v="$verify_ms" -v s="$sha_ms" -v g="$gate_ms" \
    -v i="$inventory_ms" -v f="$find_ms" 'BEGIN {
  if (r > 0) printf "ratio create_backup / restic backup: %.2f (goal <= 0.5)\n", c / r
  if (s > 0) printf "ratio verify_backup / sha256sum:    %.2f (goal <= 1.5)\n", v / s
  if (c > 0) printf "share of the backup under the gate: %.2f\n", g / c
  if (f > 0) printf "ratio vault_inventory / find:       %.2f\n", i / f
}'
