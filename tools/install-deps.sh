#!/usr/bin/env bash
# Installs what building and testing the package needs, from Debian's
# prebuilt packages; does nothing for what is already there.
#   tools/install-deps.sh [bench] [docs] [check] [valgrind] [clang] [python]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
want_clang=

# R package -> Debian package. The fitters are suggested packages whose
# inputs the tests exercise.
declare -A deb=(
  [cli]=r-cran-cli
  [Rcpp]=r-cran-rcpp
  [testthat]=r-cran-testthat
  [callr]=r-cran-callr
  [mclust]=r-cran-mclust
  [flexmix]=r-cran-flexmix
  [mixtools]=r-cran-mixtools
  [mvtnorm]=r-cran-mvtnorm
  [fpc]=r-cran-fpc
  [diptest]=r-cran-diptest
  [future]=r-cran-future
  [future.apply]=r-cran-future.apply
  [progressr]=r-cran-progressr
  [Matrix]=r-cran-matrix
)
# The Python package alone needs no R: `install-deps.sh python` leaves the
# R packages out, so that it runs on a machine without R.
[ "$*" = python ] && deb=()
# command -> Debian package
declare -A tool=()
# file -> Debian package (libraries and modules that have no command)
declare -A file=()
for set in "$@"; do
  case "$set" in
  bench) deb+=([bench]=r-cran-bench) ;;
  docs | check)
    deb+=([roxygen2]=r-cran-roxygen2 [knitr]=r-cran-knitr [rmarkdown]=r-cran-rmarkdown)
    tool+=([pandoc]=pandoc)
    [ "$set" = check ] && tool+=([qpdf]=qpdf)
    ;;
  valgrind) tool+=([valgrind]=valgrind) ;;
  clang) want_clang=1 ;;
  python)
    # Debian's own python3 and the packages it serves
    py=/usr/lib/python3/dist-packages
    tool+=([/usr/bin/python3]=python3)
    file+=([/usr/include/python3.11/Python.h]=python3-dev [/usr/include/pybind11/pybind11.h]=pybind11-dev
      [$py/pybind11]=python3-pybind11 [$py/numpy]=python3-numpy [$py/scipy]=python3-scipy
      [$py/sklearn]=python3-sklearn [$py/matplotlib]=python3-matplotlib [$py/pytest]=python3-pytest
      [$py/tqdm]=python3-tqdm [$py/setuptools]=python3-setuptools [$py/pandas]=python3-pandas
      [$py/joblib]=python3-joblib
      [/usr/lib/python3.11/ensurepip]=python3-venv)
    ;;
  *) echo "unknown set: $set" >&2; exit 1 ;;
  esac
done

missing=()
for pkg in "${!deb[@]}"; do
  if ! Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1; then
    missing+=("${deb[$pkg]}")
  fi
done
for cmd in "${!tool[@]}"; do
  command -v "$cmd" >/dev/null || missing+=("${tool[$cmd]}")
done
for f in "${!file[@]}"; do
  [ -e "$f" ] || missing+=("${file[$f]}")
done
# The newest clang installed, with its OpenMP runtime; Debian's default
# clang when there is none.
if [ -n "$want_clang" ]; then
  if read -r _ version < <(bash "$here/find-clang.sh"); then
    [ -e "/usr/lib/llvm-$version/lib/libomp.so" ] || missing+=("libomp-$version-dev")
  else
    missing+=(clang libomp-dev)
  fi
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
