# Sourced by the comparison scripts. bench_setup BUILD_DIR TARGET configures a Release tree with
# the benchmarks (BUILD_DIR empty: build/bench), builds TARGET in it and makes a work folder that
# is removed at exit. Sets here (the repository), build and work.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bench_setup() {
  build="${1:-$here/build/bench}"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_BUILD_APP=OFF \
    -DPELMORA_BUILD_TESTS=OFF -DPELMORA_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target "$2" >/dev/null
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
}
