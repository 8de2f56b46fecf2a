#!/usr/bin/env bash
# Builds the Debian package pelmora_VERSION_ARCH.deb and checks it with lintian (errors fail,
# warnings are shown). Usage: scripts/package.sh [BUILD_DIR]
# Without BUILD_DIR it makes a Release build in build/release (as ./run.sh does); with one it
# packages that build as it is, already built (the tests' build in ./test.sh; the programs are
# stripped on the way).
# Prints the path of the package on the last line.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  build="$here/build/release"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_BUILD_TESTS=OFF >&2
  cmake --build "$build" >&2
fi
build="$(cd "$build" && pwd)"
rm -f "$build"/pelmora_*.deb
(cd "$build" && cpack -G DEB >&2)
deb="$(ls "$build"/pelmora_*.deb)"
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >&2
else
  echo "lintian is missing; the package was not checked" >&2
fi
echo "$deb"
