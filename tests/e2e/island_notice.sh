#!/usr/bin/env bash
# End to end: a notice of the coding agent (raised by a real tovel-hook) under
# the compact island of the real tovel, under X with a window manager and a
# compositing manager: the card's shadow is the same along its bottom edge,
# under the mascot's canvas as beside it. Painting without a GPU darkened every
# translucent pixel that the canvas repainted, into a dark block there.
#   island_notice.sh TOVEL TOVEL_HOOK [SHOTS_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  exec dbus-run-session -- "$0" "$@"
fi
if [[ -z "${DISPLAY:-}" ]] || ! xdpyinfo >/dev/null 2>&1; then
  exec "$here/../../scripts/with-display" "$0" "$@"
fi
tovel=$1 hook=$2
shots=${3:-$(mktemp -d)}
mkdir -p "$shots"
work=$(mktemp -d)
export LOCALAPPDATA=$work/local APPDATA=$work/roaming XDG_RUNTIME_DIR=$work/run TOVEL_TEST_HOOK=$work/hook TOVEL_TEST_PIPE_ROOT=$work XDG_DATA_HOME=$work/data
export TOVEL_TEST_SKIP_GREETING=1
mkdir -p "$LOCALAPPDATA" "$APPDATA" "$TOVEL_TEST_HOOK" && mkdir -m 700 "$XDG_RUNTIME_DIR"
calls=$TOVEL_TEST_HOOK/calls.jsonl
passed=0 failed=0
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
rect_is() { # w h: the last island rectangle, within a pixel
  calls_of set_island_rect | tail -1 | python3 -c 'import sys; r=sys.stdin.read().split(); w,h=map(float,sys.argv[1:3])
sys.exit(0 if len(r)==5 and abs(float(r[3])-w)<=1 and abs(float(r[4])-h)<=1 else 1)' "$@"
}
# Below the card, the shadow at 150 px from the right end (under the mascot's canvas) is the
# one at 270 px (beside it), within 24 in each channel.
shadow_even() {
  import -window root "$shots/notice.png" 2>/dev/null || return 1
  python3 - "$shots/notice.png" $((ox + wa_w - 270)) $((ox + wa_w - 150)) "$oy" <<'PY'
import subprocess, sys
shot, a, b, top = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def column(x):
    out = subprocess.run(["convert", shot, "-crop", f"1x300+{x}+{top}", "txt:-"], capture_output=True, text=True).stdout
    return [[int(float(v)) for v in line.split("(")[1].split(")")[0].split(",")[:3]] for line in out.splitlines()[1:]]
desk = [128, 128, 128]
ca, cb = column(a), column(b)
card = [y for y, p in enumerate(ca) if max(abs(c - d) for c, d in zip(p, desk)) > 40]
if not card or card[-1] + 40 > len(ca):
    sys.exit(1)
bottom = card[-1]
worst = max(max(abs(p - q) for p, q in zip(ca[y], cb[y])) for y in range(bottom + 2, bottom + 40))
print(f"card bottom at {bottom}, the largest difference below it {worst}")
sys.exit(0 if worst <= 24 else 1)
PY
}

xsetroot -solid '#808080'
"$tovel" 2>"$work/stderr.txt" & pids+=($!)
island=""
check "the island window is shown" wait_for 30 find_island
read -r ox oy wa_w _ < <(xprop -root _NET_WORKAREA | grep -o '[0-9]*, [0-9]*, [0-9]*, [0-9]*' | head -1 | tr -d ,)
xdotool mousemove $((ox + 300)) $((oy + 500))
check "the island settles compact" wait_for 30 rect_is 64 52
offer='{"hook_event_name":"PreToolUse","session_id":"e2e-n","cwd":"/tmp/shop","tool_name":"mcp__ccd_session__start_session","tool_input":{"initiation":"offer"}}'
printf '%s' "$offer" | "$hook" >/dev/null 2>&1
# Seen after the mascot's surprise (1.2 s), which repaints its canvas every frame.
sleep 2
check "the notice's shadow is not darkened under the mascot" wait_for 8 shadow_even
echo "$passed passed, $failed failed"
((failed == 0))
