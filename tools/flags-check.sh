#!/usr/bin/env bash
# Builds the package with the compiler flags that users put in their
# Makevars and checks what each build does: flags that change values must be
# refused, at build time (the compiler announces them) or at load time (the
# self-check), never accepted silently; the others must keep every bit, so
# the test suite runs on their builds.
#   tools/flags-check.sh [set ...]   sets: fast ofast assoc recip nsz x87
#                                    nans contract native clang (default: all)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# the newest clang installed (make flags-check installs one if none is)
clang=$(bash "$root/tools/find-clang.sh" | cut -d' ' -f1 || true)
[ -n "$clang" ] && clang=$(command -v "$clang")

# name -> "expectation|compiler|flags"
declare -A sets=(
  [fast]="refused|g++|-O3 -ffast-math"
  [ofast]="refused|g++|-Ofast -march=native"
  [assoc]="refused|g++|-O2 -fassociative-math -fno-signed-zeros -fno-trapping-math"
  [recip]="refused|g++|-O2 -freciprocal-math"
  [nsz]="refused|g++|-O2 -fno-signed-zeros"
  [x87]="refused|g++|-O2 -mfpmath=387"
  [nans]="refused|$clang|-O2 -fno-honor-nans"
  [contract]="exact|g++|-O2 -ffp-contract=fast -march=native"
  [native]="exact|g++|-O3 -march=native"
  [clang]="exact|$clang|-O3 -march=native"
)
order=(fast ofast assoc recip nsz x87 nans contract native clang)
[ $# -gt 0 ] && order=("$@")

# One copy of the sources, so that the builds leave the tree as it is.
mkdir "$tmp/pkg"
tar -C "$root" --exclude=.git --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$tmp/pkg" -xf -

status=0
summary=()
for name in "${order[@]}"; do
  [ -n "${sets[$name]:-}" ] || { echo "unknown set: $name" >&2; exit 1; }
  IFS='|' read -r expect cxx flags <<<"${sets[$name]}"
  [ -n "$cxx" ] || { echo "== $name: no compiler"; summary+=("$name: no compiler"); status=1; continue; }
  echo "== $name: $cxx $flags (expected: $expect)"
  lib="$tmp/lib-$name"
  mkdir -p "$lib"
  printf 'CXX17 = %s\nCXX17FLAGS = %s\n' "$cxx" "$flags" >"$tmp/Makevars-$name"
  if ! MAKEFLAGS="-j$(nproc)" R_MAKEVARS_USER="$tmp/Makevars-$name" R CMD INSTALL --preclean --no-test-load \
    -l "$lib" "$tmp/pkg" >"$tmp/install-$name.log" 2>&1; then
    if grep -q "kelvra's results are defined bit for bit" "$tmp/install-$name.log"; then
      outcome="refused at build"
      grep -m1 "#error" "$tmp/install-$name.log"
    else
      outcome="build failed"
      tail -20 "$tmp/install-$name.log"
    fi
  elif ! grep -F -e "-c criteria.cpp" "$tmp/install-$name.log" | grep -qF "$cxx "; then
    outcome="built by another compiler"
  elif ! R_LIBS="$lib" Rscript -e 'library(kelvra)' >"$tmp/load-$name.log" 2>&1; then
    if grep -q "kelvra's results are defined bit for bit" "$tmp/load-$name.log"; then
      outcome="refused at load"
      grep -m1 "error:" "$tmp/load-$name.log"
    else
      outcome="load failed"
      cat "$tmp/load-$name.log"
    fi
  elif [ "$expect" = exact ]; then
    if R_LIBS="$lib" Rscript "$root/tools/run-tests.R" "$root/tests/testthat"; then
      outcome="same bits"
    else
      outcome="results differ"
    fi
  else
    outcome="accepted"
  fi
  case "$expect:$outcome" in
  "refused:refused at build" | "refused:refused at load" | "exact:same bits") verdict=ok ;;
  *) verdict=FAILED; status=1 ;;
  esac
  echo "== $name: $outcome ($verdict)"
  summary+=("$(printf '%-9s %-11s %-62s %-17s %s' "$name" "$(basename "$cxx")" "$flags" "$outcome" "$verdict")")
done

echo "== what each build does"
printf '%s\n' "${summary[@]}"
exit $status
