#!/usr/bin/env bash
# The cost of deep colour: distinct 12-megapixel 16-bit TIFFs (smooth, noisy, scan, screenshot)
# to PNG, by pelmora-cli keeping 16 bits (the default), pelmora-cli cut to 8 bits
# (--set DeepColor=0) and vips (which keeps 16 bits), each given every core of the machine:
# pelmora-cli its own workers, vips one file per call through xargs -P $(nproc).
#   bench/compare_deep.sh [PICTURES] [RUNS]     (defaults: 4 pictures, 3 runs)
# Prints, per tool, the median wall and processor seconds, the peak resident memory of one
# process in MiB, the bytes written and the bits per sample of the first output.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
pictures="${1:-4}"
runs="${2:-3}"
cli="${PELMORA_CLI:-$here/build/release/src/cli/pelmora-cli}"
[ -x "$cli" ] || { echo "build pelmora-cli first (./run.sh --help)" >&2; exit 2; }
cores="$(nproc)"
work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-deep.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

# Picture i is of kind i mod 4, from its own seed; all are 4000 x 3000 at 16 bits per sample.
for i in $(seq 0 $((pictures - 1))); do
  seed=$((211 + 31 * i))
  out="$work/in/deep-$i.tif"
  case $((i % 4)) in
    0) convert -size 1000x750 -seed "$seed" "plasma:#203050-#e0c090" -blur 0x8 \
         -resize 4000x3000! -depth 16 "$out" ;;
    1) convert -size 4000x3000 -seed "$seed" plasma:fractal -attenuate 0.2 +noise Gaussian \
         -depth 16 "$out" ;;
    2) convert -size 4000x3000 "xc:#f4f1e8" -fill "#222222" -pointsize 40 \
         -annotate +200+200 "$(for n in $(seq 1 60); do echo "Line $n of scan $seed, kept at sixteen bits."; done)" \
         -attenuate 0.1 +noise Gaussian -blur 0x0.6 -depth 16 "$out" ;;
    3) convert -size 4000x3000 -define gradient:angle=$((20 + i)) "gradient:#0b1c2d-#f0d0b0" \
         -fill "#ffffff" -draw "rectangle 400,300 3600,2700" -depth 16 "$out" ;;
  esac
done

# One timed run: wall seconds, processor seconds, peak MiB (of the largest process).
measure() {
  local log="$work/time.log"
  /usr/bin/time -f "%e %U %S %M" -o "$log" "$@" >/dev/null 2>&1
  awk '{printf "%s %.2f %.0f\n", $1, $2 + $3, $4 / 1024}' "$log"
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

run_tool() {
  local name="$1"; shift
  local walls=() cpus=() mems=() line
  for _ in $(seq 1 "$runs"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    line="$(measure "$@")"
    walls+=("$(echo "$line" | cut -d' ' -f1)")
    cpus+=("$(echo "$line" | cut -d' ' -f2)")
    mems+=("$(echo "$line" | cut -d' ' -f3)")
  done
  local bytes first depth
  bytes="$(du -cb "$work"/out/*.png | tail -1 | cut -f1)"
  first="$(ls "$work"/out/*.png | head -1)"
  depth="$(identify -format '%z' "$first")"
  printf '%-24s wall %6.2f s  cpu %6.2f s  peak %5s MiB  %11s bytes  %2s bits\n' "$name" \
    "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${cpus[@]}" | median)" \
    "$(printf '%s\n' "${mems[@]}" | sort -n | tail -1)" "$bytes" "$depth"
}

echo "$pictures pictures of 4000 x 3000 at 16 bits, $runs runs, $cores cores"
run_tool "pelmora 16-bit" "$cli" convert -q -f png -o "$work/out" "$work/in"
run_tool "pelmora 8-bit" "$cli" convert -q -f png --set DeepColor=0 -o "$work/out" "$work/in"
# vips at the compression level pelmora writes by default (5), one file per call.
cat >"$work/vips.sh" <<'SCRIPT'
#!/bin/sh
# vips.sh OUT CORES: every TIFF of the input folder to PNG, CORES at a time.
ls "$(dirname "$0")"/in/*.tif | xargs -P "$2" -I{} sh -c \
  'vips copy "$1" "$2/$(basename "$1" .tif).png[compression=5]"' _ {} "$1"
SCRIPT
chmod +x "$work/vips.sh"
run_tool "vips 16-bit (xargs -P)" "$work/vips.sh" "$work/out" "$cores"
