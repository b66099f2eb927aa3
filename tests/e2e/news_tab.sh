#!/usr/bin/env bash
# End to end: the real tovel's news tab against stand-ins of the news hosts
# (tests/e2e/news_servers.py: the aggregator with its article pages and
# batchexecute call, the trends feed and the favicon service over TLS, a
# publisher over plain HTTP), routed by the test build: the tab lists the
# fixture feed, the story rows ask for their articles and icons as they come
# into view, and the view is shot for a person to look at in the Claude theme
# in Portuguese and the light theme in English.
#   news_tab.sh TOVEL [SHOTS_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_bus "$0" "$@"
own_display "$0" "$@"
tovel=$1
shots=${2:-$(mktemp -d)}
mkdir -p "$shots"
root=$(cd "$here/../.." && pwd)
new_work
passed=0 failed=0
pids=()
cleanup() { exec 7>&- 2>/dev/null; for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; if [[ -n "${TOVEL_KEEP_WORK:-}" ]]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT
shot() { import -window root "$shots/$1.png" 2>/dev/null; }

python3 "$here/news_servers.py" "$root/tests/fixtures/news" "$root/tests/support/tls" "$work/ports" 2>"$work/served.txt" & pids+=($!)
wait_for 20 test -s "$work/ports" || { echo "FAILED: the news hosts did not start"; exit 1; }
read -r tls plain <"$work/ports"
export TOVEL_TEST_HOST_ROUTES="news.google.com=$tls,trends.google.com=$tls,www.google.com=$tls,publisher.test=$plain"
export TOVEL_TEST_CA_FILE=$root/tests/support/tls/ca.pem

mkfifo "$TOVEL_TEST_HOOK/commands"
calls=$TOVEL_TEST_HOOK/calls.jsonl
settings_file=$APPDATA/Tovel/settings.json
mkdir -p "$APPDATA/Tovel"

start() { # theme language
  python3 - "$settings_file" "$1" "$2" <<'PY'
import json, sys
path, theme, language = sys.argv[1:]
json.dump({"theme": theme, "language": language, "newsOn": True}, open(path, "w"))
PY
  "$tovel" 2>>"$work/stderr.txt" & tovel_pid=$!; pids+=($tovel_pid)
  exec 7>"$TOVEL_TEST_HOOK/commands"
  wait_for 60 find_island && wait_for 60 bash -c "grep -q set_island_rect '$calls'"
}
stop() {
  exec 7>&-
  kill "$tovel_pid" 2>/dev/null
  wait "$tovel_pid" 2>/dev/null
}
served() { grep -c "$1" "$work/served.txt"; }
click_at() { xdotool mousemove "$1" "$2"; sleep 0.6; xdotool click 1; sleep 2; }

look() { # theme language
  start "$1" "$2"
  sleep 3
  printf '{"tray":"open"}\n' >&7
  sleep 3
  shot "$1-$2-open"
  # The right rail's news button, the third.
  click_at "${NEWS_X:-1880}" "${NEWS_Y:-175}"
  sleep 3
  shot "$1-$2-news"
  check "the tab asked for the top list and the trends ($1)" bash -c "grep -q '^news.google.com /rss?' '$work/served.txt' && grep -q '^trends.google.com /trending/rss' '$work/served.txt'"
  check "the rows in view asked for their icons ($1)" test "$(served '^www.google.com /s2/favicons')" -ge 3
  check "and for their publishers' pages ($1)" test "$(served '^publisher.test /')" -ge 3
  click_at "${ROW_X:-1250}" "${ROW_Y:-172}"
  sleep 2
  shot "$1-$2-story"
  printf '{"tray":"settings"}\n' >&7
  sleep 4
  click_at "${PAGE_X:-1056}" "${PAGE_Y:-501}" # the side bar's news page
  shot "$1-$2-settings"
  stop
}
look claude pt-BR
look light en

echo "passed: $passed, failed: $failed (shots in $shots)"
((failed == 0))
