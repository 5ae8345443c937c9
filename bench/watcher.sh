#!/usr/bin/env bash
# The vault change watcher beside `inotifywait -m -r` on a tree of 20,000 folders: start-up (arming
# every folder) and latency from a write to the notice, our debounced "vault-changed" event included.
#   bench/watcher.sh [BUILD_DIR] [FOLDERS]
set -euo pipefail
build_dir=${1:-${LUMARET_BUILD_DIR:-build/release}}
folders=${2:-20000}
bin="$build_dir/watcher_bench"
if [ ! -x "$bin" ]; then
  echo "watcher_bench not built in $build_dir" >&2
  exit 1
fi
if ! command -v inotifywait >/dev/null; then
  echo "inotifywait not found (Debian package inotify-tools)" >&2
  exit 1
fi
limit=$(cat /proc/sys/fs/inotify/max_user_watches)
if [ "$limit" -lt $((folders * 2 + 100)) ]; then
  echo "fs.inotify.max_user_watches is $limit; both watchers together need about $((folders * 2))" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
"$bin" make-tree "$work/vault" "$folders"
"$bin" run "$work/vault" 40
