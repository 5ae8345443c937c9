#!/usr/bin/env bash
# The desktop window under Xvfb: lumaret starts with temporary XDG folders in its smoke mode
# (LUMARET_SMOKE=1), which reports what the page showed after get_app_version answered, runs two
# failing calls and a policy check through the page, saves a screenshot and asks the window to
# close, which the page's close flow must carry out.
set -euo pipefail
build_dir=$(realpath "${1:-${LUMARET_BUILD_DIR:-build/ci}}")
if grep -q '^LUMARET_BUILD_GTK:BOOL=OFF' "$build_dir/CMakeCache.txt" 2>/dev/null; then
  echo "skipped: $build_dir was configured without the desktop host (LUMARET_BUILD_GTK=OFF)"
  exit 0
fi
bin="$build_dir/lumaret"
if [ ! -x "$bin" ]; then
  echo "lumaret is not built in $build_dir" >&2
  exit 1
fi

home=$(mktemp -d)
# The web view's helper processes can outlive the window for a moment and still write into the
# temporary folders, so the removal is tried again until they are gone.
trap 'for try in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$home" 2>/dev/null && break; sleep 1; done' EXIT
export MESA_SHADER_CACHE_DISABLE=true
mkdir -m 700 "$home/runtime"
shot="$build_dir/xvfb-smoke.png"
rm -f "$shot"

set +e
output=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
  LUMARET_SMOKE=1 LUMARET_SMOKE_SCREENSHOT="$shot" \
  timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24" "$bin" 2>"$home/stderr")
status=$?
set -e
echo "$output"

fail() {
  echo "FAILED: $1" >&2
  sed 's/^/  stderr: /' "$home/stderr" >&2
  exit 1
}
[ "$status" -eq 0 ] || fail "lumaret exited with $status"
grep -qx 'lumaret-smoke: title=Lumaret 1.0.1' <<<"$output" || fail "the page did not report the version"
grep -qF '"unknown":"Command no_such_command not found"' <<<"$output" || fail "unknown command text"
grep -qF '"refused":"Command plugin:window|close not allowed by ACL"' <<<"$output" || fail "refused built-in text"
grep -qF '"inline":"blocked"' <<<"$output" || fail "an inline script ran despite the policy"
grep -qF '"origin":"lumaret://localhost"' <<<"$output" || fail "navigation left the application's origin"
grep -qx "lumaret-smoke: screenshot=$shot" <<<"$output" || fail "no screenshot"
[ -s "$shot" ] || fail "empty screenshot"
grep -qx 'lumaret-smoke: close requested' <<<"$output" || fail "no close request"
[ -d "$home/data/com.lumaret.notes/webview" ] || fail "the web view keeps no data under the data folder"

# Without a display the window shell cannot be built: a start-up failure, exit code 101.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_RUNTIME_DIR="$home/runtime" "$bin" 2>"$home/stderr" >/dev/null
status=$?
set -e
[ "$status" -eq 101 ] || fail "without a display lumaret exited with $status, not 101"
grep -q '^error while running Lumaret' "$home/stderr" || fail "no start-up failure message without a display"
echo "xvfb smoke passed; screenshot: $shot"
