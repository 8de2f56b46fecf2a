#!/usr/bin/env bash
# Times full and preview decodes of the 24-megapixel JPEG and PNG and of the three-page TIFF
# of decode_bench beside libvips, GraphicsMagick and ImageMagick doing the same job with a null
# sink. Peers run as processes (their start-up is included; it is measured on a 1x1 file and
# printed too), Pelmora in-process through decode_bench.
#
#   bench/compare_decode.sh [BUILD_DIR]     (default: build/bench, configured Release)
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
runs=5
bench_setup "${1:-}" decode_bench

echo "== Pelmora decoders (median of $runs; compare the CPU column)"
"$build/bench/decode_bench" --write-samples="$work" --benchmark_repetitions=$runs \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|^Benchmark|^-"
rm -rf "$work/many"
convert -size 1x1 xc:white "$work/tiny.jpg"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# The machine is shared, so wall time swings with the load: compare processor time (user +
# system) of one thread.
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1
cputime() {  # median processor milliseconds of the command given
  for _ in $(seq $runs); do
    local TIMEFORMAT='%U %S'
    { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{printf "%d\n", ($1 + $2) * 1000}'
  done | median
}

jpg="$work/photo.jpg" png="$work/photo.png" tif="$work/pages.tif"
printf "%-22s %8s %8s %8s\n" "job (processor ms)" vips gm convert
row() { printf "%-22s %8s %8s %8s\n" "$1" "$2" "$3" "$4"; }
row "start-up (1x1 JPEG)" "$(cputime vips avg "$work/tiny.jpg")" \
  "$(cputime gm convert "$work/tiny.jpg" null:)" "$(cputime convert "$work/tiny.jpg" null:)"
row "JPEG full" "$(cputime vips avg "$jpg")" "$(cputime gm convert "$jpg" null:)" \
  "$(cputime convert "$jpg" null:)"
# Reduced loads: libvips shrinks on load for thumbnails, the Magicks take a size hint.
row "JPEG preview 500" "$(cputime vips thumbnail "$jpg" "$work/t.v" 500)" \
  "$(cputime gm convert -size 1000x1000 "$jpg" null:)" \
  "$(cputime convert -define jpeg:size=1000x1000 "$jpg" null:)"
row "PNG full" "$(cputime vips avg "$png")" "$(cputime gm convert "$png" null:)" \
  "$(cputime convert "$png" null:)"
row "TIFF 3 pages full" \
  "$(cputime sh -c "vips avg '$tif[page=0]' && vips avg '$tif[page=1]' && vips avg '$tif[page=2]'")" \
  "$(cputime gm convert "$tif" null:)" "$(cputime convert "$tif" null:)"
