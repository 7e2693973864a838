#!/usr/bin/env bash
# Prints the newest clang++ on the PATH and its major version, as
# "clang++-N N" (or "clang++ N"); prints nothing and fails when there is none.
# Its OpenMP runtime is /usr/lib/llvm-N/lib/libomp.so (Debian: libomp-N-dev).
set -uo pipefail
best=""
best_version=0
for cxx in $(compgen -c clang++ | sort -u); do
  [[ "$cxx" =~ ^clang\+\+(-[0-9]+)?$ ]] || continue
  version=$("$cxx" -dumpversion 2>/dev/null | cut -d. -f1)
  [[ "$version" =~ ^[0-9]+$ ]] || continue
  if [ "$version" -gt "$best_version" ]; then
    best=$cxx
    best_version=$version
  fi
done
[ -n "$best" ] || exit 1
echo "$best $best_version"
