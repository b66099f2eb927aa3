#!/usr/bin/env bash
# End to end: the real tovel's manual finance sheet and notes against the
# stand-in of the user's Apps Script web app (app/web/test/bridge-web-app:
# the carried script itself, run by Node over TLS for both Google hosts, with
# mocked spreadsheet, Drive and document services):
#   three changes written through manual_fin_write reach the mock spreadsheet
#   in its tabs with bold frozen headers, and manual-fin carries its sheets;
#   a change written while a slow sync waits stays queued and laid over in
#   that sync's event, and goes with the next; a change older than the
#   sheet's own edit leaves the sheet's row; notes pushed make documents in
#   their tab's folders ("Geral" for none) with a ticked check struck after
#   its prefix, and pull back with their blocks; an unknown notes action is
#   badAction; the island's finance view, notes list and an open note are
#   shot for a person to look at, in the Claude theme in Portuguese and the
#   light theme in English.
#   finance_notes_web_app.sh TOVEL WEB_DIR [SHOTS_DIR]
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
s.update(theme=theme, language=language, notesSync=True)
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
py() { python3 -c "$@"; }
# The payloads of the manual-fin events so far, one a line.
fin_events() { python3 -c '
import json, sys
for line in open(sys.argv[1]):
    try: e = json.loads(line)
    except ValueError: continue
    if e.get("event") == "manual-fin": print(json.dumps(e.get("payload")))
' "$events" 2>/dev/null; }
fin_count() { fin_events | wc -l; }
export -f fin_events fin_count
export events

check "tovel starts and its island page draws" start claude pt-BR
ask settings calendar_copy_script '{}' >/dev/null
xclip -o -selection clipboard 2>/dev/null | deploy
reply=$(ask settings calendar_connect "{\"url\":\"$EXEC\"}")
check "the web app is connected" py "import json,sys; sys.exit(json.loads(sys.argv[1]).get('ok') != 'ana@example.com')" "$reply"

# ---- the finance sheet
before=$(fin_count)
ops='[{"sheet":"Contas","op":"upsert","row":{"id":"c1","nome":"Nubank","tipo":"corrente","saldo_inicial":1500}},
{"sheet":"Lancamentos","op":"upsert","row":{"id":"l1","data":"2026-12-20","tipo":"gasto","descricao":"Mercado","valor":120.5,"categoria":"Comida","conta":"c1","atualizado":"2026-12-20T12:00:00.000Z"}},
{"sheet":"Lancamentos","op":"upsert","row":{"id":"l2","data":"2026-12-05","tipo":"recebimento","descricao":"Salário","valor":3000,"conta":"c1","atualizado":"2026-12-05T12:00:00.000Z"}}]'
reply=$(ask island manual_fin_write "{\"ops\":$(tr -d '\n' <<<"$ops")}")
check "the write answers at once with the three queued" py "import json,sys; s=json.loads(sys.argv[1])['ok']; sys.exit(not (len(s['pending'])==3 and [r['id'] for r in s['sheets']['Lancamentos']]==['l1','l2']))" "$reply"
check "the background sync tells every window" wait_for 40 bash -c "(( \$(fin_count) > $before ))"
sheet=$(app https://script.google.com/__sheet)
check "the spreadsheet holds them, in its five tabs with bold frozen headers" py "
import json, sys
tabs = {t['name']: t for t in json.loads(sys.argv[1])}
e = tabs['Lancamentos']['table']
ok = sorted(tabs) == sorted(['Contas','Cartoes','Lancamentos','Categorias','Recorrentes']) and all(t['boldHeader'] and t['frozen']==1 for t in tabs.values())
ok = ok and [r[0] for r in e[1:]] == ['l1','l2'] and e[1][3] == 'Mercado' and tabs['Contas']['table'][1][:2] == ['c1','Nubank']
sys.exit(not ok)" "$sheet"
check "manual-fin carries the sheet with nothing queued" py "
import json, sys
s = json.loads(sys.argv[1])
sys.exit(not (s['pending']==[] and s['syncedAt']>0 and s['url'].startswith('https://docs.google.com/spreadsheets/') and len(s['sheets']['Lancamentos'])==2))" "$(fin_events | tail -1)"
check "the local copy is saved compact" py "import json,sys; t=open('$LOCALAPPDATA/br.haldenvoss.tovel/finance-manual.json').read(); sys.exit(not (t.startswith('{\"url\":') and '\n' not in t and json.loads(t)['pending']==[]))"

# A change written while a slow sync waits: queued, laid over in that sync's event, sent by the next.
web_mode slow
before=$(fin_count)
ask island manual_fin_write '{"ops":[{"sheet":"Lancamentos","op":"upsert","row":{"id":"l3","data":"2026-12-21","tipo":"gasto","descricao":"Padaria","valor":12.9,"atualizado":"2026-12-21T12:00:00.000Z"}}]}' >/dev/null
sleep 1
ask island manual_fin_write '{"ops":[{"sheet":"Lancamentos","op":"delete","row":{"id":"l2"}}]}' >/dev/null
check "the slow sync ends" wait_for 40 bash -c "(( \$(fin_count) > $before ))"
check "its event keeps the later delete queued and laid over" py "
import json, sys
s = json.loads(sys.argv[1])
ids = [r['id'] for r in s['sheets']['Lancamentos']]
sys.exit(not ([p['op'] for p in s['pending']]==['delete'] and ids==['l1','l3']))" "$(fin_events | sed -n "$((before + 1))p")"
check "the next sync sends it" wait_for 40 bash -c "(( \$(fin_count) > $before + 1 ))"
web_mode ok
check "the spreadsheet has lost the deleted row" py "
import json, sys
e = [t for t in json.loads(sys.argv[1]) if t['name']=='Lancamentos'][0]['table']
sys.exit([r[0] for r in e[1:]] != ['l1','l3'])" "$(app https://script.google.com/__sheet)"
# An edit older than the sheet's own keeps the sheet's row.
reply=$(ask island manual_fin_write '{"ops":[{"sheet":"Lancamentos","op":"upsert","row":{"id":"l1","data":"2026-12-20","tipo":"gasto","descricao":"Antigo","valor":1,"atualizado":"2026-12-01T00:00:00.000Z"}}]}')
reply=$(ask island manual_fin_sync '{}')
check "a change older than the sheet's edit leaves the sheet's row" py "
import json, sys
s = json.loads(sys.argv[1])['ok']
l1 = [r for r in s['sheets']['Lancamentos'] if r['id']=='l1'][0]
sys.exit(not (l1['descricao']=='Mercado' and s['pending']==[]))" "$reply"

# ---- notes
push='{"action":"notes_push","body":{"ops":[
{"op":"upsert","id":"n1","tab":"","title":"Mercado","blocks":[{"k":"check","done":1,"runs":[{"t":"pão"}]},{"k":"check","runs":[{"t":"leite"}]}]},
{"op":"upsert","id":"n2","tab":"Trabalho","title":"Reunião","blocks":[{"k":"h3","runs":[{"t":"Pauta"}]},{"k":"li","runs":[{"t":"orçamento","b":1}]}]}]}}'
reply=$(ask island notes_script "$(tr -d '\n' <<<"$push")")
check "pushed notes answer their new documents" py "import json,sys; r=json.loads(sys.argv[1])['ok']['results']; sys.exit(not (len(r)==2 and all(x['docId'] and x['modified']>0 for x in r)))" "$reply"
docs=$(app https://script.google.com/__docs)
check "the documents sit in their tab's folders, the ticked check struck after its prefix" py "
import json, sys
d = {x['title']: x for x in json.loads(sys.argv[1])}
m = d['Mercado']
ok = m['folder']=='Geral' and d['Reunião']['folder']=='Trabalho' and m['paragraphs'][0]['text']=='☑ pão' and m['paragraphs'][0]['struck']==[False,False,True,True,True]
ok = ok and m['paragraphs'][1]['text']=='☐ leite'
sys.exit(not ok)" "$docs"
reply=$(ask island notes_script '{"action":"notes_pull","body":{"known":{}}}')
check "a pull brings them back with their blocks" py "
import json, sys
d = {x['title']: x for x in json.loads(sys.argv[1])['ok']['docs']}
ok = d['Mercado']['blocks'][0]=={'k':'check','runs':[{'t':'pão'}],'done':1} and d['Reunião']['blocks'][1]=={'k':'li','runs':[{'t':'orçamento','b':1}]}
sys.exit(not ok)" "$reply"
reply=$(ask island notes_script '{"action":"fin_read","body":{}}')
check "another action is refused as badAction" py "import json,sys; sys.exit(json.loads(sys.argv[1]).get('error') != 'badAction')" "$reply"
ask island notes_save '{"store":{"notes":[{"id":"n1","tab":"Geral","title":"Mercado","blocks":[{"k":"check","done":1,"runs":[{"t":"pão"}]},{"k":"check","runs":[{"t":"leite"}]},{"k":"check","runs":[{"t":"café"}]}],"changed":1766300000000,"docId":"","modified":0,"dirty":true},{"id":"n2","tab":"Trabalho","title":"Reunião","blocks":[{"k":"p","runs":[{"t":"orçamento de 2027"}]}],"changed":1766200000000,"docId":"","modified":0,"dirty":true},{"id":"n3","tab":"Geral","title":"Ideias","blocks":[{"k":"p","runs":[{"t":"um app para a ilha"}]}],"changed":1766100000000,"docId":"","modified":0,"dirty":false}],"tabs":["Geral","Trabalho"],"deleted":[],"syncedAt":0}}' >/dev/null
check "the notes are saved compact" py "import json,sys; t=open('$LOCALAPPDATA/br.haldenvoss.tovel/notes.json').read(); sys.exit(not (t.startswith('{\"notes\":') and '\n' not in t))"
stop

# ---- the look, in the Claude theme in Portuguese and the light theme in English
click_at() { xdotool mousemove "$1" "$2"; sleep 0.6; xdotool click 1; sleep 2; }
look() { # theme language
  start "$1" "$2"
  sleep 4
  printf '{"tray":"open"}\n' >&7
  sleep 3
  # The rail's finance and notes buttons, the fourth and fifth on the left.
  click_at 994 248
  sleep 2
  shot "$1-$2-finance"
  click_at 994 295
  shot "$1-$2-notes"
  click_at 1300 69 # the first note
  shot "$1-$2-note"
  stop
}
look claude pt-BR
look light en

echo "passed: $passed, failed: $failed (shots in $shots)"
((failed == 0))
