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
