#!/usr/bin/env bash
# End to end: the real island page in tovel under X with a window manager, a
# compositing manager and a session bus, driven with xdotool and the tray menu
# over D-Bus, checked by screenshots and by the rectangles the native side
# received (the test hook's record of the page's calls):
#   the greeting's 640 × 150 card stays while the pointer rests on it and
#   folds to the 64 × 52 compact island once it leaves; a click opens the
#   island; a click beside it reaches the window below; its collapse button
#   collapses it; opened by a click again it has the keyboard and Escape
#   folds it, the keyboard going back to the window that had it; tray
#   "pause" hides it after 1.05 s and 420 ms later the window shrinks to
#   the handle's bar, which stays visible; the pointer on it opens the
#   window to a pull's reach; a press there dragged into the screen pulls
#   the island back; paused again, "pause" again (now "Bring Tovel back")
#   brings it back.
#   The window always shows only the part of the work area the island draws in.
#   island_page.sh TOVEL [SHOTS_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_bus "$0" "$@"
own_display "$0" "$@"
tovel=$1
shots=${2:-$(mktemp -d)}
mkdir -p "$shots"
new_work
calls=$TOVEL_TEST_HOOK/calls.jsonl
passed=0 failed=0
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
holds_until() { # ms, command...: the command stays true until then
  local end=$1; shift
  while (($(now_ms) < end)); do "$@" || return 1; sleep 0.1; done
}
shot() { import -window root "$shots/$1.png" 2>/dev/null; }
# A fresh screenshot shows the island drawn (or not) there; tried until the compositor has caught up.
drawn_at() { shot "$1" && painted_at "$@"; }
undrawn_at() { shot "$1" && unpainted_at "$@"; }
pixel() { # shot x y → r,g,b
  convert "$shots/$1.png" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}
last_rect() { calls_of set_island_rect | tail -1 | cut -d' ' -f2-; }
# The last rectangle is w × h (within a pixel) at x, y.
rect_is() { # w h [x y]
  local r; r=$(last_rect)
  python3 -c 'import sys; r=list(map(float,sys.argv[1].split())); want=list(map(float,sys.argv[2:]))
got=[r[2],r[3]]+([r[0],r[1]] if len(want)>2 else [])
sys.exit(0 if r and all(abs(a-b)<=1 for a,b in zip(got,want)) else 1)' "$r" "$@" 2>/dev/null
}
ever_rect() { # w h: some rectangle was w × h (within a pixel)
  calls_of set_island_rect | python3 -c 'import sys; w,h=map(float,sys.argv[1:3])
sys.exit(0 if any(abs(float(l.split()[3])-w)<=1 and abs(float(l.split()[4])-h)<=1 for l in sys.stdin) else 1)' "$@"
}
# The island is drawn there: the theme's orange, not the grey desktop or the white window below.
painted_at() { # shot x y (in the island window)
  local IFS=,; read -r r g b <<<"$(pixel "$1" $((ox + $2)) $((oy + $3)))"
  (( r - b > 60 ))
}
unpainted_at() { ! painted_at "$@"; }

# The tray menu over D-Bus (its menu is exported whether or not a tray shows it):
# the item with the given label is clicked.
menu=/org/ayatana/NotificationItem/tovel/Menu
tray_click() { # label
  local name pid layout="" owner=""
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | grep -o '[0-9][0-9]*' | tail -1)
    [[ "$pid" == "$tovel_pid" ]] || continue
    if layout=$(gdbus call --timeout 3 --session --dest "$name" --object-path $menu \
        --method com.canonical.dbusmenu.GetLayout -- 0 -1 "[]" 2>/dev/null); then owner=$name; break; fi
  done
  [[ -n "$owner" ]] || return 1
  local id
  id=$(python3 - "$layout" "$1" <<'PY'
import re, sys
layout, label = sys.argv[1], sys.argv[2]
for m in re.finditer(r"\((\d+), \{([^}]*)\}", layout):
    if re.search(r"'label': <'" + re.escape(label) + r"'>", m.group(2)):
        print(m.group(1))
        break
PY
)
  [[ -n "$id" ]] || return 1
  gdbus call --timeout 3 --session --dest "$owner" --object-path $menu \
    --method com.canonical.dbusmenu.Event -- "$id" clicked "<0>" 0 >/dev/null
}

# The pointer over a place in the island window.
point_at() { xdotool mousemove $((ox + $1)) $((oy + $2)); }
# Clicks there until the command holds (at most 4 clicks, 2 s each): the native cursor
# watch lets input into the island, or passes it through, only once it has seen the pointer.
click_until() { # x y command...
  local x=$1 y=$2 try; shift 2
  point_at "$x" "$y"
  for try in 1 2 3 4; do
    xdotool click 1
    wait_for 2 "$@" && return 0
  done
  return 1
}
# The last rectangle is wider (or narrower) than w.
wider() { local r; r=$(last_rect); [[ -n "$r" ]] && python3 -c 'import sys; sys.exit(0 if float(sys.argv[1].split()[2]) > float(sys.argv[2]) else 1)' "$r" "$1"; }
narrower() { ! wider "$1"; }
below_clicked() { grep -q ButtonPress "$work/below.log"; }
island_focused() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$island" ]]; }
escape_folds() { xdotool key Escape && wait_for 5 rect_is 64 52 "$compact_x" 0; }

# A window below the island's right side that reports the clicks it gets.
xev -geometry 500x300+700+120 -name below -event button >"$work/below.log" 2>/dev/null & pids+=($!)
wait_for 10 xdotool search --onlyvisible --name '^below$' >/dev/null

started=$(now_ms)
"$tovel" 2>"$work/stderr.txt" & tovel_pid=$!; pids+=($tovel_pid)
# A search walks the whole tree and fails when a window goes away under it, so it is tried again.
# The window shows the part of the work area the island draws in: inside it, and small.
read -r wa_x wa_y wa_w wa_h < <(xprop -root _NET_WORKAREA | grep -o '[0-9]*, [0-9]*, [0-9]*, [0-9]*' | head -1 | tr -d ,)
geometry() { local g; g=$(xdotool getwindowgeometry --shell "$island" 2>/dev/null) && eval "$g"; }
placed() {
  find_island && geometry &&
    ((X >= wa_x && Y >= wa_y && X + WIDTH <= wa_x + wa_w && Y + HEIGHT <= wa_y + wa_h && WIDTH * HEIGHT < wa_w * wa_h / 2))
}
island=""
check "the island window is shown" wait_for 30 find_island
check "and follows the island inside the work area" wait_for 60 placed
if [[ -z "$island" ]] || ! wait_for 10 placed; then
  echo "tovel $(kill -0 "$tovel_pid" 2>/dev/null && echo runs || echo ended); its log:"
  cat "$LOCALAPPDATA/br.haldenvoss.tovel/tovel.log" 2>/dev/null
  xdotool search --name '.' getwindowname %@ 2>/dev/null | head
  echo "$passed passed, $((failed)) failed"
  exit 1
fi
screen_w=$wa_w screen_h=$wa_h ox=$wa_x oy=$wa_y
compact_x=$((screen_w - 64 - 16))

# The greeting: 640 × 150 at the right end of the top edge; the pointer rests on it.
check "the island grows to the greeting's 640 × 150" wait_for 15 ever_rect 640 150
point_at $((screen_w - 16 - 320)) 60; entered=$(now_ms)
check "the greeting card is drawn where the island sits" wait_for 5 drawn_at greeting $((screen_w - 16 - 600)) 20
check "left of it the desktop shows" unpainted_at greeting $((screen_w - 16 - 700)) 20
# The greeting completes 5.3 s after it began; with the pointer on it, it stays
# until 10 s after the page saw the pointer come, so it must still be there 8 s after.
check "with the pointer on it the greeting stays past its end" holds_until $((entered + 8000)) rect_is 640 150
point_at 300 500
check "once the pointer leaves it folds to the 64 × 52 compact island at its place" \
  wait_for 10 rect_is 64 52 "$compact_x" 0
check "the compact island is drawn at the top right" wait_for 5 drawn_at compact $((compact_x + 10)) 8
check "the greeting's place is desktop again" unpainted_at compact $((screen_w - 16 - 600)) 20

# A click on the compact island reaches the page and opens it.
check "a click on the compact island reaches the page" click_until $((compact_x + 32)) 26 wider 100
check "and opens the island to 932 × 400" wait_for 5 rect_is 932 400 $((screen_w - 932 - 16)) 0
check "the open island is drawn" wait_for 5 drawn_at open $((screen_w - 16 - 900)) 300
# A click beside the island goes to the window below.
check "a click beside the island reaches the window below" click_until 800 300 below_clicked
check "and leaves the island open" rect_is 932 400
# Its collapse button (bottom right) collapses it.
check "a click on its collapse button reaches the page" click_until $((screen_w - 16 - 24)) $((400 - 24)) narrower 900
check "and collapses the island" wait_for 5 rect_is 64 52 "$compact_x" 0
# Opened by a click, the island takes the keyboard: Escape, pressed on the real keyboard, folds it,
# and the keyboard goes back to the window that had it.
below=$(xdotool search --name '^below$' 2>/dev/null | head -1)
below_focused() { [[ -n "$below" && "$(xdotool getwindowfocus 2>/dev/null)" == "$below" ]]; }
# A click that the cursor watch does not yet let into the island reaches the desktop, which
# takes the keyboard from every window: each try gives it to the window below first.
open_from_below() {
  local try
  point_at $((compact_x + 32)) 26
  for try in 1 2 3 4; do
    xdotool windowactivate --sync "$below" 2>/dev/null
    wait_for 2 below_focused || continue
    xdotool click 1
    wait_for 2 wider 100 && return 0
  done
  return 1
}
check "a second click, with the window below holding the keyboard, opens the island again" open_from_below
check "and it takes the keyboard focus" wait_for 5 island_focused
check "Escape folds it" escape_folds
check "and the keyboard is back with the window below" wait_for 5 below_focused

# Tray "pause": hidden after 1.05 s, the window shrunk to the handle's bar 420 ms later.
point_at 300 500
paused=$(now_ms)
check "the tray menu's Suspend item is clicked" tray_click "Suspender"
# Tall enough to show the 18 px handle, no wider than the bar and its handle.
bar() { geometry && ((HEIGHT >= 18 && HEIGHT <= 40 && WIDTH <= 200)); }
check "the window shrinks to the handle's bar" wait_for 10 bar
# The page's own times: the pause tells the tray at once; the island stays for 1.05 s (its
# mascot tucking in), then hides, and the window collapses 420 ms after that. Never sooner;
# later only by what a loaded machine delays the page's timers.
paused_at=$(calls_of suspend_tray "$paused" | awk '$2 == "true" { print $1; exit }')
shrunk_at=$(calls_of set_island_rect "$paused" | awk '$5 < 51 { print $1; exit }')
hidden_at=$(calls_of set_island_rect "$paused" | awk '$5 <= 18 { print $1; exit }')
collapsed_at=$(calls_of set_collapsed "$paused" | awk '$2 == "true" { print $1; exit }')
echo "paused: shrinking after $((shrunk_at - paused_at)) ms, hidden after $((hidden_at - paused_at)) ms, collapsed after $((collapsed_at - paused_at)) ms"
check "the island stays for 1.05 s after the pause" test $((shrunk_at - paused_at)) -ge 1040
check "and then hides" test $((hidden_at - paused_at)) -le 2400
check "the window collapses 420 ms after the island is hidden" \
  test $((collapsed_at - paused_at)) -ge 1450 -a $((collapsed_at - paused_at)) -le 2600
# Something to find: the bar is drawn where the handle is, the island is not.
bar_x=$((compact_x + 32))
check "the paused island leaves its bar visible" wait_for 5 drawn_at paused "$bar_x" 9
check "and the island itself is not drawn" undrawn_at paused-below $((compact_x + 10)) 30
geometry; check "the bar's window holds the bar" test $((X - ox)) -le $((bar_x - 22)) -a $((X - ox + WIDTH)) -ge $((bar_x + 22))

# On the bar the window opens up to all a pull may reach, before any press.
point_at "$bar_x" 9
reach() { geometry && ((HEIGHT >= 300)); }
check "the pointer on the bar opens the window to the pull's reach" wait_for 10 reach

# Pressed on the bar and dragged 96 px into the screen with the real pointer, the
# bar pulls the island back: the native cursor watch lets the press in even though
# the bar was drawn there only after the window had grown under the still pointer.
resumed_since() { calls_of suspend_tray "$1" | awk '$2 == "false" { f = 1 } END { exit !f }'; }
pull_back() {
  local since i
  point_at "$bar_x" 9
  wait_for 5 reach || return 1
  since=$(now_ms)
  xdotool mousedown 1
  for i in $(seq 1 12); do point_at "$bar_x" $((9 + i * 8)); done
  xdotool mouseup 1
  wait_for 3 resumed_since "$since"
}
check "a pull from the bar with the real pointer resumes the island" pull_back
point_at 300 500
check "the compact island is back after the pull" wait_for 8 rect_is 64 52 "$compact_x" 0

# Paused again from the tray, then "pause" again: the compact island is back in a window that follows it.
# The page told the tray it is paused, so the same item now reads "Voltar" (Bring Tovel back).
check "the tray's Suspend item pauses it again" wait_for 5 tray_click "Suspender"
check "and the window shrinks to the bar again" wait_for 10 bar
check "the tray menu's item now brings the island back, and is clicked" wait_for 5 tray_click "Voltar"
check "the compact island is back" wait_for 8 rect_is 64 52 "$compact_x" 0
check "and drawn" wait_for 5 drawn_at resumed $((compact_x + 10)) 8
# The tray menu was built again on each pause and resume.
check "GTK reported no misuse" bash -c "! grep -q 'Gtk-CRITICAL' '$work/stderr.txt'"
first=$(calls_of set_island_rect | sed -n 1p | cut -d' ' -f1)
echo "start to first rectangle: $((first - started)) ms"

if ((failed)); then
  echo "the program's standard error:"
  tail -40 "$work/stderr.txt"
  echo "events the page heard besides the cursor:"
  grep -v '"event":"cursor"' "$TOVEL_TEST_HOOK/events.jsonl" 2>/dev/null | cut -c1-200 | head -40
  echo "the rectangles it sent (ms, x, y, width, height):"
  calls_of set_island_rect | awk -v t="$started" '{ $1 = $1 - t; print }' | head -80
fi
echo "$passed passed, $failed failed"
((failed == 0))
