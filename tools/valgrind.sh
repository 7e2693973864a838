#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck on an ordinary build of the
# package. Fails on any memory error valgrind reports and on any byte
# "definitely lost" whose allocation stack passes through the package
# (tools/valgrind-log.R reads the log). Leaks are not counted as valgrind
# errors here, so that one of R's own would not hide behind the exit code.
#
#   KELVRA_VALGRIND_DIR: where the build and the log go (default a new
#   temporary directory; the build is removed on success)
set -euo pipefail
command -v valgrind >/dev/null || { echo "valgrind is needed: apt-get install valgrind"; exit 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
work=${KELVRA_VALGRIND_DIR:-$(mktemp -d -t kelvra-valgrind.XXXXXX)}
mkdir -p "$work"
log="$work/valgrind.log"
echo "valgrind build and log in $work"

rm -rf "$work/pkg" "$work/lib"
mkdir -p "$work/pkg" "$work/lib"
(cd "$root" && tar --exclude=.git --exclude='src/*.o' --exclude='src/*.so' \
  --exclude='*.Rcheck' --exclude='*.tar.gz' -cf - .) | tar -xf - -C "$work/pkg"
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --preclean -l "$work/lib" "$work/pkg" >"$work/install.log" 2>&1 ||
  { tail -40 "$work/install.log"; exit 1; }

cd "$root"
status=0
start=$(date +%s)
R_LIBS="$work/lib" R -d "valgrind --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=none --num-callers=30 --log-file=$log" \
  --no-save --no-restore --no-echo -f tools/run-tests.R 2>&1 | tee "$work/tests.log" || status=1
echo "time: $(($(date +%s) - start)) s under valgrind"
Rscript tools/valgrind-log.R "$log" || status=1
# R reports an unbalanced protection stack only as a line of output
imbalance=$(grep -c "stack imbalance" "$work/tests.log" || true)
echo "stack imbalance lines in the test output: $imbalance"
[ "$imbalance" -eq 0 ] || status=1
if [ "$status" -eq 0 ]; then
  rm -rf "$work/pkg" "$work/lib"
else
  echo "failed; the log is $log"
fi
exit $status
