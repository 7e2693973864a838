#!/usr/bin/env bash
# Builds the package with the compiler flags that users put in their
# Makevars, and the Python extension with the same flags in CFLAGS, and
# checks what each build does: flags that change values must be refused, at
# build time (the compiler or setup.py announces them) or at load time (R's
# self-check), never accepted silently; the others must keep every bit, so
# both test suites run on their builds.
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
tar -C "$root" --exclude=.git --exclude='*.o' --exclude='*.so' --exclude=.venv -cf - . |
  tar -C "$tmp/pkg" -xf -

# What a failed build did, from its log: refused the flags (the line that
# says so goes to stderr) or failed for another reason (its tail).
failed_build() {
  if grep -m1 "kelvra's results are defined bit for bit" "$1" >&2; then
    echo "refused at build"
  else
    tail -20 "$1" >&2
    echo "build failed"
  fi
}

# Runs a test suite (its output to stderr): same bits when it passes.
bits_kept() {
  if "$@" >&2; then echo "same bits"; else echo "results differ"; fi
}

# What the Python extension's build with `cxx` and `flags` does, as `python`:
# refused at build, build failed, same bits or results differ.
python_outcome() {
  local name=$1 cxx=$2 flags=$3 expect=$4
  if ! bash "$root/tools/python-ext.sh" "$tmp/pkg" "$tmp/venv-$name" "$cxx" "$flags" \
    >"$tmp/python-$name.log" 2>&1; then
    python=$(failed_build "$tmp/python-$name.log")
  elif [ "$expect" = exact ]; then
    python=$(bits_kept bash -c "cd '$tmp/pkg/python' && R_LIBS='$lib' '$tmp/venv-$name/bin/python' \
      -P -m pytest -q -p no:cacheprovider tests")
  else
    python="accepted"
  fi
  rm -rf "$tmp/venv-$name"
}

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
    outcome=$(failed_build "$tmp/install-$name.log")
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
    outcome=$(R_LIBS="$lib" bits_kept Rscript "$root/tools/run-tests.R" "$root/tests/testthat")
  else
    outcome="accepted"
  fi
  python_outcome "$name" "$cxx" "$flags" "$expect"
  case "$expect:$outcome:$python" in
  "refused:refused at build:refused at build" | "refused:refused at load:refused at build" | \
    "exact:same bits:same bits") verdict=ok ;;
  *) verdict=FAILED; status=1 ;;
  esac
  echo "== $name: R $outcome, Python $python ($verdict)"
  summary+=("$(printf '%-9s %-11s %-62s %-17s %-17s %s' "$name" "$(basename "$cxx")" "$flags" "$outcome" "$python" "$verdict")")
done

echo "== what each build does (R, then Python)"
printf '%s\n' "${summary[@]}"
exit $status
