#!/usr/bin/env bash
# The AI context preview beside ripgrep: generates a vault of 50,000 notes in a temporary folder and
# prints the median time of `preview_ai_context`'s work and of `rg -j1 -i -c` counting the question's
# terms in the same notes, their ratio (goal: within 4) and the peak memory of both.
#
#   bench/ai.sh [BUILD_DIR] [NOTES] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/release}")
notes="${2:-50000}"
runs="${3:-5}"
bench="$build_dir/ai_bench"
[ -x "$bench" ] || { echo "ai.sh: $bench is missing (build the release preset first)"; exit 1; }
command -v rg >/dev/null || { echo "ai.sh: ripgrep (rg) is needed as the peer program"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumaret-ai-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"

"$bench" generate "$work/vault" "$notes"
echo "vault: $notes notes, $(du -sh --apparent-size "$work/vault" | cut -f1); $(rg --version | sed -n 1p)"
question="What is the project budget for the garden review?"
"$bench" compare "$work/vault" "$question" "$runs"
# ripgrep's own peak memory, with the same terms as the preview uses.
terms=(-e budget -e for -e garden -e is -e project -e review -e the -e what)
/usr/bin/time -f "rg peak: %M KiB" rg --no-config --no-ignore -j1 -i -c --fixed-strings --iglob '*.md' \
  "${terms[@]}" "$work/vault" >/dev/null
