#!/usr/bin/env bash
# The WebDAV listing beside its peers: the walk of 10,000 files in 200 folders on a real Apache with
# mod_dav beside `rclone lsf -R` of the same folder, and the parse of one 50,000-entry multistatus
# document beside `xmllint --stream --noout` (time, and this process's peak memory).
#
#   bench/webdav.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/release}")
bench="$build_dir/webdav_bench"
[ -x "$bench" ] || { echo "webdav.sh: $bench is missing (build the release preset first)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lumaret-webdav-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
field() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

"$bench" tree 10000 200 >"$work/tree.txt"
"$bench" parse 50000 "$work/listing.xml" >"$work/parse.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
printf '%-24s %10s %10s %8s\n' "walk (best of 3)" list_ms rclone_ms ratio
printf '%-24s %10s %10s %8s\n' "$(field files "$work/tree.txt") files, 200 folders" \
  "$(field list_ms "$work/tree.txt")" "$(field rclone_ms "$work/tree.txt")" \
  "$(ratio "$(field list_ms "$work/tree.txt")" "$(field rclone_ms "$work/tree.txt")")"
echo "           rclone listed $(field peer_files "$work/tree.txt") files"
printf '%-24s %10s %10s %8s %12s\n' "parse (best of 3)" parse_ms xmllint_ms ratio peak_rss_kib
printf '%-24s %10s %10s %8s %12s\n' "$(field entries "$work/parse.txt") entries" \
  "$(field parse_ms "$work/parse.txt")" "$(field xmllint_ms "$work/parse.txt")" \
  "$(ratio "$(field parse_ms "$work/parse.txt")" "$(field xmllint_ms "$work/parse.txt")")" \
  "$(field peak_rss_kib "$work/parse.txt")"
echo "           document: $(field bytes "$work/parse.txt") bytes"
