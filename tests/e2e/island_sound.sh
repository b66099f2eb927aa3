#!/usr/bin/env bash
# End to end: the island's sounds start at launch without a click. tovel runs
# against a sound server of its own; the launch greeting plays its sounds, so
# the island's web process opens its output streams on the server while nobody
# has touched the island (the web engine's default autoplay policy held the
# page's audio until the user's first click: nothing played at launch).
#   island_sound.sh TOVEL
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_display "$0" "$@"
tovel=$1
new_work
mkdir -p "$APPDATA/Tovel" "$work/sound"
echo '{"dockEdge": "top", "dockPos": 0.5}' >"$APPDATA/Tovel/settings.json"
passed=0 failed=0
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

cat >"$work/sound/server.pa" <<PA
load-module module-native-protocol-unix socket=$work/sound/native auth-anonymous=1
load-module module-null-sink sink_name=out
set-default-sink out
PA
PULSE_RUNTIME_PATH=$work/sound/runtime PULSE_STATE_PATH=$work/sound/state HOME=$work/sound \
  pulseaudio -n -F "$work/sound/server.pa" --daemonize=no --exit-idle-time=-1 --disable-shm=yes \
  --log-target=stderr --log-level=error 2>"$work/sound/server.log" &
pids+=($!)
export PULSE_SERVER=unix:$work/sound/native
check "the sound server is up" wait_for 15 test -S "$work/sound/native"
# What reaches the sink, recorded from its monitor: an open stream of silence
# would pass the stream check alone.
parec -d out.monitor --raw --format=s16le --rate=48000 --channels=1 >"$work/sound/heard.raw" 2>"$work/sound/parec.log" &
pids+=($!)

"$tovel" >"$work/tovel.out" 2>&1 & pids+=($!)
streams() { pactl list sink-inputs 2>/dev/null | grep -c 'application.process.binary = "WebKitWebProcess"'; }
playing() { (( $(streams) > 0 )); }
check "the island is drawn" wait_for 30 find_island
check "the island's web process plays into the sound server, untouched" wait_for 20 playing
# The loudest sample so far; the greeting's sounds peak far above a stray bit.
loudest() {
  python3 -c 'import sys, array; a = array.array("h"); b = open(sys.argv[1], "rb").read(); a.frombytes(b[:len(b) // 2 * 2]); print(max(map(abs, a), default=0))' "$work/sound/heard.raw"
}
heard() { (( $(loudest) > 300 )); }
check "the greeting's sounds reach the sound server as sound, not silence" wait_for 20 heard
echo "passed $passed, failed $failed"
((failed == 0))
