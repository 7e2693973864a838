#!/usr/bin/env bash
# Builds the Python package of a copy of the tree into a new virtual
# environment on Debian's python3, by the compiler and with the flags
# given: the Python side of the checks that build R's library the same way
# (fma-check.sh, flags-check.sh, sanitize.sh).
#   tools/python-ext.sh TREE VENV COMPILER FLAGS [LDFLAGS]
# Prints the path of the built extension. Its suite then runs as
#   (cd TREE/python && VENV/bin/python -P -m pytest -q -p no:cacheprovider tests)
set -euo pipefail
tree=$1 venv=$2 cxx=$3 flags=$4 ldflags=${5:-}
# setuptools skips an extension that looks up to date, whatever the flags
rm -rf "$tree/python/build" "$tree/python/"*.egg-info "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
CC="$cxx" CXX="$cxx" CFLAGS="$flags" LDSHARED="$cxx -shared" LDFLAGS="$ldflags" \
  "$venv/bin/python" -m pip install --no-index --no-build-isolation --no-deps \
  --disable-pip-version-check -q "$tree/python"
ls "$venv"/lib/python3*/site-packages/kelvra/_engine*.so
