#!/usr/bin/env bash
# End to end: the real tovel under X with a window manager asks for the
# signed-in user's password when "I forgot the password" runs (lock_forgot,
# sent through the test hook), and xdotool answers its dialog. The password
# is checked by real PAM under a policy of the test's own (pam_matrix with a
# test password file):
#   Escape and a wrong password answer "cancelled", the right one opens the
#   reset (lock_reset then stores the new password); the island's page keeps
#   answering while the dialog is open; the password reaches no log.
#   lock_prompt.sh TOVEL PAM_MATRIX
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_bus "$0" "$@"
own_display "$0" "$@"
tovel=$1 matrix=$2
right='right horse 7'
new_work
export TOVEL_TEST_PAM_CONFDIR=$work/pam
mkdir -p "$TOVEL_TEST_PAM_CONFDIR"
mkfifo "$TOVEL_TEST_HOOK/commands"
printf '%s:%s:tovel\n' "$(id -un)" "$right" >"$work/passdb"
printf 'auth required %s passdb=%s\naccount required %s passdb=%s\n' "$matrix" "$work/passdb" "$matrix" "$work/passdb" \
  >"$TOVEL_TEST_PAM_CONFDIR/tovel"
# The new lock password goes to a keyring of the test's own on this session's bus.
mkdir -p "$work/home"
printf 'tovel-test-password' | HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
gdbus wait --session --timeout 10 org.freedesktop.secrets
answers=$TOVEL_TEST_HOOK/answers.jsonl
passed=0 failed=0
pids=($keyring)
cleanup() { exec 7>&- 2>/dev/null; for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
send() { printf '%s\n' "$1" >&7; }
# The answers of one command so far, one JSON value or error text a line.
answers_of() {
  python3 - "$answers" "$1" <<'PY'
import json, sys
try:
    lines = open(sys.argv[1]).read().splitlines()
except OSError:
    lines = []
for line in lines:
    a = json.loads(line)
    if a["command"] == sys.argv[2]:
        print(json.dumps(a["ok"]) if "ok" in a else a["error"])
PY
}
answered() { # command count
  [[ $(answers_of "$1" | wc -l) -ge $2 ]]
}
last_answer_is() { # command expected
  [[ "$(answers_of "$1" | tail -1)" == "$2" ]]
}
# The password dialog: a window of its own role, so the island (also titled Tovel) is not taken.
dialog() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Tovel$' 2>/dev/null); do
    [[ $(xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null) == *'"tovel-password"'* ]] && { echo "$w"; return 0; }
  done
  return 1
}
dialog_shown() { dialog >/dev/null; }
dialog_gone() { ! dialog_shown; }
# Runs lock_forgot, waits for its dialog and hands it to the keys given (xdotool key arguments or "type:TEXT").
forgot_with() {
  local n w
  n=$(answers_of lock_forgot | wc -l)
  send '{"command":"lock_forgot"}'
  wait_for 20 dialog_shown || return 1
  w=$(dialog)
  # The loop goes on meanwhile: another command is answered while the dialog waits.
  local s
  s=$(answers_of lock_status | wc -l)
  send '{"command":"lock_status"}'
  wait_for 10 answered lock_status $((s + 1)) || return 1
  answered lock_forgot $((n + 1)) && return 1
  xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w"
  for step in "$@"; do
    # Real key events to the focused dialog (GTK ignores keys sent to a window directly).
    if [[ $step == type:* ]]; then xdotool type --delay 20 "${step#type:}"; else xdotool key "$step"; fi
  done
  wait_for 20 answered lock_forgot $((n + 1)) && wait_for 10 dialog_gone
}

"$tovel" & tovel_pid=$!; pids+=($tovel_pid)
exec 7>"$TOVEL_TEST_HOOK/commands"
check "the program answers through the test hook" wait_for 30 eval 'send "{\"command\":\"lock_status\"}"; wait_for 1 answered lock_status 1'

check "Escape closes the dialog" forgot_with Escape
check "and answers cancelled" last_answer_is lock_forgot cancelled
check "a wrong password is typed" forgot_with "type:${right}x" Return
check "and answers cancelled" last_answer_is lock_forgot cancelled
send '{"command":"lock_reset","args":{"password":"fresh"}}'
check "no reset without a confirmation" wait_for 10 eval 'answered lock_reset 1 && last_answer_is lock_reset notAllowed'

check "the right password is typed" forgot_with "type:$right" Return
check "and opens the reset" last_answer_is lock_forgot null
send '{"command":"lock_reset","args":{"password":"fresh"}}'
check "the reset stores the new password" wait_for 10 eval 'answered lock_reset 2 && last_answer_is lock_reset null'
send '{"command":"lock_verify","args":{"password":"fresh"}}'
check "which then unlocks" wait_for 10 eval 'answered lock_verify 1 && last_answer_is lock_verify null'
check "the password reaches no log" bash -c '! grep -rqF "$1" "$2"' _ "$right" "$LOCALAPPDATA" 
check "tovel still runs" kill -0 "$tovel_pid"

if ((failed)); then
  echo "answers:"; cat "$answers" 2>/dev/null
  echo "its log:"; tail -30 "$LOCALAPPDATA/br.haldenvoss.tovel/tovel.log" 2>/dev/null
fi
echo "$passed passed, $failed failed"
((failed == 0))
