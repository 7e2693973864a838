#!/usr/bin/env bash
# The R suite, then the Python suite (with the test across the two
# packages), closing with one line "N passed, M failed, K skipped" that sums
# both. The suites' own closing lines are prefixed with their language, so
# that a log read line by line (.ci/run) counts each test once.
#   tools/run-all-tests.sh        (after make install and make python)
set -uo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

Rscript tools/run-tests.R 2>&1 | tee "$tmp/r.log" | sed -E 's/^([0-9]+ passed, [0-9]+ failed)/R: \1/'
r_status=${PIPESTATUS[0]}
read -r r_passed r_failed r_skipped < <(grep -E '^[0-9]+ passed, [0-9]+ failed' "$tmp/r.log" |
  tail -1 | awk '{print $1, $3, $5 + 0}')

(cd python && .venv/bin/python -P -m pytest -q -p no:cacheprovider --junitxml="$tmp/py.xml" tests)
py_status=$?
# exit 5: no tests collected, which is no failure
[ "$py_status" -eq 5 ] && py_status=0
read -r py_tests py_failed py_skipped < <(python/.venv/bin/python - "$tmp/py.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET
try:
    root = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError):
    print(0, 1, 0)  # no report: pytest itself failed
    sys.exit()
suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
count = lambda key: sum(int(s.get(key, 0)) for s in suites)
print(count("tests"), count("failures") + count("errors"), count("skipped"))
PY
)
py_passed=$((py_tests - py_failed - py_skipped))
echo "Python: $py_passed passed, $py_failed failed, $py_skipped skipped"

# No closing line from R: its suite did not run to the end.
if [ -z "${r_passed:-}" ]; then r_passed=0; r_failed=1; r_skipped=0; fi
failed=$((r_failed + py_failed))
[ "$r_status" -ne 0 ] || [ "$py_status" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
echo "$((r_passed + py_passed)) passed, $failed failed, $((r_skipped + py_skipped)) skipped"
[ "$failed" -eq 0 ]
