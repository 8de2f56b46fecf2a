#!/usr/bin/env bash
# Variants against separate runs, and the size budget's tries.
#   bench/variants_budget.sh [PHOTOS] [SIZE]   (default 12 photos of 3000x2000)
# (1) One pelmora-cli run with four variants (320 and 640 wide as WebP, 1280 and 2560 wide as
#     JPEG; every photo decoded once) against four pelmora-cli runs, one per size (every photo
#     decoded four times): wall seconds, CPU seconds (user + system) and peak resident memory
#     from /usr/bin/time, and whether the files are the same.
# (2) --max-size on every photo to JPEG, WebP and AVIF at three budgets: the mean and the most
#     encodes per file (the tries of the --json rows) and how many files stayed at the chosen
#     quality.
# Needs pelmora-cli (PELMORA_CLI, default build/release/src/cli/pelmora-cli) and ImageMagick's
# convert for the photos. Not run by the tests.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
photos="${1:-12}"
size="${2:-3000x2000}"
cli="${PELMORA_CLI:-$here/build/release/src/cli/pelmora-cli}"
[ -x "$cli" ] || { echo "build pelmora-cli first (./run.sh --help)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-variants.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

# Distinct photo-like pictures: fractal plasma of different seeds with fine noise, JPEG 92.
for i in $(seq 1 "$photos"); do
  convert -size "$size" -seed "$i" plasma:fractal -attenuate 0.3 +noise Gaussian -quality 92 \
    "$(printf '%s/in/photo-%02d.jpg' "$work" "$i")"
done

timed() {  # timed OUT COMMAND...: prints "wall cpu peak-MiB"
  local out="$1"; shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    echo "failed: $*" >&2; tail -3 "$work/err" >&2; exit 1; }
  read -r e u s m < "$work/time"
  awk -v e="$e" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.2f %.2f %d\n", e, u + s, m / 1024 }' \
    >"$out"
}

echo "(1) four sizes of $photos photos of $size"
rm -rf "$work/one" && mkdir -p "$work/one"
timed "$work/t.one" "$cli" convert -q -f jpg -o "$work/one" \
  --variant w=320,f=webp --variant w=640,f=webp --variant w=1280 --variant w=2560 "$work"/in/*.jpg
rm -rf "$work/four" && mkdir -p "$work/four"
wall=0 cpu=0 peak=0
for job in 320:webp 640:webp 1280:jpg 2560:jpg; do
  w="${job%%:*}" f="${job##*:}"
  timed "$work/t.part" "$cli" convert -q -f "$f" --resize "$w" --name "{name}-${w}w" \
    -o "$work/four" "$work"/in/*.jpg
  read -r e c m < "$work/t.part"
  wall=$(awk -v a="$wall" -v b="$e" 'BEGIN { printf "%.2f", a + b }')
  cpu=$(awk -v a="$cpu" -v b="$c" 'BEGIN { printf "%.2f", a + b }')
  [ "$m" -gt "$peak" ] && peak="$m"
done
read -r e c m < "$work/t.one"
same=$( (cd "$work/one" && sha256sum * | sort) | diff -q - <(cd "$work/four" && sha256sum * | sort) >/dev/null \
  && echo "identical" || echo "differ")
printf '| %-30s | %8s | %8s | %8s |\n' "job" "wall s" "CPU s" "peak MiB"
printf '| %-30s | %8s | %8s | %8s |\n' "one run, 4 variants" "$e" "$c" "$m"
printf '| %-30s | %8s | %8s | %8s |\n' "four runs, one size each" "$wall" "$cpu" "$peak"
echo "files: $(ls "$work/one" | wc -l) and $(ls "$work/four" | wc -l), $same"

echo "(2) size budget, $photos photos of $size"
printf '| %-6s | %-8s | %10s | %9s | %17s | %8s |\n' format budget "mean tries" "most" "at chosen quality" "CPU s"
for job in jpg:500K jpg:1M jpg:2M webp:300K webp:600K webp:1M avif:200K avif:400K avif:800K; do
  f="${job%%:*}" b="${job##*:}"
  rm -rf "$work/b" && mkdir -p "$work/b"
  /usr/bin/time -f '%U %S' -o "$work/time" "$cli" convert --json -f "$f" --max-size "$b" \
    --max-size-resize -o "$work/b" "$work"/in/*.jpg >"$work/rows" 2>"$work/err" || true
  read -r u s < "$work/time"
  python3 - "$work/rows" "$f" "$b" "$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.1f", u + s }')" <<'PY'
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
tries = [r["tries"] for r in rows if "tries" in r]
first = sum(1 for t in tries if t == 1)
mean = sum(tries) / len(tries) if tries else float("nan")
print("| %-6s | %-8s | %10.2f | %9d | %17s | %8s |" % (sys.argv[2], sys.argv[3], mean,
      max(tries or [0]), "%d of %d" % (first, len(rows)), sys.argv[4]))
PY
done
