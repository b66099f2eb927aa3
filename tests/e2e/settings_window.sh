#!/usr/bin/env bash
# End to end: the settings window of the real tovel under X with a window
# manager, opened as a user opens it, its geometry read from the X server:
#   tray "Settings" opens it over the island's panel (top right, 920 × 660);
#   Ctrl+, opens it centred near the top; opened from the tray after that it
#   is over the island's panel again, at the same size; closed while maximized
#   it reopens unmaximized; it is mapped unseen until its page has drawn;
#   it is made by its first opening (and the sign-in window not at all here).
#   settings_window.sh TOVEL [SHOTS_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_bus "$0" "$@"
own_display "$0" "$@"
tovel=$1
shots=${2:-$(mktemp -d)}
mkdir -p "$shots"
new_work
mkfifo "$TOVEL_TEST_HOOK/commands"
calls=$TOVEL_TEST_HOOK/calls.jsonl
passed=0 failed=0
pids=()
cleanup() { exec 7>&- 2>/dev/null; for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
send() { printf '%s\n' "$1" >&7; }
shot() { import -window root "$shots/$1.png" 2>/dev/null; }

"$tovel" 2>"$work/stderr.txt" & tovel_pid=$!; pids+=($tovel_pid)
exec 7>"$TOVEL_TEST_HOOK/commands"
check "the island window is shown" wait_for 60 find_island
# The greeting plays first; the settings open once the page has settled.
check "the island page has drawn" wait_for 60 bash -c "grep -q set_island_rect '$calls'"
# Drawn is not yet listening: the tray's events reach the page once it has
# subscribed, and it asks for the agent's backlog after that.
check "the island page listens" wait_for 60 bash -c "grep -q '\"hook_backlog\"' '$calls'"
read -r wa_x wa_y wa_w wa_h < <(xprop -root _NET_WORKAREA | grep -o '[0-9]*, [0-9]*, [0-9]*, [0-9]*' | head -1 | tr -d ,)

# The settings window's frame as the window manager placed it: outer corner
# and inner size, physical pixels; nothing while it is not mapped.
settings=""
find_settings() { settings=$(xdotool search --onlyvisible --name '^Configura' 2>/dev/null | head -1); test -n "$settings"; }
gone() { ! xdotool search --onlyvisible --name '^Configura' >/dev/null 2>&1; }
frame() { # → FX FY (outer corner) W H (inner size)
  local g l r t b
  find_settings || return 1
  # xwininfo's absolute corner is the client's own (xdotool's adds the frame once more).
  g=$(xwininfo -id "$settings" 2>/dev/null) || return 1
  X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$g") Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$g")
  WIDTH=$(sed -n 's/.*Width: *//p' <<<"$g") HEIGHT=$(sed -n 's/.*Height: *//p' <<<"$g")
  [[ -n "$X" && -n "$Y" && -n "$WIDTH" && -n "$HEIGHT" ]] || return 1
  IFS=, read -r l r t b <<<"$(xprop -id "$settings" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')"
  FX=$((X - ${l:-0})) FY=$((Y - ${t:-0})) W=$WIDTH H=$HEIGHT
}
near() { (($1 - $2 <= $3 && $2 - $1 <= $3)); }
# At x, y (outer corner) and w × h (inner), within a few pixels.
placed_at() { # x y w h
  frame && near "$FX" "$1" 4 && near "$FY" "$2" 4 && near "$W" "$3" 2 && near "$H" "$4" 2
}
maximized() { find_settings && xprop -id "$settings" _NET_WM_STATE | grep -q MAXIMIZED; }
close_settings() {
  send '{"command":"settings_back","window":"settings"}'
  wait_for 10 gone
}
say_where() { frame && echo "settings window: outer corner $FX, $FY, inner $W × $H"; }

# The island docks at the top edge's right end: its panel grows leftwards from 16 px in.
panel_x=$((wa_x + wa_w - 16 - 920)) panel_y=$wa_y
centred_x=$((wa_x + (wa_w - 920) / 2)) centred_y=$((wa_y + 8))

# The X events of the (hidden) settings window in order: it must be made
# unseen (_NET_WM_WINDOW_OPACITY set) before it is mapped, and seen (the
# property deleted) only after that.
watch_settings() {
  local w; w=$(xdotool search --name '^Configura' 2>/dev/null | head -1); [[ -n "$w" ]] || return 1
  xev -id "$w" -event structure -event property >"$work/xev.log" 2>/dev/null & pids+=($!)
  sleep 0.3  # xev selects its events before the opening is asked for
}
unseen_until_drawn() {
  python3 - "$work/xev.log" <<'PY'
import sys
events = []
for line in open(sys.argv[1]):
    if line.startswith("MapNotify"):
        events.append("map")
    elif "_NET_WM_WINDOW_OPACITY" in line:
        events.append("delete" if "PropertyDelete" in line else "set")
print("settings window's events:", " ".join(events))
if "map" not in events:
    sys.exit(1)
m = events.index("map")
sys.exit(0 if "set" in events[:m] and "delete" in events[m:] else 1)
PY
}
seen() { find_settings && [[ -z "$(xprop -id "$settings" _NET_WM_WINDOW_OPACITY 2>/dev/null | sed -n 's/.*= //p')" ]]; }

# The web processes under tovel: one for each own page made so far.
web_processes() {
  ps -eo pid=,ppid=,comm= | python3 -c '
import sys
root, kids, names = sys.argv[1], {}, {}
for line in sys.stdin:
    pid, ppid, comm = line.split(None, 2)
    kids.setdefault(ppid, []).append(pid); names[pid] = comm.strip()
todo, n = [root], 0
while todo:
    p = todo.pop()
    for k in kids.get(p, []):
        n += names[k].startswith("WebKitWebProc"); todo.append(k)
print(n)' "$tovel_pid"
}
# Made on first use: before it, no settings or sign-in window, and one web
# process, the island's, which the desktop companion's page shares.
check "no settings window before the first opening" bash -c "! xdotool search --name '^Configura' >/dev/null 2>&1"
check "no sign-in window either" bash -c "! xdotool search --name '^Entrar' >/dev/null 2>&1"
check "one web process: the island's, shared by the desktop companion's page" test "$(web_processes)" -eq 1

opened_at=$(now_ms)
send '{"tray":"settings"}'
check "tray Settings opens the settings window" wait_for 15 find_settings
echo "tray Settings to the window mapped, the first time: $(($(now_ms) - opened_at)) ms"
check "made now, in a web process of its own" test "$(web_processes)" -eq 2
check "over the island's panel, 920 × 660" wait_for 5 placed_at "$panel_x" "$panel_y" 920 660
say_where; shot tray-first
check "and it closes" close_settings

watch_settings
send '{"command":"open_settings_window","args":{"from":null}}'
check "Ctrl+, opens it" wait_for 15 find_settings
check "seen once its page has drawn" wait_for 5 seen
check "and mapped unseen until then" unseen_until_drawn
check "centred near the top, 920 × 660" wait_for 5 placed_at "$centred_x" "$centred_y" 920 660
say_where; shot centred
check "and it closes" close_settings

opened_at=$(now_ms)
send '{"tray":"settings"}'
check "tray Settings after a centred opening opens it again" wait_for 15 find_settings
echo "tray Settings to the window mapped, once made: $(($(now_ms) - opened_at)) ms"
check "over the island's panel again, at the same size" wait_for 5 placed_at "$panel_x" "$panel_y" 920 660
say_where; shot tray-after-centred

wmctrl -i -r "$settings" -b add,maximized_vert,maximized_horz
check "the window is maximized by the user" wait_for 5 maximized
check "and closes while maximized" close_settings
send '{"tray":"settings"}'
check "it opens again" wait_for 15 find_settings
check "not maximized" bash -c "sleep 0.5; ! xprop -id '$settings' _NET_WM_STATE | grep -q MAXIMIZED"
check "over the island's panel, 920 × 660" wait_for 5 placed_at "$panel_x" "$panel_y" 920 660
say_where; shot after-maximized
check "and it closes" close_settings

if ((failed)); then
  cp "$calls" "$TOVEL_TEST_HOOK/events.jsonl" "$shots/" 2>/dev/null
  echo "the program's standard error:"
  tail -40 "$work/stderr.txt"
  echo "its log:"
  tail -40 "$LOCALAPPDATA/br.haldenvoss.tovel/tovel.log" 2>/dev/null
  echo "the settings window's calls:"
  grep -E 'settings|open_settings' "$calls" | cut -c1-240 | tail -30
fi
echo "$passed passed, $failed failed"
((failed == 0))
