#!/usr/bin/env bash
# A merged PDF of 50 photos of 12 megapixels: Pelmora's save front (JPEG and LZW pages) beside
# ImageMagick's `convert *.jpg out.pdf` and GraphicsMagick's `gm convert *.jpg out.pdf` on the
# same 50 JPEG files. Every job decodes the JPEGs and writes the document; wall time, processor
# time and peak resident memory come from /usr/bin/time.
#
#   bench/pdf_bench.sh [BUILD_DIR]     (default: build-pdf-bench; a new folder is configured
#                                       Release, an existing one keeps its build type)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-pdf-bench}"
runs=3
pages=50

if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DPELMORA_BUILD_BENCH=ON >/dev/null
else
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_BUILD_APP=OFF \
    -DPELMORA_BUILD_TESTS=OFF -DPELMORA_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target pdf_bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/pdf_bench" jpegs "$work/jpg" $pages
echo "== $pages JPEG files, $(du -sm "$work/jpg" | cut -f1) MB"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# One line per run: wall seconds, processor seconds (user + system), peak resident MiB.
measure() {
  for _ in $(seq $runs); do
    /usr/bin/time -f "%e %U %S %M" "$@" 2>&1 >/dev/null | tail -1 |
      awk '{printf "%.2f %.2f %.0f\n", $1, $2 + $3, $4 / 1024}'
  done
}
report() {  # name, output file, then the runs on standard input
  local runs_text
  runs_text="$(cat)"
  printf "%-28s wall %6s s   cpu %6s s   peak %5s MiB   file %5s MB\n" "$1" \
    "$(cut -d' ' -f1 <<<"$runs_text" | median)" "$(cut -d' ' -f2 <<<"$runs_text" | median)" \
    "$(cut -d' ' -f3 <<<"$runs_text" | median)" "$(($(stat -c %s "$2") / 1048576))"
}

echo "== medians of $runs runs"
for mode in jpeg lzw; do
  measure "$build/bench/pdf_bench" pdf "$work/jpg" "$work/pelmora-$mode.pdf" $mode |
    report "Pelmora, $mode pages" "$work/pelmora-$mode.pdf"
done
"$build/bench/pdf_bench" pdf "$work/jpg" "$work/pelmora-jpeg.pdf" jpeg  # its own account

# Debian's ImageMagick refuses PDF through its system policy; a user policy (read from $HOME)
# grants it for this run only. Its resource limits stay as the system sets them.
mkdir -p "$work/home/.config/ImageMagick"
cat >"$work/home/.config/ImageMagick/policy.xml" <<'POLICY'
<policymap>
  <policy domain="coder" rights="read|write" pattern="PDF" />
</policymap>
POLICY
if HOME="$work/home" measure convert "$work"/jpg/*.jpg "$work/im.pdf" >"$work/im.txt" &&
  [ -s "$work/im.pdf" ]; then
  report "ImageMagick $(convert -version | head -1 | awk '{print $3}')" "$work/im.pdf" <"$work/im.txt"
else
  echo "ImageMagick: no PDF written"
  HOME="$work/home" convert "$work"/jpg/*.jpg "$work/im.pdf" 2>&1 | tail -2 || true
fi
if command -v gm >/dev/null; then
  measure gm convert "$work"/jpg/*.jpg "$work/gm.pdf" | report "GraphicsMagick $(gm version | head -1 | awk '{print $2}')" "$work/gm.pdf"
fi
