#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need (the build list
# includes what the install rules and the Debian package use: icons, MIME types, shlibdeps).
# Only packages that are missing are installed, so a second run is quick.
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev libwebp-dev
  libheif-dev libraw-dev libopenjp2-7-dev liblcms2-dev libexiv2-dev libjxl-dev
  libpoppler-cpp-dev librsvg2-dev
  libfreetype-dev libharfbuzz-dev libfontconfig-dev
  libcli11-dev nlohmann-json3-dev libfmt-dev help2man
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-noto-cjk
  librsvg2-bin shared-mime-info dpkg-dev file
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libtiff-tools qpdf poppler-utils ghostscript
  libopenjp2-tools giflib-tools python3-pil
  imagemagick graphicsmagick locales libimage-exiftool-perl
  desktop-file-utils appstream lintian
  webp libavif-bin libheif-examples libjxl-tools
  libvips-tools qt6-translations-l10n
)
BENCH_PACKAGES=(
  hyperfine
)
FUZZ_PACKAGES=(
  clang-14 libclang-rt-14-dev
)

want=("${BUILD_PACKAGES[@]}")
case "${1:-build}" in
  build) ;;
  test) want+=("${TEST_PACKAGES[@]}") ;;
  bench) want+=("${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
  fuzz) want+=("${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}") ;;
  *) echo "usage: $0 [build|test|bench|fuzz]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tests write numbers under a locale whose decimal mark is a comma, to show that file
# formats keep their points whatever the user's locale.
if [ "${1:-build}" != build ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
    echo "warning: de_DE.UTF-8 could not be made; the decimal-comma tests will be skipped" >&2
fi
