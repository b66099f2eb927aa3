#!/usr/bin/env bash
# End to end: the setup page in the real tovel-setup (WebKitGTK under X) with
# the package it carries. A first install from "Hi! I'm Tovel" with the light theme
# chosen, to "Done!": the package runs silently into the default folder and
# installer.json holds the light theme. Then the installed copy's
# "--uninstall" from the goodbye screen to "See you!", which removes them. The page is clicked
# where it reports its controls (the same build in headless Chromium); each
# screen's picture is kept in OUT_DIR; no console error, no refused resource.
#   setup_page.sh TOVEL_SETUP [OUT_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
own_display "$0" "$@"
setup=$1
out=${2:-$(mktemp -d)}
mkdir -p "$out"
work=$(mktemp -d)
export HOME=$work/home LOCALAPPDATA=$work/local APPDATA=$work/roaming XDG_RUNTIME_DIR=$work/run
export TOVEL_TEST_PIPE_ROOT=$work TOVEL_WEBVIEW_CONSOLE=1
# No portal answers the colour-scheme question: the theme falls back at once.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
mkdir -p "$HOME" "$LOCALAPPDATA" "$APPDATA" && mkdir -m 700 "$XDG_RUNTIME_DIR"
passed=0 failed=0
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT

rects=$(node "$here/../../setup/web/test/rects.mjs" "" light=.swatch-light install=.btn-primary close=.win-close @.btn-primary ~installed open=.btn-primary) &&
  bye_rects=$(node "$here/../../setup/web/test/rects.mjs" "mode=uninstall" remove=.btn-danger @.btn-danger ~removed done=.btn-primary) || {
  echo "FAILED: the page did not report where its controls are"
  exit 1
}
at() { # name [rects]: the control's centre as "x y"
  awk -v n="$1" '$1 == n { print $2, $3 }' <<<"${2:-$rects}"
}
# Inside the control, off its label: where its own colour shows.
inside() { # name [rects]
  awk -v n="$1" '$1 == n { print $4, $3 }' <<<"${2:-$rects}"
}

window_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
has_window() { [[ -n $(window_of "$1") ]]; }
gone() { local s; s=$(ps -o stat= -p "$1"); [[ -z "$s" || "$s" == Z* ]]; }
# Clicks the page at x y of the window.
click() { # window x y
  local pos
  pos=$(xdotool getwindowgeometry "$1" | awk '/Position/ { sub(",", " ", $2); print $2 }')
  set -- "$1" $(( ${pos% *} + $2 )) $(( ${pos#* } + $3 ))
  xdotool mousemove "$2" "$3" click 1
}
# The screen has settled once the texts and buttons below the stage stand
# still in two pictures a moment apart (the mascot above them never does).
settled() { # window picture
  import -window "$1" "$work/a.png" 2>/dev/null && sleep 0.3 && import -window "$1" "$work/b.png" 2>/dev/null || return 1
  convert "$work/a.png" -crop 440x350+0+190 +repage "$work/a-low.png" && convert "$work/b.png" -crop 440x350+0+190 +repage "$work/b-low.png" &&
    [[ $(compare -metric AE "$work/a-low.png" "$work/b-low.png" null: 2>&1) == 0 ]] &&
    (($(convert "$work/b-low.png" -format %k info:) > 40)) && cp "$work/b.png" "$2"
}
# The brightness (0-255) of the window's picture at x y is within [low, high]:
# a screen's main button stands there in the theme's accent colour.
shows_at() { # window x y low high
  import -window "$1" "$work/p.png" 2>/dev/null || return 1
  local v
  v=$(convert "$work/p.png" -crop "1x1+$2+$3" -format '%[fx:int(255*luminance)]' info: 2>/dev/null) || return 1
  ((v >= $4 && v <= $5))
}
differs() { [[ $(compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1) != 0 ]]; }
installed() { [[ -x $LOCALAPPDATA/Tovel/tovel && -x $LOCALAPPDATA/Tovel/tovel-hook ]]; }
removed() { [[ ! -e $LOCALAPPDATA/Tovel/tovel && ! -e $LOCALAPPDATA/Tovel/tovel-hook ]]; }
# The uninstall entry's value, from the registry stand-in.
entry() { # value
  python3 - "$LOCALAPPDATA/windows-registry/hkcu.json" "$1" <<'PY' 2>/dev/null
import json, sys
key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tovel"
print(json.load(open(sys.argv[1])).get(key, {}).get(sys.argv[2], {}).get("data", ""))
PY
}
no_console_errors() { # output
  ! grep 'CONSOLE' "$1" | grep -qi -e error -e refused -e 'content security'
}

# A first install.
mkdir -p "$work/bin" && cp "$setup" "$work/bin/tovel-setup"
"$work/bin/tovel-setup" >"$work/install.out" 2>&1 & p=$!; pids+=($p)
check "the install window is shown" wait_for 30 has_window "Instalar o Tovel"
w=$(window_of "Instalar o Tovel")
check "the first-install screen settles" wait_for 30 settled "$w" "$out/1-hello.png"
click "$w" $(at light)
click "$w" $(at install)
check "the package installs tovel and tovel-hook into the default folder" wait_for 60 installed
check "its uninstall entry names version 1.0.33 ($(entry DisplayVersion))" test "$(entry DisplayVersion)" = 1.0.33
handed=$(cat "$APPDATA/Tovel/installer.json" 2>/dev/null)
check "installer.json holds the light theme and start with Windows ($handed)" \
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(d != {"theme": "light", "autostart": True})' "$APPDATA/Tovel/installer.json"
check "the done screen shows its dark Open button on the light theme" wait_for 30 shows_at "$w" $(inside open) 0 90
check "the done screen settles" wait_for 30 settled "$w" "$out/2-done.png"
check "it is another screen" differs "$out/1-hello.png" "$out/2-done.png"
check "the installed copy of the setup program is there" test -x "$LOCALAPPDATA/Tovel/tovel-setup"
check "no console error in the install" no_console_errors "$work/install.out"
click "$w" $(at close)
check "the bar's close button ends the program" wait_for 15 gone $p

# The installed copy uninstalls.
"$LOCALAPPDATA/Tovel/tovel-setup" --uninstall >"$work/uninstall.out" 2>&1
check "the goodbye window is shown" wait_for 40 has_window "Desinstalar o Tovel"
w=$(window_of "Desinstalar o Tovel")
pid=$(xdotool getwindowpid "$w" 2>/dev/null); [[ -n "$pid" ]] && pids+=($pid)
check "the goodbye screen settles" wait_for 30 settled "$w" "$out/3-bye.png"
click "$w" $(at remove "$bye_rects")
check "the uninstaller removes tovel and tovel-hook" wait_for 60 removed
check "the removed screen shows its light Close button on the dark theme" wait_for 30 shows_at "$w" $(inside done "$bye_rects") 170 255
check "the removed screen settles" wait_for 30 settled "$w" "$out/4-see-you.png"
check "it is another screen" differs "$out/3-bye.png" "$out/4-see-you.png"
check "and the uninstall entry" test -z "$(entry DisplayVersion)"
check "no console error in the uninstall" no_console_errors "$work/uninstall.out"
click "$w" $(at close)
[[ -n "${pid:-}" ]] && check "the bar's close button ends the copy" wait_for 15 gone "$pid"

echo "passed $passed, failed $failed"
((failed == 0))
