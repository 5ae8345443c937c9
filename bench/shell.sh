#!/usr/bin/env bash
# The window shell: embedded-file lookups, and command round trips through lumaret-serve
# (p50/p99 over 1,000 calls), each beside its peer.
#   bench/shell.sh [BUILD_DIR]
set -euo pipefail
build_dir=${1:-${LUMARET_BUILD_DIR:-build/release}}
bench="$build_dir/shell_bench"
serve="$build_dir/lumaret-serve"
for bin in "$bench" "$serve"; do
  if [ ! -x "$bin" ]; then
    echo "$(basename "$bin") not built in $build_dir" >&2
    exit 1
  fi
done

home=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache"

"$bench" lookup
echo

mkfifo "$home/ready"
"$serve" --port 0 >"$home/ready" &
pid=$!
read -r line <"$home/ready"
if [[ ! "$line" =~ ^lumaret-serve:\ http://127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]+)$ ]]; then
  echo "unexpected ready line: $line" >&2
  exit 1
fi
"$bench" invoke "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" 1000
