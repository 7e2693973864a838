#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck on an ordinary build of the
# package. Fails on any memory error valgrind reports and on any byte
# "definitely lost" whose allocation stack passes through the package
# (tools/valgrind-log.R reads the logs). Leaks are not counted as valgrind
# errors here, so that one of R's own would not hide behind the exit code.
# The suite includes a run at 2^19 rows (test-threads.R), so that the
# engine's buffers on 2 MB pages are checked here too.
#
#   KELVRA_VALGRIND_DIR: where the build and the logs go (default a new
#   temporary directory; the build is removed on success)
set -euo pipefail
command -v valgrind >/dev/null || { echo "valgrind is needed: apt-get install valgrind"; exit 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
work=${KELVRA_VALGRIND_DIR:-$(mktemp -d -t kelvra-valgrind.XXXXXX)}
mkdir -p "$work"
echo "valgrind build and logs in $work"

rm -rf "$work/pkg" "$work/lib"
mkdir -p "$work/pkg" "$work/lib"
(cd "$root" && tar --exclude=.git --exclude='*.o' --exclude='*.so' \
  --exclude='*.Rcheck' --exclude='*.tar.gz' -cf - .) | tar -xf - -C "$work/pkg"
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --preclean -l "$work/lib" "$work/pkg" >"$work/install.log" 2>&1 ||
  { tail -40 "$work/install.log"; exit 1; }

cd "$root"
status=0
start=$(date +%s)
# One valgrind process per test file, as many at once as there are cores:
# valgrind runs a process on one core, so the suite would otherwise take
# the sum of its files' times.
jobs=${KELVRA_VALGRIND_JOBS:-$(nproc)}
export work
run_file() {
  local name=${1%.R} t0=$(date +%s) rc=0
  R_LIBS="$work/lib" R -d "valgrind --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=none --num-callers=30 --log-file=$work/$name.vg.log" \
    --no-save --no-restore --no-echo -f tools/run-tests.R --args tests/testthat "$1" \
    >"$work/$name.out" 2>&1 || rc=$?
  echo "$name: exit $rc, $(($(date +%s) - t0)) s"
}
export -f run_file
# The longest files first, so that no long one starts last.
(cd tests/testthat && ls -S test-*.R) | xargs -P "$jobs" -I{} bash -c 'run_file {}' |
  tee "$work/files.log"
grep -q "exit [^0]" "$work/files.log" && status=1
cat "$work"/test-*.out >"$work/tests.log"
grep -E "FAIL|Error|Failure" "$work/tests.log" | grep -v "FAIL 0" | head -40 || true
echo "time: $(($(date +%s) - start)) s under valgrind, $jobs files at a time"
Rscript tools/valgrind-log.R "$work"/test-*.vg.log || status=1
summary=$(grep -hE '^[0-9]+ passed, [0-9]+ failed' "$work"/test-*.out || true)
echo "$summary" | awk '{p += $1; f += $3; s += $5} END {printf "%d passed, %d failed, %d skipped\n", p, f, s}'
[ "$(echo "$summary" | grep -c passed)" -eq "$(ls "$work"/test-*.out | wc -l)" ] || status=1
# R reports an unbalanced protection stack only as a line of output
imbalance=$(grep -c "stack imbalance" "$work/tests.log" || true)
echo "stack imbalance lines in the test output: $imbalance"
[ "$imbalance" -eq 0 ] || status=1
if [ "$status" -eq 0 ]; then
  rm -rf "$work/pkg" "$work/lib"
else
  echo "failed; the logs are in $work"
fi
exit $status
