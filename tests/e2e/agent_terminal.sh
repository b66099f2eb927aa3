#!/usr/bin/env bash
# End to end: an agent that runs in a real terminal (xterm) takes a text typed
# on the island. The stand-in agent runs the real tovel-hook as the agent does
# (SessionStart, then UserPromptSubmit for each prompt) and records every
# prompt the terminal hands it. Under X with a window manager and a
# compositing manager, with real input (xdotool): the island is opened with a
# click, the Workshop with its rail button, and "first line", Shift+Enter,
# "second line", Enter typed into its agent bar. The agent gets the two lines
# as one prompt, and its hook tells the island that prompt.
#   agent_terminal.sh TOVEL TOVEL_HOOK TERMINAL_AGENT [SHOTS_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_bus "$0" "$@"
own_display "$0" "$@"
tovel=$1 hook=$(realpath "$2") agent=$(realpath "$3")
shots=${4:-$(mktemp -d)}
mkdir -p "$shots"
new_work
mkdir -p "$work/project"
calls=$TOVEL_TEST_HOOK/calls.jsonl
record=$work/prompts.jsonl
session=term-1
passed=0 failed=0
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
shot() { import -window root "$shots/$1.png" 2>/dev/null; }
rect_is() { # w h: the last island rectangle, within a pixel
  calls_of set_island_rect | tail -1 | python3 -c 'import sys; r=sys.stdin.read().split(); w,h=map(float,sys.argv[1:3])
sys.exit(0 if len(r)==5 and abs(float(r[3])-w)<=1 and abs(float(r[4])-h)<=1 else 1)' "$@"
}
wider() { calls_of set_island_rect | tail -1 | awk -v w="$1" 'NF == 5 && $4 > w { ok = 1 } END { exit !ok }'; }
# The centre of a named part in the last trace logged with that label: "x y" on the page.
part_at() { # label-prefix name
  calls_of log_line | python3 -c 'import json, re, sys
prefix, name = sys.argv[1], sys.argv[2]
found = ""
for line in sys.stdin:
    text = json.loads(line.split(" ", 1)[1])
    if isinstance(text, str) and text.startswith(prefix):
        m = re.search(r"\b" + re.escape(name) + r"=(-?\d+),(-?\d+),(\d+),(\d+)", text)
        if m:
            x, y, w, h = map(int, m.groups())
            found = f"{x + w // 2} {y + h // 2}"
print(found)
sys.exit(0 if found else 1)' "$1" "$2"
}
# The page's coordinates are the work area's; the window shows only the island's part.
point_at() { xdotool mousemove $((ox + $1)) $((oy + $2)); }
# Clicks there until the command holds (at most 4 clicks, 2 s each): the native cursor
# watch lets input into the island only once it has seen the pointer.
click_until() { # x y command...
  local x=$1 y=$2 try; shift 2
  point_at "$x" "$y"
  for try in 1 2 3 4; do
    sleep 0.3
    xdotool click 1
    wait_for 2 "$@" && return 0
  done
  return 1
}
click_part() { # label-prefix name command...
  local at bx by
  at=$(part_at "$1" "$2") || return 1
  read -r bx by <<<"$at"
  shift 2
  click_until "$bx" "$by" "$@"
}
recorded() { # python condition on `lines`, the stand-in's records
  python3 -c 'import json, sys
try:
    lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
except OSError:
    lines = []
prompts = [l["prompt"] for l in lines if "prompt" in l]
hooks = [l for l in lines if "hook" in l]
sys.exit(0 if eval(sys.argv[2]) else 1)' "$record" "$1"
}
sent_to_agent() { # the page's send_to_agent calls are exactly one with these arguments (JSON)
  python3 -c 'import json, sys
got = []
for line in open(sys.argv[1]):
    try:
        c = json.loads(line)
    except ValueError:
        continue
    if c.get("command") == "send_to_agent":
        got.append(c.get("args"))
sys.exit(0 if got == [json.loads(sys.argv[2])] else 1)' "$calls" "$1"
}
page_heard() { calls_of recap_observe | grep -qF "$1"; }
logged() { calls_of log_line | grep -qF "$1"; }
island_focused() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$island" ]]; }
workshop_open() { calls_of log_line | grep -qF "agent bar session=$session "; }

log=$LOCALAPPDATA/br.haldenvoss.tovel/tovel.log
"$tovel" & tovel_pid=$!; pids+=($tovel_pid)
island=""
check "the island window is shown" wait_for 30 find_island
if [[ -z "$island" ]]; then
  echo "tovel $(kill -0 "$tovel_pid" 2>/dev/null && echo runs || echo ended); its log:"
  cat "$log" 2>/dev/null
  echo "$passed passed, $failed failed"
  exit 1
fi
read -r ox oy wa_w _ < <(xprop -root _NET_WORKAREA | grep -o '[0-9]*, [0-9]*, [0-9]*, [0-9]*' | head -1 | tr -d ,)
point_at 300 500
check "the island settles compact after its greeting" wait_for 30 rect_is 64 52

# The agent in its terminal, in a project folder of its own.
(cd "$work/project" && exec xterm -T "agent terminal" -e python3 "$agent" "$record" "$hook" "$session" 2>"$work/xterm.err") & pids+=($!)
check "the agent starts in its terminal and its hook is heard" wait_for 25 recorded 'hooks and hooks[0]["rc"] == 0'
check "the island takes the session" wait_for 20 page_heard "\"session_id\": \"$session\""
# The user's first prompt, typed in the terminal, starts the session's work.
terminal=""
find_terminal() { terminal=$(xdotool search --onlyvisible --name '^agent terminal$' 2>/dev/null | head -1); test -n "$terminal"; }
check "the terminal's window is shown" wait_for 10 find_terminal
xdotool windowactivate --sync "$terminal" 2>/dev/null
xdotool type --delay 40 "look at the cart"
xdotool key Return
check "the agent takes the prompt typed in its terminal" wait_for 10 recorded 'prompts == ["look at the cart"]'
check "and the island hears it" wait_for 15 page_heard '"prompt": "look at the cart"'
point_at 300 500

compact_x=$((wa_w - 64 - 16))
check "a click opens the island" click_until $((compact_x + 32)) 26 wider 600
check "its rail says where its buttons are" wait_for 10 part_at "island rail" claude
check "the Workshop's rail button opens the Workshop with its agent bar" click_part "island rail" claude wait_for 3 workshop_open
shot workshop
check "a click in the agent bar gives the island the keyboard" click_part "agent bar session=$session" input island_focused
xdotool type --delay 40 "first line"
xdotool key shift+Return
xdotool type --delay 40 "second line"
xdotool key Return
check "the page sends both lines to the session's agent" \
  wait_for 10 sent_to_agent "{\"agent\": \"claude\", \"text\": \"first line\\nsecond line\", \"sessionId\": \"$session\"}"
check "the agent gets them as one prompt" wait_for 15 recorded 'len(prompts) >= 2'
check "and only that prompt" recorded 'prompts == ["look at the cart", "first line\nsecond line"]'
check "the agent's hook tells the island the prompt" wait_for 15 page_heard '"prompt": "first line\nsecond line"'
check "the typing is logged with the agent's name" wait_for 5 grep -qF "oficina: message to claude ok" "$log"
shot sent

if ((failed)); then
  echo "what the stand-in recorded:"; cat "$record" 2>/dev/null
  [[ -s "$work/xterm.err" ]] && { echo "the terminal said:"; cat "$work/xterm.err"; }
  echo "what the page called besides the rectangles:"
  grep -v 'set_island_rect\|set_glass' "$calls" 2>/dev/null | cut -c1-240 | tail -30
  echo "its log:"; tail -30 "$log" 2>/dev/null
fi
echo "$passed passed, $failed failed"
((failed == 0))
