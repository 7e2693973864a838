#!/usr/bin/env bash
# Builds the package with FMA-capable flags and checks that the library
# still contains no fused multiply-add and, where the CPU has FMA, that the
# tests still pass bit for bit on that build. Runs from any directory and
# builds a copy of the sources, so the tree is left as it is.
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
tar -C "$root" --exclude=.git --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$tmp/pkg" -xf -
printf 'CXX17FLAGS = -O2 -march=haswell -mfma\nCXXFLAGS = -O2 -march=haswell -mfma\n' >"$tmp/Makevars"
R_MAKEVARS_USER="$tmp/Makevars" R CMD INSTALL --preclean --no-test-load -l "$tmp/lib" "$tmp/pkg" \
  >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
fused=$(objdump -d --no-show-raw-insn "$tmp/lib/kelvra/libs/kelvra.so" | grep -cE "$fused_pattern" || true)
echo "fused multiply-add instructions in the FMA build: $fused"
[ "$fused" -eq 0 ] || exit 1
if grep -qw fma /proc/cpuinfo; then
  R_LIBS="$tmp/lib" Rscript "$root/tools/run-tests.R" "$root/tests/testthat"
else
  echo "SKIPPED: this processor has no FMA, so the tests were not run on the FMA build;"
  echo "only the absence of fused instructions above was checked."
fi
