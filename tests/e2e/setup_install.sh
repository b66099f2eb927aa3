#!/usr/bin/env bash
# End to end: a first install and an uninstall through tovel-setup's page with
# the package it carries, as a user clicks them (the page in English). The
# folder dialog opens in the proposed folder's parent; a folder chosen there
# (a blank, quotes and a dollar sign in its name) gets "Tovel" added; the
# install puts tovel, tovel-hook, the uninstaller and the setup copy into
# it, hands the choices over in installer.json
# and points the uninstall entry at the copy; the uninstall started as that
# entry says runs from a temporary copy, removes the folder and the entry, and
# the copy is gone after its window closes.
#   setup_install.sh TOVEL_SETUP [OUT_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_display "$0" "$@"
setup=$1
out=${2:-$(mktemp -d)}
mkdir -p "$out"
work=$(mktemp -d)
picked="$work/My 'Apps' \$x"
export HOME=$work/home LOCALAPPDATA=$work/local APPDATA=$work/roaming
export XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
export TOVEL_TEST_PIPE_ROOT=$work LANGUAGE=en DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
mkdir -p "$HOME" "$LOCALAPPDATA" "$APPDATA" "$picked" && mkdir -m 700 "$XDG_RUNTIME_DIR"
temp=$work/tovel-$(id -u)
dir=$picked/Tovel
hive=$LOCALAPPDATA/windows-registry/hkcu.json
passed=0 failed=0
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT

window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
gone() { local s; s=$(ps -o stat= -p "$1"); [[ -z "$s" || "$s" == Z* ]]; }
installed() { [[ -x "$dir/tovel" && -x "$dir/tovel-hook" && -x "$dir/uninstall" && -x "$dir/tovel-setup" ]]; }
entry() { # value name
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tovel"][sys.argv[2]]["data"])' "$hive" "$1" 2>/dev/null
}
entry_is() { [[ "$(entry "$1")" == "$2" ]]; }
no_entry() { ! entry DisplayVersion >/dev/null; }
has_window() { [[ -n "$(window "$1")" ]]; }
# Clicks the page at a point of its window (the page's own layout), once its window is there.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

"$setup" >"$work/install.out" 2>&1 & p=$!; pids+=($p)
check "the install window is shown" wait_for 30 has_window "Instalar o Tovel"
w=$(window "Instalar o Tovel")
sleep 2  # the page's entrance
click "$w" 345 419  # Change…
check "the folder dialog opens" wait_for 20 has_window "Choose where to install Tovel"
d=$(window "Choose where to install Tovel")
xdotool windowactivate --sync "$d"
sleep 0.5
import -window root "$out/dialog.png"
xdotool key ctrl+l && sleep 0.3 && xdotool type --delay 20 "$picked/" && sleep 0.3 && xdotool key Return
check "choosing a folder closes it" wait_for 20 bash -c "! xdotool search --onlyvisible --name '^Choose where' >/dev/null 2>&1"
sleep 1
click "$w" 220 476  # Install
check "the install puts the programs into the folder" wait_for 90 installed
check "the choices are handed over" wait_for 10 \
  bash -c "[[ \$(cat '$APPDATA/Tovel/installer.json' 2>/dev/null) == '{\"autostart\":true,\"theme\":\"dark\"}' ]]"
check "the entry names the folder" wait_for 10 entry_is InstallLocation "\"$dir\""
check "the uninstall string points at the setup copy" wait_for 10 entry_is UninstallString "\"$dir/tovel-setup\" --uninstall"
check "the quiet one at the uninstaller" wait_for 10 entry_is QuietUninstallString "\"$dir/uninstall\" /S"
check "no package file is left" bash -c "! ls '$temp' | grep -q '^tovel-1.0.33-'"
sleep 2
import -window "$w" "$out/installed.png"
click "$w" 220 352  # Close
check "Close ends the program" wait_for 15 gone $p

# As the system's list of programs starts it.
"$dir/tovel-setup" --uninstall >"$work/uninstall.out" 2>&1
check "the installed copy hands over and ends" test $? = 0
check "its temporary copy shows the uninstall window" wait_for 40 has_window "Desinstalar o Tovel"
w=$(window "Desinstalar o Tovel")
copy=$(ls "$temp" | grep '^tovel-uninstall-' | head -1)
sleep 2
click "$w" 220 302  # Uninstall
check "the uninstall removes the install folder" wait_for 60 test ! -e "$dir"
check "and the uninstall entry" wait_for 10 no_entry
check "the settings folder stays" test -d "$APPDATA/Tovel"
sleep 2
import -window "$w" "$out/removed.png"
wmctrl -c "Desinstalar o Tovel"
check "the copy deletes itself once its window is closed" wait_for 20 test ! -e "$temp/$copy"

echo "passed $passed, failed $failed"
((failed == 0))
