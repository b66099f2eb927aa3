#!/usr/bin/env bash
# End to end: the built installer package installs the real tovel silently
# into a folder with a blank, a quote and a dollar sign, the desktop's own launcher starts it from its
# menu entry, its windows carry the entry's StartupWMClass, and the
# uninstaller takes it all away again.
#   package_launch.sh PACKAGE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)/../../tests/e2e
. "$here/lib.sh"
own_display "$0" "$@"
package=$1
new_work
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME/Desktop"
passed=0 failed=0
folder="$work/My \"Apps\" \$HOME/Tovel"
pid=
cleanup() { [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

"$package" "/S /D=$folder"
check "the package installs" test $? = 0
check "into exactly that folder" test "$(ls "$folder" | tr '\n' ' ')" = "tovel tovel-hook uninstall "
for entry in "$XDG_DATA_HOME/applications/Tovel.desktop" "$HOME/Desktop/Tovel.desktop"; do
  check "$entry passes desktop-file-validate" desktop-file-validate "$entry"
done

gtk-launch Tovel
check "gtk-launch starts the entry" test $? = 0
installed() {
  local p
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/exe" 2>/dev/null) == "$folder/tovel" ]] && { pid=${p#/proc/}; return 0; }
  done
  return 1
}
check "the installed tovel runs" wait_for 60 installed
windows() { xdotool search --class '^br\.haldenvoss\.tovel$' 2>/dev/null | head -1; }
has_window() { test -n "$(windows)"; }
check "its windows show up" wait_for 60 has_window
# Read again while the program is still making and dropping its first windows.
class_is_entrys() { [[ "$(xprop -id "$(windows)" WM_CLASS 2>/dev/null)" == 'WM_CLASS(STRING) = "tovel", "br.haldenvoss.tovel"' ]]; }
check "their class is the entry's" wait_for 20 class_is_entrys

"$folder/uninstall" "/S _?=$folder"
check "the uninstaller ends it and removes it" test $? = 0
# Gone, or a zombie nobody reaps yet.
gone() { test -z "$(readlink "/proc/$pid/exe" 2>/dev/null)"; }
check "tovel has ended" wait_for 20 gone
check "the folder is gone" test ! -e "$folder"
check "the entries are gone" test ! -e "$XDG_DATA_HOME/applications/Tovel.desktop" -a ! -e "$HOME/Desktop/Tovel.desktop"

echo "passed $passed, failed $failed"
((failed == 0))
