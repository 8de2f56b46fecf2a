# Sourced by the comparison scripts. bench_setup BUILD_DIR TARGET configures a Release tree with
# the benchmarks (BUILD_DIR empty: build/bench), builds TARGET in it and makes a work folder that
# is removed at exit. Sets here (the repository), build and work. measure runs a command and
# reports its time and memory.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bench_setup() {
  build="${1:-$here/build/bench}"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_BUILD_APP=OFF \
    -DPELMORA_BUILD_TESTS=OFF -DPELMORA_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target "$2" >/dev/null
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
}

# Runs a command in a fresh folder $work/out; prints "wall-seconds peak-KiB cpu-seconds" (the
# processor time of the command and its children, user + system).
measure() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    echo "failed: $*" >&2; tail -3 "$work/err" >&2; echo "nan 0 nan"; return; }
  awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}' "$work/time"
}

# output_quality OUTDIR REFDIR REFEXT: "FILES BYTES MEAN-PSNR LOWEST-PSNR" of the .jpg files in
# OUTDIR, each against the file of the same base name with extension REFEXT in REFDIR
# (ImageMagick's compare; identical pictures count as 99 dB).
output_quality() {
  local out="$1" ref="$2" ext="$3" bytes sum=0 low=999 n=0 f b p
  bytes=$(find "$out" -type f -name '*.jpg' -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  for f in "$out"/*.jpg; do
    b=$(basename "$f" .jpg)
    p=$(compare -metric PSNR "$f" "$ref/$b.$ext" null: 2>&1 >/dev/null || true)
    [ "$p" = inf ] && p=99
    sum=$(awk -v s="$sum" -v p="$p" 'BEGIN {print s + p}')
    low=$(awk -v l="$low" -v p="$p" 'BEGIN {print (p < l ? p : l)}')
    n=$((n + 1))
  done
  awk -v b="$bytes" -v s="$sum" -v l="$low" -v n="$n" \
    'BEGIN {printf "%d %d %.2f %.2f\n", n, b, (n ? s / n : 0), l}'
}
