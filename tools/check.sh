#!/usr/bin/env bash
# Builds the source package and checks it as CRAN would, but offline: the
# incoming-feasibility checks and the check of the system clock against a
# time server both need the network, so they are switched off (file
# timestamps are still checked against the local clock). Fails unless the
# check ends in "Status: OK" (no ERROR, WARNING or NOTE). Work happens in a
# scratch directory (KELVRA_CHECK_DIR, default a new temporary one) so the
# tree stays clean.
set -euo pipefail
command -v qpdf >/dev/null || { echo "qpdf is needed: apt-get install qpdf"; exit 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
work=${KELVRA_CHECK_DIR:-$(mktemp -d -t kelvra-check.XXXXXX)}
mkdir -p "$work"
cd "$work"
rm -rf kelvra_*.tar.gz kelvra.Rcheck

R CMD build "$root"
tarball=$(ls kelvra_*.tar.gz)
rc=0
# The library is installed without its debugging information (R CMD
# INSTALL --strip, symbols kept for the check of compiled code): what R's
# own -g adds is more than nine tenths of it and alone would push the
# installed size over the 5 MB of the size NOTE.
_R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
  _R_SHLIB_STRIP_=true R_STRIP_SHARED_LIB="strip --strip-debug" R CMD check --as-cran --no-manual "$tarball" || rc=$?

log=kelvra.Rcheck/00check.log
status=$(grep '^Status:' "$log" || echo "Status: check did not finish")
# R reports an unbalanced protection stack only as a line of output
imbalance=$(cat kelvra.Rcheck/tests/*.Rout* 2>/dev/null | grep -c "stack imbalance" || true)
echo "check directory: $work/kelvra.Rcheck"
echo "stack imbalance lines in the test output: $imbalance"
echo "$status"
[ "$rc" -eq 0 ] && [ "$status" = "Status: OK" ] && [ "$imbalance" -eq 0 ]
