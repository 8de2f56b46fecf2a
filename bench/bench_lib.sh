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
