#!/usr/bin/env bash
# Installs what building and testing the package needs, from Debian's
# prebuilt R packages; does nothing for what is already there.
set -euo pipefail

# R package name -> Debian package name
declare -A deb=(
  [Rcpp]=r-cran-rcpp
  [RcppArmadillo]=r-cran-rcpparmadillo
  [testthat]=r-cran-testthat
)
# Extra sets: "bench" (timings, the plain yardstick, mclust for comparison),
# "docs" (roxygen2, the vignette).
for set in "$@"; do
  case "$set" in
  bench) deb+=([bench]=r-cran-bench [mclust]=r-cran-mclust) ;;
  docs) deb+=([roxygen2]=r-cran-roxygen2 [knitr]=r-cran-knitr [rmarkdown]=r-cran-rmarkdown) ;;
  esac
done

missing=()
for pkg in "${!deb[@]}"; do
  if ! Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1; then
    missing+=("${deb[$pkg]}")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
