#!/usr/bin/env bash
# The main window's mode and the quick-capture shortcut under Xvfb, with temporary XDG folders.
#
# The X server runs no window manager, so tests/window/wm_part.py plays the manager's part: it sets
# the window's _NET_WM_STATE as a manager does once it has maximized the window or made it full
# screen, and sends WM_DELETE_WINDOW as a manager does when the user closes the window. Minimizing
# is an unmap, which is what an X client sees of it without a manager. lumaret runs in its smoke mode
# LUMARET_SMOKE=window, which reports on standard output its X window id, whether the shortcut was
# registered, the state GDK gives the window after every change, its keyboard focus and each
# "open-quick-capture" the page receives; the test asserts on those lines and on window-state.json.
set -euo pipefail
build_dir=$(realpath "${1:-${LUMARET_BUILD_DIR:-build/ci}}")
if grep -q '^LUMARET_BUILD_GTK:BOOL=OFF' "$build_dir/CMakeCache.txt" 2>/dev/null; then
  echo "skipped: $build_dir was configured without the desktop host (LUMARET_BUILD_GTK=OFF)"
  exit 0
fi
bin="$build_dir/lumaret"
wm_part="$(cd "$(dirname "$0")/../.." && pwd)/tests/window/wm_part.py"
[ -x "$bin" ] || { echo "lumaret is not built in $build_dir" >&2; exit 1; }
for tool in Xvfb xdotool xwininfo python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
declare -A pid_of=() home_of=()
xvfb_pid=""
cleanup() {
  local pid
  for pid in "${pid_of[@]}" $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pid_of[@]}" $xvfb_pid; do wait "$pid" 2>/dev/null || true; done
  # The web view's helper processes can outlive the window for a moment and still write into the
  # temporary folders, so the removal is tried again until they are gone.
  local try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 1
  done
  rm -rf "$work"
}
# Shader caches are of no use to a test's throw-away folders and are what the helpers write last.
export MESA_SHADER_CACHE_DISABLE=true
trap cleanup EXIT
trap 'exit 130' INT TERM

# Generous: section 3 starts six windows at once, which a busy machine may take a while to show.
POLL_SECONDS=90
MODE_SAVE_FAILED='Could not save Lumaret window mode'

fail() {
  echo "FAILED: $1" >&2
  local name
  for name in "${!home_of[@]}"; do
    sed "s/^/  $name stdout: /" "$work/$name.out" >&2
    sed "s/^/  $name stderr: /" "$work/$name.err" >&2
  done
  exit 1
}

# Polls until COMMAND succeeds; fails with WHAT after POLL_SECONDS.
poll() {
  local what=$1
  shift
  local deadline=$((SECONDS + POLL_SECONDS))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what"
    sleep 0.05
  done
}

# The X server, on a display number it picks itself.
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
poll "Xvfb did not start" test -s "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY

# start NAME [HOME]: lumaret with the XDG folders under $work/HOME (default: NAME), its output in
# $work/NAME.out and $work/NAME.err.
start() {
  local name=$1 home="$work/${2:-$1}"
  home_of[$name]=$home
  mkdir -p "$home"
  mkdir -p -m 700 "$home/runtime"
  : >"$work/$name.out"
  : >"$work/$name.err"
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" GDK_BACKEND=x11 LUMARET_SMOKE=window \
    "$bin" >>"$work/$name.out" 2>>"$work/$name.err" &
  pid_of[$name]=$!
}

state_file() { echo "${home_of[$1]:-$work/$1}/config/com.lumaret.notes/window-state.json"; }
lines() { wc -l <"$work/$1.out"; }
# has_line NAME TEXT [AFTER]: a smoke line TEXT among the lines after line AFTER. (grep reads to the
# end rather than -q, so that tail never dies of a closed pipe, which pipefail would count.)
has_line() { tail -n "+$((${3:-0} + 1))" "$work/$1.out" | grep -xF "lumaret-smoke: $2" >/dev/null; }
wait_line() { poll "$1 never reported \"$2\"" has_line "$@"; }
count_lines() { grep -cxF "lumaret-smoke: $2" "$work/$1.out" || true; }
window_of() { sed -n '/^lumaret-smoke: window=/{s/^lumaret-smoke: window=//p;q}' "$work/$1.out"; }
# The state once the window is shown: the first state line after it left "withdrawn".
shown_state() { sed -n '/withdrawn/d; /^lumaret-smoke: state=/{s/^lumaret-smoke: state=//p;q}' "$work/$1.out"; }
# Which file is there now: every save replaces the file, so a new inode or change time means a write.
written_as() { stat -c '%i %z' "$(state_file "$1")"; }
file_holds() { [ "$(cat "$(state_file "$1")" 2>/dev/null)" = "$2" ]; }
wait_file() { poll "$1: window-state.json never held $2 (it holds $(cat "$(state_file "$1")" 2>/dev/null))" file_holds "$@"; }
failed_saves() { grep -cxF "$MODE_SAVE_FAILED" "$work/$1.err" || true; }
more_failed_saves() { [ "$(failed_saves "$1")" -gt "$2" ]; }

# wm_state NAME [ATOM ...]: what the window manager says the window now is.
wm_state() {
  local name=$1
  shift
  python3 "$wm_part" state "$(window_of "$name")" "$@"
}
MAXIMIZED=(_NET_WM_STATE_MAXIMIZED_VERT _NET_WM_STATE_MAXIMIZED_HORZ)

# close NAME: asks the window to close and expects lumaret to end through the page's close flow, 0.
close() {
  local name=$1 pid=${pid_of[$1]} status=0
  python3 "$wm_part" close "$(window_of "$name")"
  poll "$name did not end after the close request" eval "! kill -0 $pid 2>/dev/null"
  wait "$pid" || status=$?
  unset "pid_of[$name]"
  [ "$status" -eq 0 ] || fail "$name exited with $status after the close request"
}

ready() {
  wait_line "$1" "page listening"
  [ -n "$(window_of "$1")" ] || fail "$1 reported no window id"
  poll "$1 never reported its shown state" eval "[ -n \"\$(shown_state $1)\" ]"
}

# ---- 1. A first start maximizes, goes full screen and back, and closes ----
start first
ready first
has_line first "shortcut=registered" || fail "the shortcut was not registered on a free X server"
[ "$(shown_state first)" = normal ] || fail "without window-state.json the window opened $(shown_state first)"
[ ! -e "$(state_file first)" ] || fail "window-state.json was written before the mode changed"

wm_state first "${MAXIMIZED[@]}"
wait_line first "state=maximized"
wait_file first '{"maximized":true,"fullscreen":false}'
wm_state first "${MAXIMIZED[@]}" _NET_WM_STATE_FULLSCREEN
wait_line first "state=maximized fullscreen"
wait_file first '{"maximized":true,"fullscreen":true}'
# Leaving full screen keeps the window's own maximized state.
mark=$(lines first)
wm_state first "${MAXIMIZED[@]}"
wait_line first "state=maximized" "$mark"
wait_file first '{"maximized":true,"fullscreen":false}'
before=$(written_as first)
close first
[ "$(written_as first)" = "$before" ] || fail "the close request wrote window-state.json though the mode was saved"
file_holds first '{"maximized":true,"fullscreen":false}' || fail "the close changed window-state.json"

# ---- 2. The restart restores the window maximized; the shortcut raises it from minimized ----
# Another instance started after it finds Ctrl+Alt+Space taken and must start normally, silently.
before=$(written_as first)
start second first
ready second
start blocked
ready blocked
[ "$(shown_state second)" = maximized ] || fail "the restart opened the window $(shown_state second), not maximized"
has_line second "shortcut=registered" || fail "the restarted instance has no shortcut"
has_line blocked "shortcut=unavailable" || fail "a second registration of the held combination succeeded"
! grep -qiE 'bind|grab|shortcut|space' "$work/blocked.err" || fail "the failed registration was not silent"

# Move the pointer off the window, so that only the application itself can give it the focus back.
xdotool mousemove 1590 990
window=$(window_of second)
xdotool windowunmap "$window"
wait_line second "state=maximized iconified"
wait_line second "active=false"
# Whatever a minimized window says of its other states changes nothing stored.
mark=$(lines second)
wm_state second _NET_WM_STATE_HIDDEN
wait_line second "state=iconified" "$mark"
wm_state second "${MAXIMIZED[@]}" _NET_WM_STATE_HIDDEN
wait_line second "state=maximized iconified" "$mark"

# A press and release of the combination raises the window, gives it the focus and sends the event
# once. (The keyboard stays grabbed while the keys are down, so the focus arrives with the release.)
mark=$(lines second)
xdotool key ctrl+alt+space
wait_line second "page received open-quick-capture payload=null" "$mark"
wait_line second "state=maximized" "$mark"
wait_line second "active=true" "$mark"
xwininfo -id "$window" | grep 'Map State: IsViewable' >/dev/null || fail "the window is not viewable after the shortcut"
# A press while the window is already in front raises it again, harmlessly, and sends the event.
mark=$(lines second)
xdotool key ctrl+alt+space
wait_line second "page received open-quick-capture payload=null" "$mark"

close blocked
close second
[ "$(count_lines second "page received open-quick-capture payload=null")" -eq 2 ] ||
  fail "two presses did not give the page exactly two events"
[ "$(count_lines blocked "page received open-quick-capture payload=null")" -eq 0 ] ||
  fail "the instance without the shortcut received quick capture"
[ "$(written_as second)" = "$before" ] || fail "restoring, minimizing and raising the window wrote window-state.json"

# ---- 3. What a stored file restores, and a configuration folder that cannot be written ----
# name|window-state.json|state once shown (none of them writes the file)
declare -A stored_as=()
cases=(
  'both|{"maximized":true,"fullscreen":true}|maximized fullscreen'
  'array|[false,true]|fullscreen'
  'extra_key|{"zoom":2,"fullscreen":false,"maximized":true}|maximized'
  'missing_field|{"maximized":true}|normal'
  'not_json|{"maximized":tru|normal'
)
for case in "${cases[@]}"; do
  IFS='|' read -r name content _ <<<"$case"
  mkdir -p "$(dirname "$(state_file "$name")")"
  printf '%s' "$content" >"$(state_file "$name")"
  stored_as[$name]=$(written_as "$name")
  start "$name"
done
# A file where the configuration folder belongs: nothing to restore, and every save fails.
mkdir -p "$work/unwritable/config"
: >"$work/unwritable/config/com.lumaret.notes"
start unwritable

for case in "${cases[@]}"; do
  IFS='|' read -r name content expected <<<"$case"
  ready "$name"
  [ "$(shown_state "$name")" = "$expected" ] ||
    fail "$name: $content restored \"$(shown_state "$name")\", not \"$expected\""
done

ready unwritable
[ "$(shown_state unwritable)" = normal ] || fail "unwritable: the window opened $(shown_state unwritable)"
[ "$(failed_saves unwritable)" -eq 0 ] || fail "unwritable: a save was tried before the mode changed"
wm_state unwritable "${MAXIMIZED[@]}"
wait_line unwritable "state=maximized"
poll "unwritable: no \"$MODE_SAVE_FAILED\" on standard error" more_failed_saves unwritable 0
# The host tries to save before it reports a state, so the count is complete once the state line is
# there. Back in the mode last saved, a new change tries again and fails again, and so does the
# close request while the mode still differs.
mark=$(lines unwritable)
wm_state unwritable
wait_line unwritable "state=normal" "$mark"
failed=$(failed_saves unwritable)
wm_state unwritable "${MAXIMIZED[@]}"
wait_line unwritable "state=maximized" "$mark"
poll "unwritable: the next change did not try to save again" more_failed_saves unwritable "$failed"
failed=$(failed_saves unwritable)

for case in "${cases[@]}"; do
  IFS='|' read -r name content _ <<<"$case"
  close "$name"
  [ "$(written_as "$name")" = "${stored_as[$name]}" ] || fail "$name: window-state.json was written though the mode did not change"
done
close unwritable
more_failed_saves unwritable "$failed" || fail "unwritable: the close request did not try to save again"

echo "xvfb window mode and quick-capture shortcut passed"
