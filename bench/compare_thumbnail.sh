#!/usr/bin/env bash
# Thumbnails of large photos side by side: pelmora-cli against ImageMagick (convert with a JPEG
# size hint and -thumbnail) and libvips (vipsthumbnail), each making JPEG q85 thumbnails whose
# long edge is 256 from distinct 12-megapixel photo-like JPEGs, each given every core.
#   bench/compare_thumbnail.sh [PHOTOS]      (default: 12 photos)
#   PELMORA_CLI=path/to/pelmora-cli          (default: build/release/src/cli/pelmora-cli)
#   KEEP_INPUT=DIR keeps the made photos in DIR and reuses them on the next run.
# Pelmora converts the whole list in one call with a worker per core, once as it does (decoding each
# photo smaller where that is enough for the thumbnail) and once decoding each whole; the peers get one file per call,
# as many calls at a time as there are cores (xargs -P $(nproc)). Prints per tool: wall seconds, processor seconds (user +
# system, children included), the peak resident memory of the largest single process in MiB,
# the bytes written, and the mean and lowest PSNR of the thumbnails against a reference made
# from a full decode resized with Lanczos (ImageMagick, no size hint). On a loaded machine wall
# time mostly measures the queue for the cores; compare processor time then.
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
photos="${1:-12}"
cli="${PELMORA_CLI:-$here/build/release/src/cli/pelmora-cli}"
[ -x "$cli" ] || { echo "build pelmora-cli first (./run.sh --help)" >&2; exit 2; }
magick=/usr/bin/convert  # ImageMagick itself, whatever else is first on PATH
cores="$(nproc)"  # every tool gets the cores Pelmora gets
for tool in "$magick" vipsthumbnail compare /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh bench)" >&2; exit 2; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-thumb.XXXXXX")"
trap 'rm -rf "$work"' EXIT
input="${KEEP_INPUT:-$work/in}"
mkdir -p "$input"

# Distinct 4000 x 3000 photo-like pictures, JPEG quality 92, each from its own seed and colours:
# even ones smooth (blurred plasma, soft light, faint grain), odd ones detailed (fractal plasma
# with Gaussian noise).
hues=("#304870-#d8b080" "#5a7a30-#f0e0c0" "#802030-#90c0e0")
for i in $(seq 0 $((photos - 1))); do
  f="$(printf '%s/photo-%03d.jpg' "$input" "$i")"
  [ -s "$f" ] && continue
  seed=$((211 + i * 53))
  if ((i % 2 == 0)); then
    "$magick" -size 1000x750 -seed "$seed" "plasma:${hues[$((i / 2 % 3))]}" -blur 0x6 \
      -resize 4000x3000! -attenuate 0.08 +noise Gaussian -quality 92 "$f"
  else
    "$magick" -size 4000x3000 -seed "$seed" plasma:fractal -attenuate 0.3 +noise Gaussian \
      -quality 92 "$f"
  fi
done
mapfile -t sources < <(find "$input" -name 'photo-*.jpg' | sort)

# The reference: a full decode resized with Lanczos to the long edge 256, kept lossless.
mkdir -p "$work/ref"
printf '%s\n' "${sources[@]}" | xargs -P "$cores" -I{} sh -c \
  'b=$(basename "$1" .jpg); "$2" "$1" -filter Lanczos -resize 256x256 "$3/$b.png"' _ {} "$magick" \
  "$work/ref"

# The bytes written and the mean and lowest PSNR of the thumbnails against the reference.
quality() {
  local files bytes mean low
  read -r files bytes mean low < <(output_quality "$work/out" "$work/ref" png)
  echo "$files files $bytes $mean $low"
}

printf "%-12s %7s %7s %9s %8s %10s %6s %6s\n" tool wall cpu "peak MiB" files bytes "PSNR" "lowest"
row() {
  local name="$1"; shift
  read -r wall peak cpu < <(measure "$@")
  read -r files _ bytes mean low < <(quality)
  printf "%-12s %7s %7s %9d %8s %10s %6s %6s\n" "$name" "$wall" "$cpu" $((peak / 1024)) "$files" \
    "$bytes" "$mean" "$low"
}
row pelmora "$cli" convert -j "$cores" -f jpg --quality 85 --resize 256x256 -o "$work/out" "${sources[@]}"
# The same with every page decoded whole: a crop box larger than the page (clipped to it, so the
# pictures are the same) turns the reduced decode off.
row pelmora-whole "$cli" convert -j "$cores" -f jpg --quality 85 --crop 0,0,100000,100000 \
  --resize 256x256 -o "$work/out" "${sources[@]}"
# The peers, one file per call, a call per core at a time: little scripts that /usr/bin/time runs.
printf '%s\n' "${sources[@]}" >"$work/list"
cat >"$work/magick.sh" <<EOF
#!/bin/sh
xargs -P "$cores" -I{} sh -c 'b=\$(basename "\$1" .jpg); "$magick" -define jpeg:size=512x512 "\$1" \
  -thumbnail 256x256 -quality 85 "$work/out/\$b.jpg"' _ {} <"$work/list"
EOF
# vipsthumbnail writes next to its source unless the name has a folder.
cat >"$work/vips.sh" <<EOF
#!/bin/sh
xargs -P "$cores" -I{} vipsthumbnail -s 256 -o "$work/out/%s.jpg[Q=85]" {} <"$work/list"
EOF
chmod +x "$work/magick.sh" "$work/vips.sh"
row imagemagick "$work/magick.sh"
row vips "$work/vips.sh"
