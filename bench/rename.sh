#!/usr/bin/env bash
# Renaming a much-linked note beside ripgrep: generates a vault of 10,000 notes with several wiki
# links each in a temporary folder, then prints the median times of a `rename_entry` preview, of its
# apply (link rewrites with history versions, the history and the note moved) and of `rg -l` listing
# the same linking notes.
#
#   bench/rename.sh [BUILD_DIR] [NOTES] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/release}")
notes="${2:-10000}"
runs="${3:-5}"
bench="$build_dir/rename_bench"
[ -x "$bench" ] || { echo "rename.sh: $bench is missing (build the release preset first)"; exit 1; }
command -v rg >/dev/null || { echo "rename.sh: ripgrep (rg) is needed as the peer program"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumaret-rename-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Nothing here may touch the real user folders.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"

"$bench" generate "$work/vault" "$notes"
echo "vault: $notes notes, $(du -sh --apparent-size "$work/vault" | cut -f1) on $(df -T "$work" | awk 'NR==2 {print $2}'); $(nproc) processors; $(rg --version 2>/dev/null | sed -n 1p)"
"$bench" compare "$work/vault" "$runs"
