#!/usr/bin/env bash
# Whole-batch conversions side by side: pelmora-cli against vips, GraphicsMagick (gm mogrify)
# and ImageMagick (mogrify) on the same photos, one tool after the other in one run.
#   bench/compare_convert.sh [PHOTOS] [RUNS]     (defaults: 100 photos, 1 run per job)
#   TOOLS="pelmora vips" bench/compare_convert.sh   runs only those tools (the ratio column needs
#   pelmora among them); JOBS="b c" runs only those jobs (a to d, listed below)
# Needs a Release build with pelmora-cli (./run.sh builds one) and the bench packages
# (scripts/install-deps.sh bench). Prints one line per job and tool: median wall seconds,
# peak resident memory in MiB, and the ratio to pelmora's median.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
photos="${1:-100}"
runs="${2:-1}"
cli="${PELMORA_CLI:-$here/build/release/src/cli/pelmora-cli}"
[ -x "$cli" ] || { echo "build pelmora-cli first (./run.sh --help)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

# One 12-megapixel photo-like picture (smooth fractal plasma with fine noise, JPEG quality 92),
# copied: every tool decodes the same bytes, so copies time as well as distinct photos.
convert -size 4000x3000 -seed 7 plasma:fractal -attenuate 0.3 +noise Gaussian -quality 92 \
  "$work/in/photo-000.jpg"
for i in $(seq 1 $((photos - 1))); do cp "$work/in/photo-000.jpg" "$(printf '%s/in/photo-%03d.jpg' "$work" "$i")"; done

threads="$(nproc)"
export VIPS_CONCURRENCY="$threads" OMP_NUM_THREADS="$threads"

# Runs a command in a fresh output folder; prints "seconds peak-KiB".
measure() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    echo "failed: $*" >&2; tail -3 "$work/err" >&2; echo "nan 0"; return; }
  cat "$work/time"
}

# What the last job wrote, so that the tools are seen to do the same work: the number of files,
# their total size, and the format, size, storage class and colour space of the first.
output_kind() {
  local first; first="$(find "$work/out" -type f | sort | head -1)"
  [ -n "$first" ] || { echo "no output"; return; }
  printf '%s files, %s MiB, %s' "$(find "$work/out" -type f | wc -l)" \
    "$(du -sm "$work/out" | cut -f1)" \
    "$(identify -format '%m %wx%h %r' "$first" 2>/dev/null | head -1)"
}

median() { sort -g | awk '{a[NR]=$1} END {if (NR==0) print "nan"; else print a[int((NR+1)/2)]}'; }

vips_each() {  # vips takes one file per call
  local op="$1"; shift
  for f in "$work"/in/*.jpg; do
    local b; b="$(basename "$f" .jpg)"
    case "$op" in
      png) vips copy "$f" "$work/out/$b.png" ;;
      jpg50) vips resize "$f" "$work/out/$b.jpg[Q=90,subsample-mode=on]" 0.5 --kernel lanczos3 ;;
      tif) vips tiffsave "$f" "$work/out/$b.tif" --compression lzw ;;
      gif) vips copy "$f" "$work/out/$b.gif" ;;
    esac
  done
}
export -f vips_each
export work

declare -A cmd
# True colour, as the peers write (the command line's default too; the desktop app starts grey).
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
cmd[gm,a]="bash -c 'cd $work/in && gm mogrify -output-directory $work/out -format png *.jpg'"
cmd[gm,b]="bash -c 'cd $work/in && gm mogrify -output-directory $work/out -filter Lanczos -resize 50% -quality 90 -sampling-factor 2x2 *.jpg'"
cmd[gm,c]="bash -c 'cd $work/in && gm mogrify -output-directory $work/out -format tif -compress LZW *.jpg'"
cmd[gm,d]="bash -c 'cd $work/in && gm mogrify -output-directory $work/out -format gif -colors 256 *.jpg'"
cmd[magick,a]="mogrify -path $work/out -format png $work/in/*.jpg"
cmd[magick,b]="mogrify -path $work/out -filter Lanczos -resize 50% -quality 90 -sampling-factor 2x2 $work/in/*.jpg"
cmd[magick,c]="mogrify -path $work/out -format tif -compress LZW $work/in/*.jpg"
cmd[magick,d]="mogrify -path $work/out -format gif -colors 256 $work/in/*.jpg"

declare -A title=([a]="JPEG -> PNG, true colour" [b]="JPEG -> JPEG q90, 50% Lanczos 3"
                  [c]="JPEG -> TIFF LZW" [d]="JPEG -> GIF 256 colours")
echo "photos=$photos runs=$runs cores=$threads"
printf '%-34s %-8s %10s %10s %8s  %s\n' job tool seconds peak_MiB ratio output
for job in ${JOBS:-a b c d}; do
  base=""
  for tool in ${TOOLS:-pelmora vips gm magick}; do
    secs=(); mem=0
    for _ in $(seq "$runs"); do
      read -r s m < <(eval "measure ${cmd[$tool,$job]}")
      secs+=("$s"); [ "$m" -gt "$mem" ] && mem="$m"
    done
    med="$(printf '%s\n' "${secs[@]}" | median)"
    [ "$tool" = pelmora ] && base="$med"
    ratio="$(awk -v a="$med" -v b="$base" 'BEGIN { if (b > 0 && a == a) printf "%.2f", a / b; else print "-" }')"
    printf '%-34s %-8s %10s %10d %8s  %s\n' "${title[$job]}" "$tool" "$med" "$((mem / 1024))" \
      "$ratio" "$(output_kind)"
  done
done
