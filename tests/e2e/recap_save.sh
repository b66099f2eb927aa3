#!/usr/bin/env bash
# End to end: the real tovel under X with a window manager and a compositing
# manager, a recap store holding last week's work. The tray's "recap" opens
# the weekly recap; its "Share image" and then "Save image" are clicked with
# xdotool where the page logs the settled buttons, and a valid 1080 × 1920 PNG
# lands in the Pictures folder through the real command.
#   recap_save.sh TOVEL [SHOTS_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_bus "$0" "$@"
own_display "$0" "$@"
tovel=$1
shots=${2:-$(mktemp -d)}
mkdir -p "$shots"
new_work
# Not about the launch greeting: the island starts folded.
export TOVEL_TEST_SKIP_GREETING=1
export USERPROFILE=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$LOCALAPPDATA/br.haldenvoss.tovel" "$USERPROFILE/Pictures" "$XDG_CONFIG_HOME"
mkfifo "$TOVEL_TEST_HOOK/commands"
pictures=$USERPROFILE/Pictures
# Two hours of work on last week's Tuesday.
python3 - "$LOCALAPPDATA/br.haldenvoss.tovel/recap.json" <<'PY'
import datetime, json, sys
today = datetime.datetime.now().replace(hour=0, minute=0, second=0, microsecond=0)
tuesday = today - datetime.timedelta(days=today.weekday() + 6) + datetime.timedelta(hours=10)
start = int(tuesday.timestamp())
turn = {"agent": "integration_claude", "project": "shop", "start": start, "end": start + 7200,
        "filesChanged": 4, "linesAdded": 120, "linesRemoved": 30, "commandsRun": 6, "questions": 1}
json.dump({"schemaVersion": 1, "turns": [turn], "decisions": []}, open(sys.argv[1], "w"))
PY
calls=$TOVEL_TEST_HOOK/calls.jsonl
passed=0 failed=0
pids=()
cleanup() { exec 7>&- 2>/dev/null; for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
# The page's log lines since a time (ms), one JSON text a line.
logged_since() { # since_ms
  python3 - "$calls" "$1" <<'PY'
import json, sys
try:
    lines = open(sys.argv[1]).read().splitlines()
except OSError:
    lines = []
for line in lines:
    try:
        c = json.loads(line)
    except ValueError:
        continue
    if c.get("command") == "log_line" and c.get("at", 0) >= int(sys.argv[2]):
        print(json.dumps(next(iter(c.get("args", {}).values()), "")))
PY
}
# The centre of a button from the last settled line logged since a time: "x y" in the window.
button_at() { # label-prefix name since_ms
  logged_since "$3" | python3 -c 'import json, re, sys
prefix, name = sys.argv[1], sys.argv[2]
found = ""
for line in sys.stdin:
    text = json.loads(line)
    if isinstance(text, str) and text.startswith(prefix):
        m = re.search(r"\b" + re.escape(name) + r"=(-?\d+),(-?\d+),(\d+),(\d+)", text)
        if m:
            x, y, w, h = map(int, m.groups())
            found = f"{x + w // 2} {y + h // 2}"
print(found)
sys.exit(0 if found else 1)' "$1" "$2"
}
# The last island rectangle the page sent is w × h, within a pixel.
rect_is() { # w h
  python3 - "$calls" "$@" <<'PY'
import json, sys
last = None
try:
    lines = open(sys.argv[1]).read().splitlines()
except OSError:
    lines = []
for line in lines:
    try:
        c = json.loads(line)
    except ValueError:
        continue
    if c.get("command") == "set_island_rect":
        last = c.get("args", {})
w, h = float(sys.argv[2]), float(sys.argv[3])
sys.exit(0 if last and abs(last.get("width", 0) - w) <= 1 and abs(last.get("height", 0) - h) <= 1 else 1)
PY
}
click_button() { # label-prefix name since_ms
  local at
  at=$(button_at "$@") || return 1
  read -r bx by <<<"$at"
  xdotool mousemove $((ox + bx)) $((oy + by)); sleep 0.3; xdotool click 1
}
# A click is repeated until its effect shows: the cursor watch lets input into
# the island only where the pointer is, and reports nothing a test can wait for.
press() { # label-prefix name since_ms effect-command...
  local attempt prefix=$1 name=$2 since=$3; shift 3
  for attempt in 1 2 3 4 5; do
    click_button "$prefix" "$name" "$since" || return 1
    wait_for 3 "$@" && return 0
  done
  return 1
}
saved_png() { compgen -G "$pictures/*.png" >/dev/null; }
# Every PNG in Pictures is whole and 1080 × 1920 (its signature, its header, its end).
png_is_1080_by_1920() {
  python3 - "$pictures" <<'PY'
import glob, struct, sys, zlib
files = glob.glob(sys.argv[1] + "/*.png")
ok = len(files) == 1
for f in files:
    data = open(f, "rb").read()
    ok &= data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR" and data.endswith(b"IEND\xaeB`\x82")
    w, h = struct.unpack(">II", data[16:24])
    ok &= (w, h) == (1080, 1920)
    # Each chunk's CRC holds.
    at = 8
    while ok and at < len(data):
        n, = struct.unpack(">I", data[at:at + 4])
        body = data[at + 4:at + 8 + n]
        ok &= struct.unpack(">I", data[at + 8 + n:at + 12 + n])[0] == zlib.crc32(body)
        at += 12 + n
    print(f, w, h)
sys.exit(0 if ok else 1)
PY
}

"$tovel" & tovel_pid=$!; pids+=($tovel_pid)
exec 7>"$TOVEL_TEST_HOOK/commands"
island=""
check "the island window is shown" wait_for 30 find_island
if [[ -z "$island" ]]; then
  echo "its log:"; cat "$LOCALAPPDATA/br.haldenvoss.tovel/tovel.log" 2>/dev/null
  echo "$passed passed, $failed failed"
  exit 1
fi
# The page's coordinates are the work area's; the window shows only the island's part.
read -r ox oy _ < <(xprop -root _NET_WORKAREA | grep -o '[0-9]*, [0-9]*, [0-9]*, [0-9]*' | head -1 | tr -d ,)
xdotool mousemove $((ox + 300)) $((oy + 500))
# The compact island: the tray item opens the recap.
check "the island settles compact" wait_for 20 rect_is 64 52
since=$(now_ms)
printf '%s\n' '{"tray":"recap"}' >&7
check "the tray's recap opens the weekly recap" wait_for 20 button_at "recap card" share "$since"
import -window root "$shots/recap-card.png" 2>/dev/null
check "Share image opens the share panel" press "recap card" share "$since" button_at "recap share" save "$since"
import -window root "$shots/recap-share.png" 2>/dev/null
check "Save image writes a PNG into Pictures" press "recap share" save "$since" saved_png
check "a whole PNG of 1080 × 1920" png_is_1080_by_1920
check "tovel still runs" kill -0 "$tovel_pid"

if ((failed)); then
  echo "what the page called besides the cursor:"
  grep -v 'set_island_rect\|set_glass' "$calls" 2>/dev/null | cut -c1-240 | tail -30
  echo "its log:"; tail -30 "$LOCALAPPDATA/br.haldenvoss.tovel/tovel.log" 2>/dev/null
fi
echo "$passed passed, $failed failed"
((failed == 0))
