#!/usr/bin/env bash
# Times the JPEG (quality 90) and PNG (deflate level 5, Paeth filter) writers on the 12-megapixel
# synthetic photo of encode_bench, beside ImageMagick's convert doing the same job on the same
# pixels. convert also has to read the PPM, so its decode-only time is measured too and the
# encode share is estimated as the difference.
#
#   bench/compare_encode.sh [BUILD_DIR]     (default: build/bench, configured Release)
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
runs=5
bench_setup "${1:-}" encode_bench
ppm="$work/photo.ppm"

echo "== Pelmora writers (median of $runs; compare the CPU column)"
"$build/bench/encode_bench" --write-ppm="$ppm" --benchmark_repetitions=$runs \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|^Benchmark|^-"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# The machine is shared, so wall time swings with the load: the comparison uses processor time
# (user + system) of one thread, which is what the writers spend.
export MAGICK_THREAD_LIMIT=1
cputime() {  # median processor milliseconds of the command given
  for _ in $(seq $runs); do
    local TIMEFORMAT='%U %S'
    { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{printf "%d\n", ($1 + $2) * 1000}'
  done | median
}

echo "== ImageMagick $(convert -version | head -1 | awk '{print $3}'), one thread (median of $runs, processor ms)"
decode=$(cputime convert "$ppm" null:)
jpeg=$(cputime convert "$ppm" -quality 90 -sampling-factor 2x2 "$work/im.jpg")
# PNG quality 55: deflate level 5 with adaptive filters (ImageMagick 6 writes no filter at all
# for the Paeth-only setting 54, so adaptive is the closest job it does).
png=$(cputime convert "$ppm" -quality 55 "$work/im.png")
echo "read PPM only:            $decode"
echo "JPEG q90 (incl. read):    $jpeg   encode ~ $((jpeg - decode))   bytes $(stat -c %s "$work/im.jpg")"
echo "PNG level 5 (incl. read): $png   encode ~ $((png - decode))   bytes $(stat -c %s "$work/im.png")"
