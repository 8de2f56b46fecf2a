#!/usr/bin/env bash
# Installs what is missing, builds Release and runs Pelmora: the desktop app without arguments,
# pelmora-cli with them (./run.sh info photo.jpg, ./run.sh convert -o out *.png).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
scripts/install-deps.sh build >&2
build="$here/build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_BUILD_TESTS=OFF >&2
cmake --build "$build" >&2
app="$build/src/app/pelmora"
if [ $# -eq 0 ] && [ -x "$app" ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display is available for the desktop app." >&2
    echo "Use the command line instead, for example: ./run.sh convert -o OUTDIR FILE..." >&2
    echo "(./run.sh --help lists every command)" >&2
    exit 1
  fi
  exec "$app"
fi
exec "$build/src/cli/pelmora-cli" "$@"
