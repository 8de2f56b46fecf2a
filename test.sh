#!/usr/bin/env bash
# Installs what is missing, builds with tests and runs the whole suite headless: once in a
# normal build (then installed and packaged, and the installed programs checked) and once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
scripts/install-deps.sh test
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_WERROR=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"
# Installs that build into a staging folder, checks the installed programs and the Debian package.
scripts/check-install.sh build/test

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_SANITIZE=ON \
  -DPELMORA_BUILD_APP=OFF -DPELMORA_WERROR=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$here/tests/lsan.supp" \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE no-sanitizer
