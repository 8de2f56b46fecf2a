#!/usr/bin/env bash
# A long run: COUNT distinct small pictures (default 100 000) converted in one pelmora-cli run
# with a worker per core, while the resident memory and the open descriptors of the process
# are sampled every few seconds. Memory should stop growing after the first thousand rows and
# descriptors stay flat. Not run by the tests.
#   bench/soak.sh [COUNT] [FORMAT]        (defaults: 100000 pictures, webp)
# Prints one line per sample (seconds, files written, RSS MiB, open descriptors) and a summary
# with the throughput.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
count="${1:-100000}"
format="${2:-webp}"
cli="${PELMORA_CLI:-$here/build/release/src/cli/pelmora-cli}"
[ -x "$cli" ] || { echo "build pelmora-cli first (./run.sh --help)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-soak.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"

# Distinct sources in folders of 1000: 64 seeds of 96x72 noise and gradients, each written once
# as PNG and then copied with one pixel changed (a different byte in every file).
/usr/bin/python3 - "$work/in" "$count" <<'PY'
import os, random, sys
from PIL import Image
folder, count = sys.argv[1], int(sys.argv[2])
bases = []
for seed in range(64):
    rng = random.Random(seed)
    img = Image.new("RGB", (96, 72))
    img.putdata([(rng.randrange(256), (x * 3) % 256, (y * 5 + seed) % 256)
                 for y in range(72) for x in range(96)])
    bases.append(img)
for i in range(count):
    sub = os.path.join(folder, "%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(sub, exist_ok=True)
    img = bases[i % 64].copy()
    img.putpixel((i % 96, (i // 96) % 72), (i % 256, (i // 256) % 256, 7))
    img.save(os.path.join(sub, "p%06d.png" % i), compress_level=1)
PY

start=$(date +%s.%N)
"$cli" convert -q -r -f "$format" -o "$work/out" "$work/in" > "$work/written" &
pid=$!
echo "seconds  written  rss_mib  descriptors"
peak=0
while kill -0 "$pid" 2>/dev/null; do
  sleep 5
  [ -r "/proc/$pid/status" ] || break
  rss=$(awk '/VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$pid/status" 2>/dev/null || echo 0)
  fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
  written=$(find "$work/out" -type f | wc -l)
  [ "${rss:-0}" -gt "$peak" ] && peak=$rss
  printf '%7.0f  %7d  %7s  %11s\n' "$(echo "$(date +%s.%N) - $start" | bc)" "$written" "$rss" "$fds"
done
wait "$pid" && status=0 || status=$?
elapsed=$(echo "$(date +%s.%N) - $start" | bc)
written=$(find "$work/out" -type f | wc -l)
printf 'exit %d: %d of %d files in %.1f s (%.0f pictures/s), peak RSS %d MiB, %d cores\n' \
  "$status" "$written" "$count" "$elapsed" "$(echo "$written / $elapsed" | bc -l)" "$peak" "$(nproc)"
