#!/usr/bin/env bash
# The cost of the text stamp: distinct JPEG photos (3000 x 2000, an Artist tag each) converted
# to JPEG by pelmora-cli without a stamp, with "© {exif:Artist} {date:%Y}" at 5 % of the short
# side, with a shadow at 10 %, and by ImageMagick's convert with -annotate of the same text and
# size (one file per call through xargs -P $(nproc)), each given every core of the machine.
#   bench/compare_text_stamp.sh [PHOTOS] [RUNS]     (defaults: 12 photos, 3 runs)
# Prints, per case, the median wall and processor seconds, the peak resident memory of one
# process in MiB, the bytes written and the mean PSNR of the outputs against their sources (the
# stamp and the JPEG re-encoding both count). Needs imagemagick and libimage-exiftool-perl.
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
photos="${1:-12}"
runs="${2:-3}"
cli="${PELMORA_CLI:-$here/build/release/src/cli/pelmora-cli}"
[ -x "$cli" ] || { echo "build pelmora-cli first (./run.sh --help)" >&2; exit 2; }
cores="$(nproc)"
work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-text.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
for i in $(seq 1 "$photos"); do
  convert -size 3000x2000 -seed "$i" plasma:fractal -quality 90 "$work/in/p$i.jpg"
done
exiftool -q -overwrite_original -Artist="Ada Lovelace" "$work"/in/*.jpg

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

run_case() {
  local name="$1"
  shift
  local walls=() cpus=() mems=() wall kib cpu files bytes psnr low
  for _ in $(seq 1 "$runs"); do
    read -r wall kib cpu < <(measure "$@")
    walls+=("$wall") cpus+=("$cpu") mems+=("$((kib / 1024))")
  done
  read -r files bytes psnr low < <(output_quality "$work/out" "$work/in" jpg)
  printf '| %s | %s | %s | %s | %s | %s |\n' "$name" \
    "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${cpus[@]}" | median)" \
    "$(printf '%s\n' "${mems[@]}" | median)" "$bytes" "$psnr"
}

text='© {exif:Artist} {date:%Y}'
echo "| case | wall s | CPU s | MiB | bytes | PSNR dB |"
echo "|---|---|---|---|---|---|"
run_case "pelmora, no stamp" "$cli" convert -q -f jpg -o "$work/out" "$work/in"
run_case "pelmora, --text at 5 %" "$cli" convert -q -f jpg --text "$text" -o "$work/out" "$work/in"
run_case "pelmora, --text at 10 % with --text-shadow" "$cli" convert -q -f jpg --text "$text" \
  --text-size 10 --text-shadow -o "$work/out" "$work/in"
# ImageMagick: the same text (its %[EXIF:Artist] escape), 100 pixels (5 % of 2000), white.
run_case "convert -annotate at 5 %" sh -c "ls '$work'/in/*.jpg | xargs -P $cores -I{} sh -c \
  'convert {} -gravity southeast -fill white -pointsize 100 -annotate +10+10 \
  \"© %[EXIF:Artist] 2026\" \"$work/out/\$(basename {})\"'"
