#!/usr/bin/env bash
# End to end: tovel-setup under X shows its undecorated 440 × 540 window
# "setup" with its page and no console error; only "--uninstall" exactly
# selects uninstalling; an uninstall started from the install folder ends at
# once and its copy in the temporary folder shows "Desinstalar o Tovel"; two
# such launches make two copies; closing a copy's window without uninstalling
# still deletes the copy.
#   setup_window.sh TOVEL_SETUP [OUT_DIR]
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
temp=$work/tovel-$(id -u)
passed=0 failed=0
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT

windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }
count_windows() { [[ $(windows "$1" | wc -l) -eq $2 ]]; }
copies() { ls "$temp" 2>/dev/null | grep -c '^tovel-uninstall-'; }
gone() { local s; s=$(ps -o stat= -p "$1"); [[ -z "$s" || "$s" == Z* ]]; }
# The window's picture holds the page's text and pictures, not one plain colour
# (many colours, as glyphs' edges have): the page has loaded and drawn.
drawn() { # window picture
  import -window "$1" "$2" 2>/dev/null && (($(convert "$2" -format %k info: 2>/dev/null || echo 0) > 40))
}
# Asks the window manager to close the program's window until the program has gone:
# a request that comes before the window is fully managed is lost.
close_until_gone() { # title pid
  local until=$((SECONDS + 15))
  while ! gone "$2"; do
    ((SECONDS < until)) || return 1
    wmctrl -c "$1" 2>/dev/null; sleep 0.3
  done
}

# Install mode, from a folder of its own.
mkdir -p "$work/bin" && cp "$setup" "$work/bin/tovel-setup"
"$work/bin/tovel-setup" >"$work/install.out" 2>&1 & p=$!; pids+=($p)
check "the install window is shown" wait_for 30 count_windows "Instalar o Tovel" 1
w=$(windows "Instalar o Tovel" | head -1)
geometry=$(xdotool getwindowgeometry "$w" 2>/dev/null)
check "it is 440 × 540 ($geometry)" bash -c "[[ '$geometry' == *'Geometry: 440x540'* ]]"
extents=$(xprop -id "$w" _NET_FRAME_EXTENTS)
check "it has no frame ($extents)" bash -c "[[ '$extents' == *'= 0, 0, 0, 0' || '$extents' == *'not found'* ]]"
check "its page is drawn" wait_for 20 drawn "$w" "$out/install.png"
check "no console error" bash -c "[[ \$(grep 'CONSOLE' '$work/install.out' | grep -ci error) == 0 ]]"
check "no copy is made to install" bash -c "[[ $(copies) == 0 ]]"
check "closing the window ends the program" close_until_gone "Instalar o Tovel" $p
wait $p; code=$?
check "with exit code 0 ($code)" test "$code" = 0

# Arguments that only look like the switch install.
for arg in --Uninstall --uninstall2; do
  "$work/bin/tovel-setup" "$arg" >/dev/null 2>&1 & p=$!; pids+=($p)
  check "$arg opens the install window" wait_for 30 count_windows "Instalar o Tovel" 1
  check "$arg makes no copy" bash -c "[[ $(copies) == 0 ]]"
  check "$arg ends on close" close_until_gone "Instalar o Tovel" $p
done

# Uninstall from the install folder: two launches, two copies.
inst="$work/My Apps/Tovel"
mkdir -p "$inst" && cp "$setup" "$inst/tovel-setup"
started=$(now_ms)
"$inst/tovel-setup" --uninstall >"$work/uninstall.out" 2>&1; code=$?
took=$(( $(now_ms) - started ))
check "the launch from the install folder ends at once with 0 ($code, $took ms)" bash -c "[[ $code == 0 && $took -lt 5000 ]]"
"$inst/tovel-setup" --uninstall >>"$work/uninstall.out" 2>&1
check "two launches make two copies ($(ls "$temp" 2>/dev/null | tr '\n' ' '))" bash -c "[[ $(copies) == 2 ]]"
check "each copy shows the uninstall window" wait_for 40 count_windows "Desinstalar o Tovel" 2
for w in $(windows "Desinstalar o Tovel"); do
  check "the copy's page is drawn" wait_for 20 drawn "$w" "$out/uninstall-$w.png"
done
check "no console error in the copies" bash -c "[[ \$(grep 'CONSOLE' '$work/uninstall.out' | grep -ci error) == 0 ]]"
for w in $(windows "Desinstalar o Tovel"); do wmctrl -i -c "$w"; done
check "closing without uninstalling deletes both copies" wait_for 20 bash -c "[[ \$(ls '$temp' | grep -c '^tovel-uninstall-') == 0 ]]"
check "the installed copy stays" test -f "$inst/tovel-setup"

echo "passed $passed, failed $failed"
((failed == 0))
