#!/usr/bin/env bash
# End to end: tovel's start as the screen shows it. Under X with a window
# manager and a compositing manager, the whole screen is grabbed every 20 ms
# from before tovel starts until its island is drawn (and a second after):
# no frame may show a white or opaque rectangle where the island's transparent
# window is, that is nothing but the island itself may appear.
#   island_start.sh TOVEL SCREEN_WATCH [OUT_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_display "$0" "$@"
tovel=$1 watch=$2
out=${3:-$(mktemp -d)}
rm -rf "$out" && mkdir -p "$out"
new_work
mkdir -p "$APPDATA/Tovel"
# The island docks in the middle of the top edge.
echo '{"dockEdge": "top", "dockPos": 0.5}' >"$APPDATA/Tovel/settings.json"
passed=0 failed=0
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT

frames=$out/frames.txt
coproc WATCH { "$watch" 30000 1000 "$out"; }
watch_pid=$WATCH_PID
pids+=($watch_pid)
read -r -t 10 ready <&"${WATCH[0]}"
check "the screen is watched" test "${ready%% *}" = ready
"$tovel" & pids+=($!)
cat <&"${WATCH[0]}" >"$frames"
# When the page said it had drawn, on the frames' clock.
drawn_at=$(grep -m1 '"island_drawn"' "$TOVEL_TEST_HOOK/calls.jsonl" 2>/dev/null | grep -o '"at": *[0-9]*' | grep -o '[0-9]*$')
[[ -n "$drawn_at" ]] && echo "the page said it had drawn at $((drawn_at - ${ready#* })) ms"
wait "$watch_pid"; drawn=$?
check "the island is drawn ($(grep -c . "$frames") frames)" test "$drawn" = 0

# Until the island shows, the screen shows nothing new; from then on, nothing
# white (the island and its greeting have no white face).
before=$(awk '/drawn=1/{exit} /changed=[1-9]/' "$frames")
check "nothing drawn before the island${before:+: $(head -3 <<<"$before")}" test -z "$before"
white=$(grep -v ' white=0 ' "$frames")
check "no white frame${white:+: $(head -3 <<<"$white")}" test -z "$white"
for f in "$out"/frame-*.ppm; do [[ -f "$f" ]] && convert "$f" "${f%.ppm}.png" && rm -f "$f"; done

echo "passed $passed, failed $failed"
((failed == 0))
