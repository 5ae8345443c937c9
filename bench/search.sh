#!/usr/bin/env bash
# Vault search beside ripgrep: generates a vault of 50,000 notes in a temporary folder and prints,
# for a literal, a case-insensitive and a regular-expression query, the median time of the search
# (with its JSON reply) and of `rg` counting the matches of the same files, and their ratio
# (search / rg; the goal is at most 1.0 for each).
#
#   bench/search.sh [BUILD_DIR] [NOTES] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/release}")
notes="${2:-50000}"
runs="${3:-7}"
bench="$build_dir/search_bench"
[ -x "$bench" ] || { echo "search.sh: $bench is missing (build the release preset first)"; exit 1; }
command -v rg >/dev/null || { echo "search.sh: ripgrep (rg) is needed as the peer program"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumaret-search-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Nothing here may touch the real user folders.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"

"$bench" generate "$work/vault" "$notes"
echo "vault: $notes notes, $(du -sh --apparent-size "$work/vault" | cut -f1); $(nproc) processors; $(rg --version | head -1)"
"$bench" compare "$work/vault" "$runs"
