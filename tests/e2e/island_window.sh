#!/usr/bin/env bash
# End to end: tovel under X with a window manager and a compositing manager shows
# the island window from the embedded pages: its size, its stacking above other
# windows, the page's own colour, and what lies behind its transparent corners.
# A second launch hands over and ends; a killed web process reloads the page.
#   island_window.sh TOVEL [SHOT.png]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z "${DISPLAY:-}" ]] || ! xdpyinfo >/dev/null 2>&1; then
  exec "$here/../../scripts/with-display" "$0" "$@"
fi
tovel=$1
shot=${2:-$(mktemp --suffix=.png)}
work=$(mktemp -d)
export LOCALAPPDATA=$work/local APPDATA=$work/roaming XDG_RUNTIME_DIR=$work/run TOVEL_TEST_PIPE_ROOT=$work
mkdir -p "$LOCALAPPDATA" "$APPDATA" && mkdir -m 700 "$XDG_RUNTIME_DIR"
log=$LOCALAPPDATA/br.haldenvoss.tovel/tovel.log
passed=0 failed=0
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
check() { # name, command...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"; else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
pixel() { convert "$shot" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
near() { # "r,g,b" "r,g,b": each channel within 6
  local IFS=,; read -r a b c <<<"$1"; read -r x y z <<<"$2"
  (( ${a#-}-x <= 6 && x-a <= 6 && b-y <= 6 && y-b <= 6 && c-z <= 6 && z-c <= 6 ))
}
wait_for() { # seconds, command...
  local until=$((SECONDS + $1)); shift
  while ! "$@"; do ((SECONDS < until)) || return 1; sleep 0.2; done
}

# A green window for the island to sit on.
display -title backdrop -size 600x300 xc:'#00c000' & pids+=($!)
wait_for 10 xdotool search --onlyvisible --name '^backdrop$' >/dev/null
backdrop=$(xdotool search --onlyvisible --name '^backdrop$' | head -1)
xdotool windowmove --sync "$backdrop" 600 300

"$tovel" & tovel_pid=$!; pids+=($tovel_pid)
wait_for 20 xdotool search --onlyvisible --name '^Tovel$' >/dev/null
island=$(xdotool search --onlyvisible --name '^Tovel$' | head -1)
check "the island window is shown" test -n "$island"
eval "$(xdotool getwindowgeometry --shell "$island")"
workarea=$(xprop -root _NET_WORKAREA | grep -o '[0-9]*, [0-9]*, [0-9]*, [0-9]*' | head -1 | awk -F', ' '{print $3 " x " $4}')
check "the island starts expanded over the work area ($WIDTH x $HEIGHT)" test "$WIDTH x $HEIGHT" = "$workarea"
state=$(xprop -id "$island" _NET_WM_STATE)
check "always on top and outside the taskbar ($state)" \
  bash -c "[[ '$state' == *_NET_WM_STATE_ABOVE* && '$state' == *_NET_WM_STATE_SKIP_TASKBAR* ]]"
extents=$(xprop -id "$island" _NET_FRAME_EXTENTS)
check "no frame ($extents)" bash -c "[[ '$extents' == *'= 0, 0, 0, 0' || '$extents' == *'not found'* ]]"

# Over the backdrop, which is then raised: the island stays above it.
xdotool windowmove --sync "$island" 700 400
xdotool windowraise "$backdrop"
eval "$(xdotool getwindowgeometry --shell "$island")"
painted() { import -window root "$shot" 2>/dev/null && near "$(pixel $((X + WIDTH / 2)) $((Y + 2)))" "27,28,32"; }
check "the page painted the strip in #1b1c20 above the raised backdrop" wait_for 15 painted
check "a transparent corner shows the backdrop ($(pixel "$X" $((Y + 5))))" near "$(pixel "$X" $((Y + 5)))" "0,192,0"
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-f]*' | tail -1)
check "the island is the top of the stack" test "$((stacking))" = "$island"

# A second copy hands its command line over and ends.
timeout 20 "$tovel" --shortcut openChat; rc=$?
check "a second launch ends with code 0 ($rc)" test "$rc" = 0
check "still one island window" test "$(xdotool search --onlyvisible --name '^Tovel$' | wc -l)" = 1

# The island's web process dies: the page is loaded again.
descends() { local p=$1; while [[ -n "$p" && "$p" != 1 && "$p" != 0 ]]; do [[ "$p" == "$tovel_pid" ]] && return 0; p=$(awk '/^PPid:/{print $2}' "/proc/$p/status" 2>/dev/null); done; return 1; }
killed=0
for p in $(pgrep -f WebKitWebProcess); do
  if descends "$p"; then kill -9 "$p" && killed=$((killed + 1)); fi
done
check "the island's web process was killed ($killed)" test "$killed" -ge 1
reloaded() { grep -q "webview: island page loaded again" "$log" 2>/dev/null; }
check "the loss is logged and the page loaded again" wait_for 15 reloaded
check "the reloaded page paints again" wait_for 15 painted
grep -E "webview: island" "$log"

echo "$passed passed, $failed failed"
((failed == 0))
