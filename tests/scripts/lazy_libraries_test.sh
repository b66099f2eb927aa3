#!/usr/bin/env bash
# The libraries the program opens on first use (the HTTP client, the sound
# server's client, the speech decoder, PAM) are not among any program's
# NEEDED entries: bound at load, each would bring its own dependencies into
# every start. Arguments: the built programs.
set -uo pipefail
lazy='libcurl\.so\.4|libpulse\.so\.0|libpocketsphinx\.so\.3|libsphinxbase\.so\.3|libsphinxad\.so\.3|libpam\.so\.0'
bad=0
for program in "$@"; do
  if ! dynamic=$(readelf -d "$program" 2>&1); then
    echo "cannot read $program: $dynamic"
    bad=1
    continue
  fi
  found=$(grep -E '\(NEEDED\)' <<<"$dynamic" | grep -oE "\[($lazy)\]" | tr -d '[]' | tr '\n' ' ')
  if [[ -n $found ]]; then
    echo "$(basename "$program") needs at load: $found"
    bad=1
  fi
done
[[ $# -gt 0 && $bad == 0 ]] && echo "no program binds the lazy libraries at load"
exit "$bad"
