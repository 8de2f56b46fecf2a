#!/usr/bin/env bash
# Whole-batch conversions side by side: pelmora-cli against vips, GraphicsMagick (gm mogrify)
# and ImageMagick (mogrify) on the same photos, one tool after the other in one run.
#   bench/compare_convert.sh [PHOTOS] [RUNS]     (defaults: 12 photos, 1 run per job)
#   TOOLS="pelmora vips" bench/compare_convert.sh   runs only those tools (the ratio column needs
#   pelmora among them); JOBS="b c" runs only those jobs (a to d, listed below)
#   KEEP_INPUT=DIR keeps the made photos in DIR and reuses them on the next run.
# Needs a Release build with pelmora-cli (./run.sh builds one) and the bench packages
# (scripts/install-deps.sh bench). Prints one line per job and tool: median wall seconds,
# median processor seconds (user + system), peak resident memory in MiB, the ratios of both
# times to pelmora's medians, and what the tool wrote. On a loaded machine wall time mostly
# measures the queue for the cores; processor time is the figure to compare then.
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
photos="${1:-12}"
runs="${2:-1}"
cli="${PELMORA_CLI:-$here/build/release/src/cli/pelmora-cli}"
[ -x "$cli" ] || { echo "build pelmora-cli first (./run.sh --help)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
input="${KEEP_INPUT:-$work/in}"
mkdir -p "$input"
ln -sfn "$input" "$work/in"

# Distinct 12-megapixel (4000 x 3000) pictures of four kinds, JPEG quality 92, each made from
# its own seed and colours (none is a copy of another): picture i is of kind i mod 4.
#   0 smooth photo-like: blurred plasma, soft light, faint grain
#   1 noisy photo: fractal plasma with Gaussian noise
#   2 screenshot-like: flat window areas, bars and lines of text
#   3 scanned page: text on off-white paper, slightly turned, with scanner noise and blur
make_picture() {
  local i="$1" out="$2" kind=$(( $1 % 4 )) v=$(( $1 / 4 )) seed=$(( 101 + $1 * 37 ))
  local hues=("#304870-#d8b080" "#5a7a30-#f0e0c0" "#802030-#90c0e0")
  local hue="${hues[$(( v % 3 ))]}"
  case "$kind" in
    0) convert -size 1000x750 -seed "$seed" "plasma:$hue" -blur 0x6 -resize 4000x3000! \
         -attenuate 0.08 +noise Gaussian -quality 92 "$out" ;;
    1) convert -size 4000x3000 -seed "$seed" plasma:fractal -attenuate 0.3 +noise Gaussian \
         -quality 92 "$out" ;;
    2) local text="" n
       for n in $(seq 1 60); do
         text+="Item $((n + 100 * v))   report_${seed}_$n.pdf   $(( (n * seed) % 9000 )) KB   2026-12-$(( n % 28 + 1 ))  Ready"$'\n'
       done
       convert -size 4000x3000 "xc:#eef0f3" \
         -fill "#2b4f8a" -draw "rectangle 0,0 3999,90" -fill "#dde3ea" -draw "rectangle 0,90 700,2999" \
         -fill "#ffffff" -draw "rectangle 760,150 3940,2940" -fill "#c8d6ee" -draw "rectangle 760,$(( 400 + 40 * v )),3940,$(( 440 + 40 * v ))" \
         -fill "#1a1a1a" -pointsize 30 -annotate +800+230 "$text" \
         -fill "#33414f" -pointsize 28 -annotate +40+200 "$(printf 'Folder %s\n' $(seq $((v * 20)) $((v * 20 + 40))))" \
         -quality 92 "$out" ;;
    3) local text="" n
       for n in $(seq 1 70); do
         text+="$(( n + 70 * v )). The conversion of scanned page $seed keeps every line of its text readable at print size."$'\n'
       done
       convert -size 4000x3000 "xc:#f6f3ea" -fill "#202020" -pointsize 34 -annotate +260+220 "$text" \
         -rotate "0.$(( 3 + v ))" -gravity center -crop 4000x3000+0+0 +repage \
         -attenuate 0.15 +noise Gaussian -blur 0x0.7 -quality 92 "$out" ;;
  esac
}
for i in $(seq 0 $((photos - 1))); do
  f="$(printf '%s/photo-%03d.jpg' "$input" "$i")"
  [ -s "$f" ] || make_picture "$i" "$f"
done

threads="$(nproc)"
export VIPS_CONCURRENCY="$threads" OMP_NUM_THREADS="$threads"

# What the last job wrote, so that the tools are seen to do the same work: the number of files,
# their total size, and the format, size, storage class and colour space of the first.
output_kind() {
  local first; first="$(find "$work/out" -type f | sort | head -1)"
  [ -n "$first" ] || { echo "no output"; return; }
  printf '%s files, %s MiB, %s' "$(find "$work/out" -type f | wc -l)" \
    "$(find "$work/out" -type f -printf '%s\n' | awk '{s += $1} END {printf "%.1f", s / 1048576}')" \
    "$(identify -format '%m %wx%h %r' "$first" 2>/dev/null | head -1)"
}

median() { sort -g | awk '{a[NR]=$1} END {if (NR==0) print "nan"; else print a[int((NR+1)/2)]}'; }

vips_each() {  # vips takes one file per call
  local op="$1"; shift
  for f in "$work"/in/*.jpg; do
    local b; b="$(basename "$f" .jpg)"
    case "$op" in
      png) vips pngsave "$f" "$work/out/$b.png" --compression 5 --filter paeth ;;
      jpg50) vips resize "$f" "$work/out/$b.jpg[Q=90,subsample-mode=on]" 0.5 --kernel lanczos3 ;;
      tif) vips tiffsave "$f" "$work/out/$b.tif" --compression lzw --predictor horizontal ;;
      gif) vips gifsave "$f" "$work/out/$b.gif" --dither 0 ;;
    esac
  done
}
export -f vips_each
export work

declare -A cmd
# True colour, as the peers write (the command line's default too; the desktop app starts grey).
# PNG: deflate level 5 and the Paeth filter on every row (Pelmora's default; PNG quality 54 for
# the Magicks, whose ones digit 4 is Paeth). TIFF: LZW with the horizontal predictor. GIF: 256
# colours without dithering.
cmd[pelmora,a]="$cli convert -q -o $work/out --set Type=3 --set Color=7 $work/in/*.jpg"
cmd[pelmora,b]="$cli convert -q -o $work/out --set Type=2 --set JPEG_Com=16 --set Resize=1 --set UseScale=1 --set Scale=50 $work/in/*.jpg"
cmd[pelmora,c]="$cli convert -q -o $work/out --set Type=5 --set Color=7 --set Tiff_Com=5 $work/in/*.jpg"
cmd[pelmora,d]="$cli convert -q -o $work/out --set Type=4 --set Color=6 $work/in/*.jpg"
cmd[vips,a]="bash -c 'vips_each png'"
cmd[vips,b]="bash -c 'vips_each jpg50'"
cmd[vips,c]="bash -c 'vips_each tif'"
cmd[vips,d]="bash -c 'vips_each gif'"
# Our JPEG writer halves the chroma both ways (4:2:0) at every quality; at quality 90 the peers
# would keep full chroma, so they are asked for 4:2:0 too.
# gm joins -output-directory and the input name as given, so it runs on relative names.
cmd[gm,a]="bash -c 'cd $work/in && gm mogrify -output-directory $work/out -format png -quality 54 *.jpg'"
cmd[gm,b]="bash -c 'cd $work/in && gm mogrify -output-directory $work/out -filter Lanczos -resize 50% -quality 90 -sampling-factor 2x2 *.jpg'"
cmd[gm,c]="bash -c 'cd $work/in && gm mogrify -output-directory $work/out -format tif -compress LZW -define tiff:predictor=2 *.jpg'"
cmd[gm,d]="bash -c 'cd $work/in && gm mogrify -output-directory $work/out -format gif +dither -colors 256 *.jpg'"
cmd[magick,a]="mogrify -path $work/out -format png -quality 54 $work/in/*.jpg"
cmd[magick,b]="mogrify -path $work/out -filter Lanczos -resize 50% -quality 90 -sampling-factor 2x2 $work/in/*.jpg"
cmd[magick,c]="mogrify -path $work/out -format tif -compress LZW -define tiff:predictor=2 $work/in/*.jpg"
cmd[magick,d]="mogrify -path $work/out -format gif +dither -colors 256 $work/in/*.jpg"

declare -A title=([a]="JPEG -> PNG level 5 Paeth" [b]="JPEG -> JPEG q90 4:2:0 50% Lanczos3"
                  [c]="JPEG -> TIFF LZW + predictor" [d]="JPEG -> GIF 256 no dither")
echo "photos=$photos runs=$runs cores=$threads"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a == a) printf "%.2f", a / b; else print "-" }'; }
printf '%-34s %-8s %8s %8s %9s %6s %6s  %s\n' job tool wall_s cpu_s peak_MiB wall_r cpu_r output
for job in ${JOBS:-a b c d}; do
  base=""; cbase=""
  for tool in ${TOOLS:-pelmora vips gm magick}; do
    secs=(); cpus=(); mem=0
    for _ in $(seq "$runs"); do
      read -r s m c < <(eval "measure ${cmd[$tool,$job]}")
      secs+=("$s"); cpus+=("$c"); [ "$m" -gt "$mem" ] && mem="$m"
    done
    med="$(printf '%s\n' "${secs[@]}" | median)"
    cmed="$(printf '%s\n' "${cpus[@]}" | median)"
    [ "$tool" = pelmora ] && base="$med" && cbase="$cmed"
    printf '%-34s %-8s %8s %8s %9d %6s %6s  %s\n' "${title[$job]}" "$tool" "$med" "$cmed" \
      "$((mem / 1024))" "$(ratio "$med" "$base")" "$(ratio "$cmed" "$cbase")" "$(output_kind)"
  done
done
