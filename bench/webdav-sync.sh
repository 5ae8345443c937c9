#!/usr/bin/env bash
# Whole WebDAV synchronisations beside rclone on a real Apache with mod_dav (FileETag Digest): a run
# with nothing to do over 10,000 notes in 200 folders (after two priming runs) beside `rclone check`
# of the same vault and remote, and the first upload of 2,000 notes into an empty remote folder
# beside `rclone copy`. rclone is a speed peer only: it sends no entity-tag preconditions.
#
#   bench/webdav-sync.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/release}")
bench="$build_dir/webdav_sync_bench"
[ -x "$bench" ] || { echo "webdav-sync.sh: $bench is missing (build the release preset first)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lumaret-webdav-sync-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
field() { awk -v k="$1" '$1 == k { $1 = ""; sub(/^ /, ""); print }' "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

"$bench" nochange 10000 200 >"$work/nochange.txt"
"$bench" upload 2000 200 >"$work/upload.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
printf '%-36s %10s %10s %8s\n' "(best of 3)" sync_ms rclone_ms ratio
printf '%-36s %10s %10s %8s\n' "no change, $(field files "$work/nochange.txt") notes: check" \
  "$(field sync_ms "$work/nochange.txt")" "$(field rclone_ms "$work/nochange.txt")" \
  "$(ratio "$(field sync_ms "$work/nochange.txt")" "$(field rclone_ms "$work/nochange.txt")")"
echo "    one run sent $(field requests "$work/nochange.txt") requests:$(field request_methods "$work/nochange.txt")"
echo "    phases began at (ms): $(field phases "$work/nochange.txt")"
printf '%-36s %10s %10s %8s\n' "first upload, $(field files "$work/upload.txt") notes: copy" \
  "$(field sync_ms "$work/upload.txt")" "$(field rclone_ms "$work/upload.txt")" \
  "$(ratio "$(field sync_ms "$work/upload.txt")" "$(field rclone_ms "$work/upload.txt")")"
echo "    one run sent $(field requests "$work/upload.txt") requests:$(field request_methods "$work/upload.txt")"
echo "    rclone copied $(field peer_files "$work/upload.txt") files"
