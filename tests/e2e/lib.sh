# Helpers of the end-to-end scripts, sourced after they set `passed` and `failed`.

check() { # name, command...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"; else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
wait_for() { # seconds, command...
  local until=$((SECONDS + $1)); shift
  while ! "$@"; do ((SECONDS < until)) || return 1; sleep 0.1; done
}
now_ms() { date +%s%3N; }
# The island's window in $island; a window that goes away under the query is looked for again.
find_island() { island=$(xdotool search --onlyvisible --name '^Tovel$' 2>/dev/null | head -1); test -n "$island"; }
# The page's calls of one command since a time (ms), from the test hook's $calls:
# "at x y width height" for the island's rectangle, else "at" and the first argument as JSON.
calls_of() { # command [since_ms]
  python3 - "$calls" "$1" "${2:-0}" <<'PY'
import json, sys
path, name, since = sys.argv[1], sys.argv[2], int(sys.argv[3])
try:
    lines = open(path).read().splitlines()
except OSError:
    lines = []
for line in lines:
    try:
        c = json.loads(line)
    except ValueError:
        continue
    if c.get("command") != name or c.get("at", 0) < since:
        continue
    a = c.get("args", {})
    if name == "set_island_rect":
        print(c["at"], *(round(a.get(k, 0), 1) for k in ("x", "y", "width", "height")))
    else:
        print(c["at"], json.dumps(next(iter(a.values()), None)))
PY
}
