#!/usr/bin/env bash
# Builds the package and the Python extension with FMA-capable flags and
# checks that neither library contains a fused multiply-add and, where the
# CPU has FMA, that both suites still pass bit for bit on those builds. Runs
# from any directory and builds a copy of the sources, so the tree is left
# as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every fused form: FMA3 (vfmadd/vfmsub/vfnmadd/vfnmsub/vfmaddsub/vfmsubadd
# with 132, 213 or 231), FMA4 (no digits), AVX-512 (the same names on zmm
# and with masks, the FP16 "h" forms) and AVX512_4FMAPS (v4fmaddps, ...).
fused_pattern='\<v4?fn?m(add|sub)(add|sub)?([0-9]{3})?[ps][sdh]\>'

# The pattern must know every form and nothing else: a pattern that misses
# one would pass any build.
for base in vfmadd vfmsub vfnmadd vfnmsub vfmaddsub vfmsubadd; do
  for order in 132 213 231 ""; do
    for type in ps pd ss sd ph sh; do
      grep -qE "$fused_pattern" <<<"$base$order$type" || { echo "pattern misses $base$order$type"; exit 1; }
    done
  done
done
for name in v4fmaddps v4fnmaddss; do
  grep -qE "$fused_pattern" <<<"$name" || { echo "pattern misses $name"; exit 1; }
done
for name in vmulsd vaddpd vsubss vfpclasspd vfixupimmsd vfrczps; do
  if grep -qE "$fused_pattern" <<<"$name"; then echo "pattern matches $name"; exit 1; fi
done

mkdir "$tmp/pkg" "$tmp/lib"
tar -C "$root" --exclude=.git --exclude='*.o' --exclude='*.so' --exclude=.venv -cf - . |
  tar -C "$tmp/pkg" -xf -
fma_flags="-O2 -march=haswell -mfma"
printf 'CXX17FLAGS = %s\nCXXFLAGS = %s\n' "$fma_flags" "$fma_flags" >"$tmp/Makevars"
R_MAKEVARS_USER="$tmp/Makevars" R CMD INSTALL --preclean --no-test-load -l "$tmp/lib" "$tmp/pkg" \
  >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
python_so=$(bash "$root/tools/python-ext.sh" "$tmp/pkg" "$tmp/venv" g++ "$fma_flags" 2>"$tmp/python.log") ||
  { cat "$tmp/python.log"; exit 1; }
status=0
for so in "$tmp/lib/kelvra/libs/kelvra.so" "$python_so"; do
  fused=$(objdump -d --no-show-raw-insn "$so" | grep -cE "$fused_pattern" || true)
  echo "fused multiply-add instructions in the FMA build of $(basename "$so"): $fused"
  [ "$fused" -eq 0 ] || status=1
done
[ "$status" -eq 0 ] || exit 1
if grep -qw fma /proc/cpuinfo; then
  R_LIBS="$tmp/lib" Rscript "$root/tools/run-tests.R" "$root/tests/testthat" || status=1
  # the test across the two doors compares with the R build above
  (cd "$tmp/pkg/python" && R_LIBS="$tmp/lib" "$tmp/venv/bin/python" -P -m pytest -q \
    -p no:cacheprovider tests) || status=1
  exit $status
else
  echo "SKIPPED: this processor has no FMA, so the tests were not run on the FMA builds;"
  echo "only the absence of fused instructions above was checked."
fi
