#!/usr/bin/env bash
# Builds the package with FMA-capable flags and checks that the library
# still contains no fused multiply-add and, where the CPU has FMA, that the
# tests still pass bit for bit on that build.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'CXX17FLAGS = -O2 -march=haswell -mfma\nCXXFLAGS = -O2 -march=haswell -mfma\n' >"$tmp/Makevars"
mkdir "$tmp/lib"
R_MAKEVARS_USER="$tmp/Makevars" R CMD INSTALL --preclean --no-test-load -l "$tmp/lib" . >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; exit 1; }
fused=$(objdump -d "$tmp/lib/kelvra/libs/kelvra.so" | grep -cE 'vf(n)?m(add|sub)[0-9]' || true)
echo "fused multiply-add instructions in the FMA build: $fused"
[ "$fused" -eq 0 ] || exit 1
if grep -qw fma /proc/cpuinfo; then
  R_LIBS="$tmp/lib" Rscript tools/run-tests.R
else
  echo "this CPU has no FMA: the tests are not run on the FMA build"
fi
