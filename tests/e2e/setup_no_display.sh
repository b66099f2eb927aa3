#!/usr/bin/env bash
# Without a display tovel-setup cannot make its window: it says
# "installer failed to start" with the error on standard error and ends with a
# non-zero exit code.
#   setup_no_display.sh TOVEL_SETUP
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work LOCALAPPDATA=$work/local APPDATA=$work/roaming TOVEL_TEST_PIPE_ROOT=$work
"$1" >"$work/out" 2>"$work/err"; code=$?
echo "exit $code; stderr: $(cat "$work/err")"
[[ $code != 0 ]] && grep -q '^installer failed to start: ' "$work/err" && [[ ! -s "$work/out" ]]
