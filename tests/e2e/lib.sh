# Helpers of the end-to-end scripts, sourced after they set `here` (their folder).

# Runs the script (given with its arguments) again in a session bus of its own
# when there is none, and on a display of its own when there is none.
own_bus() { [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || exec dbus-run-session -- "$@"; }
own_display() {
  if [[ -z "${DISPLAY:-}" ]] || ! xdpyinfo >/dev/null 2>&1; then
    exec "$here/../../scripts/with-display" "$@"
  fi
}
# A fresh folder in $work for the program's data, runtime, test hook and
# pipes, exported as the program reads them. The pages' storage is in it too:
# in the user's, one test's saved reminders showed in the next test's island.
new_work() {
  work=$(mktemp -d)
  export LOCALAPPDATA=$work/local APPDATA=$work/roaming XDG_RUNTIME_DIR=$work/run TOVEL_TEST_HOOK=$work/hook TOVEL_TEST_PIPE_ROOT=$work
  export XDG_DATA_HOME=$work/data
  mkdir -p "$LOCALAPPDATA" "$APPDATA" "$TOVEL_TEST_HOOK" && mkdir -m 700 "$XDG_RUNTIME_DIR"
}

check() { # name, command...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"; else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
wait_for() { # seconds, command...
  local until=$((SECONDS + $1)); shift
  while ! "$@"; do ((SECONDS < until)) || return 1; sleep 0.1; done
}
now_ms() { date +%s%3N; }
# The shown windows titled Tovel but the desktop companion's, which is 120 × 120 for good.
tovel_windows() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Tovel$' 2>/dev/null); do
    [[ $(xdotool getwindowgeometry "$w" 2>/dev/null) == *"Geometry: 120x120"* ]] || echo "$w"
  done
}
# The island's window in $island; a window that goes away under the query is looked for again.
find_island() { island=$(tovel_windows | head -1); test -n "$island"; }
# The page's calls of one command since a time (ms), from the test hook's $calls:
# "at x y width height" for the island's rectangle, else "at" and the first argument as JSON.
# The island's rectangle is sent relative to its window, which shows only part of the page:
# it is given in page coordinates, moved by the window's place the page last asked for.
calls_of() { # command [since_ms]
  python3 - "$calls" "$1" "${2:-0}" <<'PY'
import json, sys
path, name, since = sys.argv[1], sys.argv[2], int(sys.argv[3])
try:
    lines = open(path).read().splitlines()
except OSError:
    lines = []
origin = (0, 0)
for line in lines:
    try:
        c = json.loads(line)
    except ValueError:
        continue
    a = c.get("args", {})
    if c.get("command") == "set_island_window":
        origin = (a.get("x", 0), a.get("y", 0))
    if c.get("command") != name or c.get("at", 0) < since:
        continue
    if name == "set_island_rect":
        page = {"x": a.get("x", 0) + origin[0], "y": a.get("y", 0) + origin[1], "width": a.get("width", 0), "height": a.get("height", 0)}
        if a.get("x", 0) <= -10000:
            page = a
        print(c["at"], *(round(page.get(k, 0), 1) for k in ("x", "y", "width", "height")))
    else:
        print(c["at"], json.dumps(next(iter(a.values()), None)))
PY
}
