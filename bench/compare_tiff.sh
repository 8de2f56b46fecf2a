#!/usr/bin/env bash
# Times the TIFF writer (LZW and Deflate of the 24-megapixel synthetic photo, Group 4 of the
# 600-dpi A4 page) beside libtiff's tiffcp doing the same compressions of the same pixels.
# tiff_bench writes both inputs as uncompressed TIFF with our writer; tiffcp also reads its
# input, so its copy-only time (-c none) is measured too and the coding share is estimated as
# the difference.
#
#   bench/compare_tiff.sh [BUILD_DIR]     (default: build/bench, configured Release)
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
runs=5
bench_setup "${1:-}" tiff_bench

echo "== Pelmora TIFF writer (median of $runs; compare the CPU column)"
"$build/bench/tiff_bench" --write-inputs="$work" --benchmark_repetitions=$runs \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|^Benchmark|^-"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# The machine is shared, so wall time swings with the load: the comparison uses processor time
# (user + system), which is what the coders spend.
cputime() {  # median processor milliseconds of the command given
  for _ in $(seq $runs); do
    local TIMEFORMAT='%U %S'
    { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{printf "%d\n", ($1 + $2) * 1000}'
  done | median
}
size() { stat -c %s "$1"; }

# tiffcp keeps the strip layout of its input unless told: ask for strips of about the same
# 512 KB our writer picks (29 rows of the photo, 877 rows of the page).
echo "== libtiff $(tiffcp 2>&1 | head -1 | sed 's/^LIBTIFF, Version //') tiffcp (median of $runs, processor ms)"
photo_copy=$(cputime tiffcp -r 29 -c none "$work/photo.tif" "$work/copy.tif")
lzw=$(cputime tiffcp -r 29 -c lzw:2 "$work/photo.tif" "$work/lzw.tif")
zip=$(cputime tiffcp -r 29 -c zip "$work/photo.tif" "$work/zip.tif")
page_copy=$(cputime tiffcp -r 877 -c none "$work/page.tif" "$work/copy1.tif")
g4=$(cputime tiffcp -r 877 -c g4 "$work/page.tif" "$work/g4.tif")
echo "photo copy only:          $photo_copy"
echo "LZW + predictor:          $lzw   coding ~ $((lzw - photo_copy))   bytes $(size "$work/lzw.tif")"
echo "Deflate (zip):            $zip   coding ~ $((zip - photo_copy))   bytes $(size "$work/zip.tif")"
echo "page copy only:           $page_copy"
echo "Group 4:                  $g4   coding ~ $((g4 - page_copy))   bytes $(size "$work/g4.tif")"
