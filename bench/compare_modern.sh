#!/usr/bin/env bash
# WebP, AVIF, HEIC and JPEG XL output side by side: pelmora-cli at each format's default quality
# against libvips (vips copy / heifsave / jxlsave) and the format's own encoder (cwebp, avifenc,
# heif-enc for HEVC, cjxl) at the matching quality and speed, on the same distinct photos.
#   bench/compare_modern.sh [PHOTOS]     (default 4 photos of 4000 x 3000)
#   TOOLS="pelmora vips" JOBS="webp jxl" narrow the run.
# Needs pelmora-cli (PELMORA_CLI, default build/release/src/cli/pelmora-cli) and the bench and
# test packages (scripts/install-deps.sh bench). Prints per job and tool: wall seconds, CPU
# seconds (user + system), peak resident memory in MiB, the total output size in KiB and the
# ratios of wall and CPU seconds to pelmora's. On a busy machine the CPU seconds are the figure
# to compare; wall seconds depend on what else runs.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
photos="${1:-4}"
cli="${PELMORA_CLI:-$here/build/release/src/cli/pelmora-cli}"
[ -x "$cli" ] || { echo "build pelmora-cli first (./run.sh --help)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-modern.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

# Distinct 12-megapixel photo-like pictures: fractal plasma of different seeds with fine noise,
# JPEG quality 92.
# PHOTOS_DIR=folder uses the JPEG files already there instead.
if [ -n "${PHOTOS_DIR:-}" ]; then
  cp "$PHOTOS_DIR"/*.jpg "$work/in/"
  photos="$(ls "$work/in" | wc -l)"
else
  for i in $(seq 1 "$photos"); do
    convert -size 4000x3000 -seed "$i" plasma:fractal -attenuate 0.3 +noise Gaussian -quality 92 \
      "$(printf '%s/in/photo-%02d.jpg' "$work" "$i")"
  done
fi

measure() {  # runs a command in a fresh output folder; prints "seconds cpu peak-KiB output-KiB"
  rm -rf "$work/out" && mkdir -p "$work/out"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    echo "failed: $*" >&2; tail -3 "$work/err" >&2; echo "nan nan 0 0"; return; }
  read -r e u s m < "$work/time"
  echo "$e $(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }') $m $(du -sk "$work/out" | cut -f1)"
}

each() {  # each EXT COMMAND...: COMMAND with {in} and {out} filled in, once per photo
  local ext="$1"; shift
  for f in "$work"/in/*.jpg; do
    local o; o="$work/out/$(basename "$f" .jpg).$ext"
    local c="$*"; c="${c//\{in\}/$f}"; c="${c//\{out\}/$o}"
    eval "$c"
  done
}
export -f each
export work

# Matched settings: WebP quality 80, method 4; AVIF quality 60 (libheif's aom cq-level 25),
# speed 7, 4:2:0; HEIC quality 60, x265 preset fast; JPEG XL quality 90 (distance 1), effort 4.
declare -A cmd
cmd[pelmora,webp]="$cli convert -q -o $work/out --set Type=16 --set Color=1 $work/in/*.jpg"
cmd[pelmora,avif]="$cli convert -q -o $work/out --set Type=17 --set Color=1 $work/in/*.jpg"
cmd[pelmora,heic]="$cli convert -q -o $work/out --set Type=18 --set Color=1 $work/in/*.jpg"
cmd[pelmora,jxl]="$cli convert -q -o $work/out --set Type=19 --set Color=1 $work/in/*.jpg"
cmd[vips,webp]="bash -c \"each webp vips copy {in} '{out}[Q=80,effort=4]'\""
cmd[vips,avif]="bash -c \"each avif vips heifsave {in} {out} --Q 60 --compression av1 --effort 2\""
cmd[vips,heic]="bash -c \"each heic vips heifsave {in} {out} --Q 60 --compression hevc --effort 2\""
cmd[vips,jxl]="bash -c \"each jxl vips jxlsave {in} {out} --Q 90 --effort 4\""
cmd[own,webp]="bash -c \"each webp cwebp -quiet -mt -q 80 -m 4 {in} -o {out}\""
cmd[own,avif]="bash -c \"each avif avifenc -j all -s 7 --min 0 --max 63 -a end-usage=q -a cq-level=25 {in} {out}\""
cmd[own,heic]="bash -c \"each heic heif-enc -q 60 -p preset=fast {in} -o {out}\""
cmd[own,jxl]="bash -c \"each jxl cjxl --quiet -q 90 -e 4 {in} {out}\""

echo "photos=$photos cores=$(nproc) load=$(cut -d' ' -f1-3 /proc/loadavg)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a == a) printf "%.2f", a / b; else print "-" }'; }
printf '%-6s %-8s %9s %9s %9s %10s %7s %7s\n' job tool seconds cpu_s peak_MiB out_KiB ratio cpu_ratio
for job in ${JOBS:-webp avif heic jxl}; do
  base="" cpuBase=""
  for tool in ${TOOLS:-pelmora vips own}; do
    read -r s c m k < <(eval "measure ${cmd[$tool,$job]}")
    [ "$tool" = pelmora ] && base="$s" cpuBase="$c"
    printf '%-6s %-8s %9s %9s %9d %10s %7s %7s\n' "$job" "$tool" "$s" "$c" "$((m / 1024))" "$k" \
      "$(ratio "$s" "$base")" "$(ratio "$c" "$cpuBase")"
  done
done
