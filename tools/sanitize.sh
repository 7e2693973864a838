#!/usr/bin/env bash
# Builds the package alone with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole test suite and a long fuzz run (tools/fuzz.R) on it, in
# the system R with the sanitizer runtimes preloaded; then the Python suite
# on the Python extension built the same way, in Debian's python3. Fails on
# any sanitizer report, any failed test or fuzz call, and any "stack
# imbalance".
# The suite includes a run at 2^19 rows (test-threads.R), so that the
# engine's buffers on 2 MB pages are checked here too.
#
#   FUZZ_CALLS (default 100000), FUZZ_SEED (default 1)
#   KELVRA_SANITIZE_DIR: where the build, the logs and saved failing calls go
#   (default a new temporary directory; the build is removed on success)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
calls=${FUZZ_CALLS:-100000}
seed=${FUZZ_SEED:-1}
work=${KELVRA_SANITIZE_DIR:-$(mktemp -d -t kelvra-sanitize.XXXXXX)}
mkdir -p "$work"
log="$work/sanitize.log"
: >"$log"
echo "sanitizer build and logs in $work"

# Only the package is instrumented; R itself stays as it is.
flags="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize=float-divide-by-zero -fno-omit-frame-pointer -g -O1"
cat >"$work/Makevars" <<EOF
CFLAGS = $flags
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
EOF

# A copy of the tree: in place, other builds would meet instrumented objects.
rm -rf "$work/pkg" "$work/lib"
mkdir -p "$work/pkg" "$work/lib" "$work/fuzz"
(cd "$root" && tar --exclude=.git --exclude='*.o' --exclude='*.so' --exclude=.venv \
  --exclude='*.Rcheck' --exclude='*.tar.gz' -cf - .) | tar -xf - -C "$work/pkg"
# --no-test-load: loading an instrumented library needs the preloaded runtime
R_MAKEVARS_USER="$work/Makevars" MAKEFLAGS="-j$(nproc)" \
  R CMD INSTALL --preclean --no-test-load -l "$work/lib" "$work/pkg" >"$work/install.log" 2>&1 ||
  { tail -40 "$work/install.log"; exit 1; }
so="$work/lib/kelvra/libs/kelvra.so"
nm -D "$so" | grep __asan_ >/dev/null || { echo "the library is not instrumented: $so"; exit 1; }
# the Python extension, built before the runtimes are preloaded
python_so=$(bash "$root/tools/python-ext.sh" "$work/pkg" "$work/venv" g++ "$flags" \
  "-fsanitize=address,undefined" 2>"$work/python-install.log") ||
  { tail -40 "$work/python-install.log"; exit 1; }
nm -D "$python_so" | grep __asan_ >/dev/null ||
  { echo "the Python extension is not instrumented: $python_so"; exit 1; }

export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# allocator_may_return_null: a refused allocation is an R error to test,
# not a report
export ASAN_OPTIONS=detect_leaks=0:detect_odr_violation=0:allow_user_segv_handler=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export R_LIBS="$work/lib"
cd "$root"

status=0
start=$(date +%s)
Rscript tools/run-tests.R 2>&1 | tee -a "$log" || status=1
tests_done=$(date +%s)
Rscript -e '
  args <- commandArgs(trailingOnly = TRUE)
  library(kelvra)
  source("tools/fuzz.R")
  out <- fuzz_entry_points(calls = as.numeric(args[1]), seed = as.numeric(args[2]),
                           save_dir = args[3], progress = 10000)
  print(out, row.names = FALSE)
  failures <- attr(out, "failures")
  for (f in failures) cat("FUZZ FAILURE:", format(f$entry), "call", format(f$call), "-", f$problem, "\n")
  cat(sprintf("fuzz: %d calls, %d failures\n", sum(out$calls), length(failures)))
  quit(status = if (length(failures)) 1 else 0)
' "$calls" "$seed" "$work/fuzz" 2>&1 | tee -a "$log" || status=1
fuzz_done=$(date +%s)
(cd "$work/pkg/python" && "$work/venv/bin/python" -P -m pytest -q -p no:cacheprovider tests) 2>&1 |
  tee -a "$log" || status=1
python_done=$(date +%s)

reports=$(grep -cE 'ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer|stack imbalance' "$log" || true)
echo "sanitizer reports: $reports"
echo "time: tests $((tests_done - start)) s, fuzz $((fuzz_done - tests_done)) s, Python $((python_done - fuzz_done)) s"
[ "$reports" -eq 0 ] || status=1
if [ "$status" -eq 0 ]; then
  rm -rf "$work/pkg" "$work/lib" "$work/venv"
else
  echo "failed; the log is $log, the last fuzz call $work/fuzz/fuzz-last-call.rds"
fi
exit $status
