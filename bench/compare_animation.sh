#!/usr/bin/env bash
# Animated GIF to animated WebP: distinct GIFs (smooth cartoons, noisy camera clips, screen
# recordings; 160x120 to 640x480; 6 to 60 frames) converted at quality 80 (lossy) by
# pelmora-cli, gif2webp (libwebp's own tool) and vips, each given every core of the machine:
# pelmora-cli its own workers, the others one file per call through xargs -P $(nproc).
#   bench/compare_animation.sh [GIFS] [RUNS]     (defaults: 20 GIFs, 3 runs)
# Prints, per tool, the median wall and processor seconds, the peak resident memory of one
# process in MiB, the bytes written and the mean PSNR of the outputs' frames against the GIFs'.
# Needs python3-pil (to make the GIFs and measure PSNR), webp and libvips-tools.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
gifs="${1:-20}"
runs="${2:-3}"
cli="${PELMORA_CLI:-$here/build/release/src/cli/pelmora-cli}"
[ -x "$cli" ] || { echo "build pelmora-cli first (./run.sh --help)" >&2; exit 2; }
cores="$(nproc)"
work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-anim.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
/usr/bin/python3 "$here/bench/animation_sources.py" make "$work/in" "$gifs"

# One timed run: wall seconds, processor seconds, peak MiB (of the largest process).
measure() {
  local log="$work/time.log"
  /usr/bin/time -f "%e %U %S %M" -o "$log" "$@" >/dev/null 2>&1
  awk '{printf "%s %.2f %.0f\n", $1, $2 + $3, $4 / 1024}' "$log"
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

quality() {
  local sum=0 n=0 p
  for out in "$work"/out/*.webp; do
    p="$(/usr/bin/python3 "$here/bench/animation_sources.py" psnr \
      "$work/in/$(basename "$out" .webp).gif" "$out")"
    sum="$(echo "$sum + $p" | bc -l)"
    n=$((n + 1))
  done
  echo "scale=2; $sum / $n" | bc -l
}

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
  local count bytes
  count="$(ls "$work"/out/*.webp | wc -l)"
  bytes="$(du -cb "$work"/out/*.webp | tail -1 | cut -f1)"
  printf '%-26s wall %6.2f s  cpu %6.2f s  peak %5s MiB  %10s bytes  %2s files  PSNR %s dB\n' \
    "$name" "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${cpus[@]}" | median)" \
    "$(printf '%s\n' "${mems[@]}" | sort -n | tail -1)" "$bytes" "$count" "$(quality)"
}

frames="$(for g in "$work"/in/*.gif; do /usr/bin/python3 -c \
  'import sys; from PIL import Image; print(Image.open(sys.argv[1]).n_frames)' "$g"; done |
  awk '{s += $1} END {print s}')"
echo "$gifs GIFs, $frames frames in all, $(du -cb "$work"/in/*.gif | tail -1 | cut -f1) bytes," \
  "$runs runs, $cores cores"
run_tool "pelmora (q80)" "$cli" convert -q -f webp --quality 80 -o "$work/out" "$work/in"
cat >"$work/peer.sh" <<'SCRIPT'
#!/bin/sh
# peer.sh TOOL OUT CORES: every GIF of the input folder to WebP at quality 80, CORES at a time.
case "$1" in
  gif2webp) cmd='gif2webp -quiet -lossy -q 80 "$1" -o "$2/$(basename "$1" .gif).webp"' ;;
  vips) cmd='vips copy "$1[n=-1]" "$2/$(basename "$1" .gif).webp[Q=80]"' ;;
esac
ls "$(dirname "$0")"/in/*.gif | xargs -P "$3" -I{} sh -c "$cmd" _ {} "$2"
SCRIPT
chmod +x "$work/peer.sh"
run_tool "gif2webp -lossy (xargs -P)" "$work/peer.sh" gif2webp "$work/out" "$cores"
run_tool "vips (xargs -P)" "$work/peer.sh" vips "$work/out" "$cores"
