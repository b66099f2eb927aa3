#!/usr/bin/env bash
# End to end: the settings page "teach" and the island in the real tovel
# under X, two real windows:
#   "Testar" (the page's teach-test to the island) runs the recipe on the
#   island only once the settings window is hidden, 300 ms after at least;
#   "Refazer" (teach-redo) has the island plan the step again with a local
#   model server on loopback, replace it, save, and answer teach-redo-done
#   to the settings window; settings.json then holds the new recipes with
#   every other key, the damaged entry and an unknown key as they were.
#   teach_window.sh TOVEL [SHOTS_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_bus "$0" "$@"
own_display "$0" "$@"
tovel=$1
shots=${2:-$(mktemp -d)}
mkdir -p "$shots"
new_work
mkfifo "$TOVEL_TEST_HOOK/commands"
calls=$TOVEL_TEST_HOOK/calls.jsonl
events=$TOVEL_TEST_HOOK/events.jsonl
passed=0 failed=0
pids=()
cleanup() { exec 7>&- 2>/dev/null; for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
send() { printf '%s\n' "$1" >&7; }
shot() { import -window root "$shots/$1.png" 2>/dev/null; }

# A local model server: every chat completion answers one plan of one step.
python3 - "$work/port" >"$work/model.log" 2>&1 <<'PY' & pids+=($!)
import json, sys
from http.server import BaseHTTPRequestHandler, HTTPServer
plan = {"plano": {"resumo": "Notícias", "passos": [{"faz": "Abrir as notícias", "ferramenta": "tovel",
        "args": {"comando": "tovel.openTab", "campos": {"aba": "noticias"}}}]}}
class Model(BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("content-length", 0)))
        body = json.dumps({"choices": [{"message": {"role": "assistant", "content": json.dumps(plan)}}]}).encode()
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
server = HTTPServer(("127.0.0.1", 0), Model)
open(sys.argv[1] + ".tmp", "w").write(str(server.server_port))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
PY
wait_for 10 test -s "$work/port" || { echo "FAILED: the model server did not start"; exit 1; }
port=$(cat "$work/port")

mkdir -p "$APPDATA/Tovel"
cat >"$APPDATA/Tovel/settings.json" <<EOF
{
  "language": "pt-BR",
  "theme": "${TEACH_THEME:-claude}",
  "userName": "Ana",
  "chatProvider": "ollama",
  "ollamaUrl": "http://127.0.0.1:$port",
  "chatModels": {"ollama": "modelo"},
  "recipes": [
    {"id": "r1", "name": "Modo notas", "phrases": ["modo notas"], "said": "abre as notas", "on": true, "at": 1,
     "steps": [{"faz": "Abrir as notas", "tool": "tovel", "args": {"comando": "tovel.openTab", "campos": {"aba": "notas"}}},
               {"faz": "Abrir o chat", "tool": "tovel", "args": {"comando": "tovel.openTab", "campos": {"aba": "chat"}}}]},
    {"broken": "kept as it is"}
  ],
  "facts": [{"id": "f1", "text": "O projeto é /home/ana/Obras", "at": 1}],
  "priorityDismissed": [],
  "futureKey": {"nested": [1, 2, 3]}
}
EOF

export TOVEL_TEST_SKIP_GREETING=1
"$tovel" 2>"$work/stderr.txt" & tovel_pid=$!; pids+=($tovel_pid)
exec 7>"$TOVEL_TEST_HOOK/commands"
check "the island window is shown" wait_for 60 find_island
check "the island page has drawn" wait_for 60 bash -c "grep -q set_island_rect '$calls'"
# Drawn is not yet listening: the tray's events reach the page once it has
# subscribed, and it asks for the agent's backlog after that.
check "the island page listens" wait_for 60 bash -c "grep -q '\"hook_backlog\"' '$calls'"

settings_shown() { xdotool search --onlyvisible --name '^Configura' >/dev/null 2>&1; }
hidden() { ! settings_shown; }
# The island's calls of a command, as "at" times (ms).
island_calls() { # command
  python3 - "$calls" "$1" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    try:
        c = json.loads(line)
    except ValueError:
        continue
    if c.get("command") == sys.argv[2] and c.get("window", "island") == "island":
        print(c.get("at", 0))
PY
}
ran() { [[ -n "$(island_calls pc_history_save)" ]]; }

settings=""
X=0 Y=0  # until the window is found, so a failed opening reports instead of stopping the script
geometry() {
  settings=$(xdotool search --onlyvisible --name '^Configura' 2>/dev/null | head -1)
  [[ -n "$settings" ]] && eval "$(xdotool getwindowgeometry --shell "$settings")"
}
# A click at x, y of the settings window's page.
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep 0.6; }
crop() { shot "$1" && convert "$shots/$1.png" -crop "920x660+$X+$Y" "$shots/$1.png"; }
# The page "teach" through the search box, as a user finds it, and the recipe's editor.
painted_before=0
painted_again() { (($(grep -c '"settings_painted"' "$calls") > painted_before)); }
open_teach() {
  painted_before=$(grep -c '"settings_painted"' "$calls")
  send '{"tray":"settings"}'
  # Mapped unseen, the window is shown once its page has drawn.
  wait_for 60 settings_shown && wait_for 60 painted_again && sleep 1 && geometry || return 1
  click 115 89
  xdotool type --delay 40 "Ensinamentos"
  sleep 0.5
  xdotool key Return
  sleep 1.5
}
check "tray Settings opens the settings window on the page teach" open_teach
crop teach-page
click 824 176
crop editor

# Testar: the island runs the recipe once the window has gone.
click 295 490
check "Testar hides the settings window" wait_for 30 hidden
hidden_at=$(now_ms)
check "the recipe then runs on the island" wait_for 30 ran
started=$(island_calls pc_watch_escape | head -1)
echo "settings hidden at $hidden_at, the run started at ${started:-never}"
check "the run starts once the window is hidden, 300 ms later" test -n "$started" -a "$((started - hidden_at))" -ge 200
shot tested

# Refazer: step 2 planned again by the model and saved with the rest untouched.
before=$work/before.json
cp "$APPDATA/Tovel/settings.json" "$before"
check "the settings window opens again" open_teach
click 819 446
xdotool type --delay 30 "abre as notícias"
xdotool key Return
sleep 0.3
crop redoing
redone() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["recipes"][0]; sys.exit(0 if r["steps"][1]["faz"]=="Abrir as notícias" else 1)' "$APPDATA/Tovel/settings.json" 2>/dev/null; }
check "the island replaces the step and saves" wait_for 30 redone
sleep 1
crop redone
check "settings.json holds the new step, the rest as it was" python3 - "$before" "$APPDATA/Tovel/settings.json" <<'PY'
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:3])
steps = [s["faz"] for s in b["recipes"][0]["steps"]]
print("steps now:", steps)
others = [k for k in set(a) | set(b) if k != "recipes" and a.get(k) != b.get(k)]
print("other keys changed:", others)
ok = (steps == ["Abrir as notas", "Abrir as notícias"] and b["recipes"][1] == {"broken": "kept as it is"}
      and b["recipes"][0]["id"] == "r1" and b["recipes"][0]["phrases"] == ["modo notas"]
      and not others and b.get("futureKey") == {"nested": [1, 2, 3]} and b.get("userName") == "Ana")
sys.exit(0 if ok else 1)
PY

((failed == 0)) || { echo "island calls:"; grep -v set_island_rect "$calls" | tail -n 25 | cut -c1-300; echo "stderr:"; tail -n 20 "$work/stderr.txt"; }
echo "passed $passed, failed $failed"
((failed == 0))
