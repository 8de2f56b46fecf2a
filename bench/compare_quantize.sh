#!/usr/bin/env bash
# Quantizing a 12-megapixel photo-like picture: Pelmora (quantize_bench) beside ImageMagick's
# convert doing the same jobs. Medians of three runs, in CPU milliseconds (user + system), so that
# other work on a shared machine does not skew the comparison.
#   bench/compare_quantize.sh [BUILD_DIR]   (a Release build with -DPELMORA_BUILD_BENCH=ON)
set -euo pipefail
build="${1:-build/bench}"
bench="$build/bench/quantize_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --write-ppm "$work/in.ppm"

median() { sort -n | sed -n 2p; }
cpu_ms() {
  local TIMEFORMAT='%U %S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%d\n", (a[1] + a[2]) * 1000 }'
}
timeit() {
  for _ in 1 2 3; do cpu_ms "$@"; done | median
}

echo "== Pelmora (wall ms, CPU ms; median of 3; palette + mapping every pixel, or the whole GIF)"
"$bench" --benchmark_report_aggregates_only=true 2>/dev/null | grep median
echo "== ImageMagick convert (CPU ms, median of 3; includes reading the PPM and writing the GIF)"
printf 'convert -colors 256 -> GIF  %s\n' "$(timeit convert "$work/in.ppm" -colors 256 "$work/o256.gif")"
printf 'convert -colors 16  -> GIF  %s\n' "$(timeit convert "$work/in.ppm" -colors 16 "$work/o16.gif")"
printf 'convert read + write only   %s\n' "$(timeit convert "$work/in.ppm" "$work/copy.ppm")"
