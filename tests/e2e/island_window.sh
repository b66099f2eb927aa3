#!/usr/bin/env bash
# End to end: tovel under X with a window manager and a compositing manager shows
# the island window from the embedded pages: its size, its stacking above an
# activated always-on-top window that covers it where the program placed it
# (and, with the keeper turned off, that the same screenshot check then fails),
# the island the page draws, and what lies behind its transparent parts. A second
# launch hands over and ends; a killed web process reloads the page.
#   island_window.sh TOVEL [SHOT.png]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_display "$0" "$@"
tovel=$1
shot=${2:-$(mktemp --suffix=.png)}
work=$(mktemp -d)
export LOCALAPPDATA=$work/local APPDATA=$work/roaming XDG_RUNTIME_DIR=$work/run TOVEL_TEST_PIPE_ROOT=$work XDG_DATA_HOME=$work/data
mkdir -p "$LOCALAPPDATA" "$APPDATA/Tovel" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# The island docks in the middle of the top edge.
echo '{"dockEdge": "top", "dockPos": 0.5}' >"$APPDATA/Tovel/settings.json"
log=$LOCALAPPDATA/br.haldenvoss.tovel/tovel.log
passed=0 failed=0
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
pixel() { convert "$shot" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
near() { # "r,g,b" "r,g,b": each channel within 6
  local IFS=,; read -r a b c <<<"$1"; read -r x y z <<<"$2"
  (( ${a#-}-x <= 6 && x-a <= 6 && b-y <= 6 && y-b <= 6 && c-z <= 6 && z-c <= 6 ))
}
gone() { local s; s=$(ps -o stat= -p "$1"); [[ -z "$s" || "$s" == Z* ]]; }

"$tovel" & tovel_pid=$!; pids+=($tovel_pid)
# A search walks the whole tree and fails when a window goes away under it, so it is tried again.
check "the island window is shown" wait_for 20 find_island
read -r wa_x wa_y wa_w wa_h < <(xprop -root _NET_WORKAREA | grep -o '[0-9]*, [0-9]*, [0-9]*, [0-9]*' | head -1 | tr -d ,)
# The window shows the part of the work area the island draws in, never more.
# A window that goes away under the query is looked for again.
placed() {
  local g; find_island && g=$(xdotool getwindowgeometry --shell "$island" 2>/dev/null) && eval "$g" &&
    ((X >= wa_x && Y >= wa_y && X + WIDTH <= wa_x + wa_w && Y + HEIGHT <= wa_y + wa_h && WIDTH * HEIGHT < wa_w * wa_h / 2))
}
check "the island window follows the island inside the work area" wait_for 60 placed
X=$wa_x Y=$wa_y WIDTH=$wa_w HEIGHT=$wa_h
state=$(xprop -id "$island" _NET_WM_STATE)
check "always on top and outside the taskbar ($state)" \
  bash -c "[[ '$state' == *_NET_WM_STATE_ABOVE* && '$state' == *_NET_WM_STATE_SKIP_TASKBAR* ]]"
extents=$(xprop -id "$island" _NET_FRAME_EXTENTS)
check "no frame ($extents)" bash -c "[[ '$extents' == *'= 0, 0, 0, 0' || '$extents' == *'not found'* ]]"

# Where the program put the island, an activated window that is always on top
# as well covers the top middle, where the page draws the small island.
# The keeper puts the island back above it; the screenshot must show the island.
sx=$((X + WIDTH / 2)) sy=$((Y + 2))
raise_cover() { # a green window raised over the island's strip, its id in $cover
  cover=
  display -title cover -size 600x300 xc:'#00c000' >/dev/null 2>&1 & cover_pid=$!; pids+=($cover_pid)
  wait_for 10 xdotool search --onlyvisible --name '^cover$' >/dev/null || return
  cover=$(xdotool search --onlyvisible --name '^cover$' | head -1)
  # Its title bar above the screen's edge, so the green covers the strip.
  xdotool windowmove --sync "$cover" $((sx - 300)) $((Y - 40))
  wmctrl -i -r "$cover" -b add,above
  # Brought back from the task bar: a window raised and activated anew.
  xdotool windowminimize --sync "$cover" 2>/dev/null
  xdotool windowactivate --sync "$cover"
  wait_for 5 covers "$cover" || cover=
}
covers() { # the window's green lies over the strip and the spot below it
  local info left top width height
  info=$(xwininfo -id "$1")
  left=$(awk '/Absolute upper-left X/{print $4}' <<<"$info"); top=$(awk '/Absolute upper-left Y/{print $4}' <<<"$info")
  width=$(awk '/Width:/{print $2}' <<<"$info"); height=$(awk '/Height:/{print $2}' <<<"$info")
  ((left <= sx && sx < left + width && top <= sy && sy + 60 < top + height))
}
on_top() { test "$(($(xprop -root _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-f]*' | tail -1)))" = "$1"; }
# The first window stacked above the second (the companion, kept on top too, may be above both).
above() {
  local list a b
  list=$(xprop -root _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-f]*' | while read -r h; do echo $((h)); done)
  a=$(grep -nx "$1" <<<"$list" | cut -d: -f1) b=$(grep -nx "$2" <<<"$list" | cut -d: -f1)
  [[ -n $a && -n $b ]] && ((a > b))
}
shows() { import -window root "$shot" 2>/dev/null && near "$(pixel "$1" "$2")" "$3"; }
# The island drawn there in the theme's orange (a gradient, so no exact colour).
orange() { local IFS=,; read -r r g b <<<"$1"; (( r - b > 60 && r - g > 40 )); }
island_at() { import -window root "$shot" 2>/dev/null && orange "$(pixel "$1" "$2")"; }
# The page greets with its 640 × 150 card, which then folds to the small island:
# drawn at the spot, but neither 40 px beside it nor 60 px below it (64 × 52).
card() { island_at "$sx" "$sy" && orange "$(pixel $((sx + 200)) "$sy")"; }
small() { island_at "$sx" "$sy" && ! orange "$(pixel $((sx + 40)) "$sy")" && ! orange "$(pixel "$sx" $((sy + 60)))"; }
greets_then_rests() { wait_for 20 card && wait_for 20 small; }
check "the page greets and then rests small" greets_then_rests
raise_cover
check "a covering window was raised and activated over the island's strip" test -n "$cover"
check "the island is back above the covering window" wait_for 10 above "$island" "$cover"
check "the island shows at ($sx, $sy) above the covering window" wait_for 15 island_at "$sx" "$sy"
check "the transparent rest of the island shows the covering window beneath ($(pixel "$sx" $((sy + 60))))" \
  shows "$sx" $((sy + 60)) "0,192,0"
kill "$cover_pid"; wait_for 10 gone "$cover_pid"

# A second copy hands its command line over and ends.
timeout 20 "$tovel" --shortcut openChat; rc=$?
check "a second launch ends with code 0 ($rc)" test "$rc" = 0
check "still one island window" test "$(tovel_windows | wc -l)" = 1

# The island's web process dies: the page is loaded again.
descends() { local p=$1; while [[ -n "$p" && "$p" != 1 && "$p" != 0 ]]; do [[ "$p" == "$tovel_pid" ]] && return 0; p=$(awk '/^PPid:/{print $2}' "/proc/$p/status" 2>/dev/null); done; return 1; }
killed=0
for p in $(pgrep -f WebKitWebProcess); do
  if descends "$p"; then kill -9 "$p" && killed=$((killed + 1)); fi
done
check "the island's web process was killed ($killed)" test "$killed" -ge 1
reloaded() { grep -q "webview: island page loaded again" "$log" 2>/dev/null; }
check "the loss is logged and the page loaded again" wait_for 15 reloaded
check "the reloaded page paints again" wait_for 15 island_at "$sx" "$sy"
grep -E "webview: island" "$log"

# The same without the topmost keeper: the covering window stays over the
# island and the screenshot shows it, so the check above can fail.
kill "$tovel_pid"; wait_for 10 gone "$tovel_pid" || kill -9 "$tovel_pid"; wait "$tovel_pid" 2>/dev/null
TOVEL_TEST_NO_TOPMOST_KEEPER=1 "$tovel" & tovel_pid=$!; pids+=($tovel_pid)
check "the island is shown again, without its keeper" wait_for 20 find_island
check "the page greets and then rests small" greets_then_rests
raise_cover
check "without the keeper the covering window stays on top" wait_for 10 on_top "$cover"
check "and the screenshot shows it where the island was" wait_for 15 shows "$sx" "$sy" "0,192,0"
grep -E "topmost keeper" "$log"

echo "$passed passed, $failed failed"
((failed == 0))
