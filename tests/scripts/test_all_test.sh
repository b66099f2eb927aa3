#!/usr/bin/env bash
# scripts/test-all against stand-in runners: a fake ctest and a fake npx on the
# PATH, each writing a report of the given counts, failing, or dying without
# one. The last line must count a runner without its report as failed.
set -uo pipefail
root=${1:?the source folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build"

# FAKE_CTEST / FAKE_UNIT / FAKE_PAGES: "P F [exit code]" for a report with P
# passed and F failed tests, or "die" for none.
cat >"$work/bin/ctest" <<'SH'
#!/usr/bin/env bash
while [[ $# -gt 0 && $1 != --output-junit ]]; do shift; done
[[ $FAKE_CTEST == die ]] && exit 2
read -r p f rc <<<"$FAKE_CTEST"
echo "<testsuite tests=\"$((p + f))\" failures=\"$f\" skipped=\"0\"/>" >"$2"
exit "${rc:-$((f > 0 ? 8 : 0))}"
SH
cat >"$work/bin/npx" <<'SH'
#!/usr/bin/env bash
spec=$FAKE_UNIT
for a in "$@"; do
  [[ $a == vitest.pages.config.ts ]] && spec=$FAKE_PAGES
  [[ $a == --outputFile=* ]] && file=${a#--outputFile=}
done
[[ $spec == die ]] && exit 1
read -r p f rc <<<"$spec"
echo "{\"numPassedTests\": $p, \"numFailedTests\": $f, \"numPendingTests\": 0, \"numTodoTests\": 0}" >"$file"
exit "${rc:-$((f > 0 ? 1 : 0))}"
SH
chmod +x "$work/bin/ctest" "$work/bin/npx"

fails=0
# ctest | vitest unit | vitest pages | the last line | the exit code
while IFS='|' read -r ctest unit pages want want_rc; do
  last=$(PATH="$work/bin:$PATH" FAKE_CTEST=$ctest FAKE_UNIT=$unit FAKE_PAGES=$pages \
    "$root/scripts/test-all" "$work/build" 2>/dev/null | tail -n 1)
  rc=${PIPESTATUS[0]}
  if [[ $last != "$want" || $rc != "$want_rc" ]]; then
    echo "FAIL ctest=[$ctest] unit=[$unit] pages=[$pages]: got \"$last\" (exit $rc), want \"$want\" (exit $want_rc)"
    fails=$((fails + 1))
  fi
done <<'CASES'
3 0|2 0|1 0|6 passed, 0 failed|0
3 2|2 0|1 0|6 passed, 2 failed|1
die|2 0|1 0|3 passed, 1 failed|1
3 0|die|1 0|4 passed, 1 failed|1
3 0|2 0|die|5 passed, 1 failed|1
3 0|2 0|1 0 1|6 passed, 1 failed|1
die|die|die|0 passed, 3 failed|1
CASES
((fails == 0)) && echo "all cases pass"
exit $((fails > 0))
