#!/usr/bin/env bash
# End to end: the real tovel against a stand-in of the user's Apps Script web
# app (app/web/test/bridge-web-app: the carried script itself, run by Node
# over TLS for both Google hosts, with mocked calendar services):
#   the copied script is read back from the X clipboard, marked for clipboard
#   managers as a secret, and deployed as it is; a web app still asking for a
#   sign-in refuses the connect as "access"; connecting answers the mock
#   account and stores calendar-url and calendarAccount; the agenda holds
#   the two selected calendars' events sorted, and the unselected one without
#   events; an event is created, one occurrence of a weekly series changed
#   alone, one deleted; a start that matches no occurrence answers notFound;
#   a script with another key answers badKey and the connection stays; a
#   changed account in the agenda is saved with settings-changed; the
#   island's calendar view (list, event, month) and the settings page are
#   shot for a person to look at, in the Claude theme in Portuguese and the
#   light theme in English.
#   calendar_web_app.sh TOVEL WEB_DIR [SHOTS_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_bus "$0" "$@"
own_display "$0" "$@"
tovel=$1
web=$2
shots=${3:-$(mktemp -d)}
mkdir -p "$shots"
root=$(cd "$here/../.." && pwd)
new_work
passed=0 failed=0
pids=()
cleanup() { exec 7>&- 2>/dev/null; for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; if [[ -n "${TOVEL_KEEP_WORK:-}" ]]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT
# The key and the address go to a keyring of the test's own on this session's bus.
mkdir -p "$work/home"
printf 'tovel-test-password' | HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
gdbus wait --session --timeout 10 org.freedesktop.secrets
shot() { import -window root "$shots/$1.png" 2>/dev/null; }

# The stand-in web app, bundled from its TypeScript with the script mocks.
(cd "$web" && npx rolldown test/bridge-web-app/server.ts -o "$work/web-app.mjs" -p node -f esm >/dev/null 2>&1) || { echo "FAILED: bundling the web app"; exit 1; }
TOVEL_TLS_DIR=$root/tests/support/tls node "$work/web-app.mjs" "$work/port" 2>"$work/web-app.txt" & pids+=($!)
wait_for 20 test -s "$work/port" || { echo "FAILED: the web app did not start"; exit 1; }
port=$(cat "$work/port")
export TOVEL_TEST_HOST_ROUTES="script.google.com=$port,script.googleusercontent.com=$port"
export TOVEL_TEST_CA_FILE=$root/tests/support/tls/ca.pem
app() { curl -sS --cacert "$TOVEL_TEST_CA_FILE" --connect-to "script.google.com::127.0.0.1:$port" "$@"; }
deploy() { app -X PUT --data-binary @- https://script.google.com/__deploy >/dev/null; }
web_mode() { app -X POST --data "$1" https://script.google.com/__mode >/dev/null; }
EXEC=https://script.google.com/macros/s/AKfycbTovelDeploy/exec

mkfifo "$TOVEL_TEST_HOOK/commands"
calls=$TOVEL_TEST_HOOK/calls.jsonl answers=$TOVEL_TEST_HOOK/answers.jsonl events=$TOVEL_TEST_HOOK/events.jsonl
settings_file=$APPDATA/Tovel/settings.json
mkdir -p "$APPDATA/Tovel"

start() { # theme language
  python3 - "$settings_file" "$1" "$2" <<'PY'
import json, sys
path, theme, language = sys.argv[1:]
try:
    s = json.load(open(path))
except (OSError, ValueError):
    s = {}
s.update(theme=theme, language=language)
json.dump(s, open(path, "w"))
PY
  : >"$answers"
  "$tovel" 2>>"$work/stderr.txt" & tovel_pid=$!; pids+=($tovel_pid)
  exec 7>"$TOVEL_TEST_HOOK/commands"
  wait_for 60 find_island && wait_for 60 bash -c "grep -q set_island_rect '$calls'"
}
stop() {
  exec 7>&-
  kill "$tovel_pid" 2>/dev/null
  wait "$tovel_pid" 2>/dev/null
}
# Sends one command (JSON args) from a window and waits for its answer: prints it as JSON.
asked=0
ask() { # window command args
  asked=$(wc -l <"$answers" 2>/dev/null || echo 0)
  printf '{"command":"%s","window":"%s","args":%s}\n' "$2" "$1" "$3" >&7
  wait_for 50 bash -c "(( \$(wc -l <'$answers') > $asked ))" || { echo '{"error":"no answer"}'; return 1; }
  sed -n "$((asked + 1))p" "$answers" | tee -a "$work/replies.txt"
}
field() { python3 -c 'import json,sys; a=json.loads(sys.argv[1]); v=a.get(sys.argv[2]); print(v if isinstance(v,str) else json.dumps(v))' "$1" "$2"; }
py() { python3 -c "$@"; }

check "tovel starts and its island page draws" start claude pt-BR

# Copying: the script with its key, read back from the clipboard, marked secret.
reply=$(ask settings calendar_copy_script '{}')
check "the copy answers null" test "$(field "$reply" ok)" = null
script=$(xclip -o -selection clipboard 2>/dev/null)
key=$(grep -o 'const KEY = "[A-Za-z0-9_-]*"' <<<"$script" | sed 's/.*"\(.*\)"/\1/')
check "the clipboard holds the script with a key of 32 URL-safe characters" test "${#key}" = 32
check "the clipboard offers the secret hint" bash -c "xclip -o -selection clipboard -t TARGETS | grep -qx x-kde-passwordManagerHint"
check "the hint says secret" test "$(xclip -o -selection clipboard -t x-kde-passwordManagerHint 2>/dev/null)" = secret
reply=$(ask settings calendar_copy_script '{}')
check "a second copy carries the same key" bash -c "xclip -o -selection clipboard | grep -q 'const KEY = \"$key\"'"

# Not deployed yet: Google's sign-in page.
reply=$(ask settings calendar_connect "{\"url\":\"$EXEC\"}")
check "a web app asking for a sign-in refuses the connect as access" test "$(field "$reply" error)" = access
printf '%s' "$script" | deploy
for said in "503 api: HTTP 503" "foreign access" "loop access"; do
  web_mode "${said%% *}"
  reply=$(ask settings calendar_connect "{\"url\":\"$EXEC\"}")
  check "a web app answering ${said%% *} gives ${said#* }" test "$(field "$reply" error)" = "${said#* }"
done
web_mode ok
reply=$(ask settings calendar_connect "{\"url\":\"  $EXEC \"}")
check "connecting answers the mock account" test "$(field "$reply" ok)" = ana@example.com
check "calendarAccount is saved" py "import json,sys; sys.exit(json.load(open('$settings_file')).get('calendarAccount') != 'ana@example.com')"
check "settings-changed went out" grep -q '"settings-changed"' "$events"

today=$(py "import time; print(int(time.time()//86400*86400*1000))")
span="{\"from\":$((today - 86400000 * 2)),\"to\":$((today + 86400000 * 30))}"
agenda=$(ask island calendar_events "$span")
check "the agenda has both selected calendars' events, by start, and the unselected one without events" py "
import json, sys
a = json.loads(sys.argv[1])['ok']
ev = a['events']
starts = [e['start'] for e in ev]
cals = {e['calendarId'] for e in ev}
ids = [c['id'] for c in a['calendars']]
sys.exit(not (starts == sorted(starts) and cals == {'ana@example.com', 'familia@group.calendar.google.com'} and 'feriados@holiday.calendar.google.com' in ids and len([e for e in ev if e['id'] == 'weekly-sync']) == 3))
" "$agenda"

# Shots of the island's calendar view and the settings page come later, once the edits are made.
second=$(py "import json,sys; ev=[e for e in json.loads(sys.argv[1])['ok']['events'] if e['id']=='weekly-sync']; print(int(ev[1]['start']))" "$agenda")
reply=$(ask island calendar_create "{\"event\":{\"calendarId\":\"ana@example.com\",\"title\":\"  Corrida \",\"allDay\":false,\"start\":$((today + 86400000 * 2 + 7200000 * 6)),\"end\":$((today + 86400000 * 2 + 7200000 * 6 + 3600000)),\"colorId\":\" 2 \"}}")
check "creating answers the new event with its colour" py "import json,sys; e=json.loads(sys.argv[1])['ok']; sys.exit(not (e['title']=='Corrida' and e['colorId']=='2' and e['color']=='#33B679'))" "$reply"
reply=$(ask island calendar_update "{\"id\":\"weekly-sync\",\"start\":$second,\"event\":{\"calendarId\":\"ana@example.com\",\"title\":\"Reunião semanal (remota)\",\"allDay\":false,\"start\":$((second + 3600000)),\"end\":$((second + 7200000))}}")
check "updating one occurrence answers it changed" py "import json,sys; e=json.loads(sys.argv[1])['ok']; sys.exit(not (e['title']=='Reunião semanal (remota)' and e['start']==$((second + 3600000))))" "$reply"
state=$(app https://script.google.com/__calendars)
check "only that occurrence of the weekly series changed" py "
import json, sys
me = [c for c in json.loads(sys.argv[1]) if c['id'] == 'ana@example.com'][0]['events']
w = [e['title'] for e in me if e['id'] == 'weekly-sync']
sys.exit(sorted(w) != ['Reunião semanal', 'Reunião semanal', 'Reunião semanal (remota)'])
" "$state"
reply=$(ask island calendar_update "{\"id\":\"weekly-sync\",\"start\":$((second + 60000 * 7)),\"event\":{\"calendarId\":\"ana@example.com\",\"title\":\"x\",\"allDay\":false,\"start\":1,\"end\":2}}")
check "a start that matches no occurrence answers notFound" test "$(field "$reply" error)" = notFound
reply=$(ask island calendar_delete "{\"calendarId\":\"ana@example.com\",\"id\":\"lunch\",\"start\":$(py "import json,sys; print(int([e for e in json.loads(sys.argv[1])['ok']['events'] if e['id']=='lunch'][0]['start']))" "$agenda")}")
check "deleting answers null" test "$(field "$reply" ok)" = null
check "the deleted event is gone" bash -c "! curl -sS --cacert '$TOVEL_TEST_CA_FILE' --connect-to script.google.com::127.0.0.1:$port https://script.google.com/__calendars | grep -q '\"lunch\"'"

# A script deployed with another key: badKey, and the connection stays.
sed "s/const KEY = \"$key\"/const KEY = \"another-key-another-key-another-k\"/" <<<"$script" | deploy
reply=$(ask settings calendar_connect "{\"url\":\"https://script.google.com/macros/s/Other/exec\"}")
check "a script with another key answers badKey" test "$(field "$reply" error)" = badKey
check "the earlier connection stays" py "import json,sys; sys.exit(json.load(open('$settings_file')).get('calendarAccount') != 'ana@example.com')"
printf '%s' "$script" | deploy
reply=$(ask island calendar_events "$span")
check "the saved address still answers" py "import json,sys; sys.exit('ok' not in json.loads(sys.argv[1]))" "$reply"

# The script now runs as another account: the agenda's address is saved and announced.
app -X POST --data bia@example.com https://script.google.com/__email >/dev/null
changes=$(grep -c '"settings-changed"' "$events")
reply=$(ask island calendar_events "$span")
check "another account in the agenda is saved" py "import json,sys; sys.exit(json.load(open('$settings_file')).get('calendarAccount') != 'bia@example.com')"
check "and announced with settings-changed" test "$(grep -c '"settings-changed"' "$events")" -gt "$changes"
stop

# ---- the look, in the Claude theme in Portuguese and the light theme in English
click_at() { xdotool mousemove "$1" "$2"; sleep 0.6; xdotool click 1; sleep 2; }
look() { # theme language
  start "$1" "$2"
  sleep 3
  printf '{"tray":"open"}\n' >&7
  sleep 3
  shot "$1-$2-open"
  # The rail's calendar button, the third on the left.
  xdotool mousemove 994 199; sleep 0.6; xdotool click 1
  sleep 3
  shot "$1-$2-calendar"
  click_at 1296 121 # the second event of today
  shot "$1-$2-event"
  xdotool key Escape
  sleep 1
  click_at 1659 24 # the month grid
  shot "$1-$2-month"
  printf '{"tray":"settings"}\n' >&7
  sleep 4
  click_at 1056 402 # the side bar's calendar page
  shot "$1-$2-settings"
  # Disconnected, the page leads through the set-up again.
  [[ $1 == light ]] && click_at 1824 133 && shot "$1-$2-settings-guide"
  stop
}
look claude pt-BR
look light en

echo "passed: $passed, failed: $failed (shots in $shots)"
((failed == 0))
