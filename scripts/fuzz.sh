#!/usr/bin/env bash
# Builds every libFuzzer target (clang, -DPELMORA_BUILD_FUZZ=ON), runs each for MINUTES (default
# 2) at low priority, and merges what it found into its kept corpus, minimised:
# tests/fuzz/corpus/<target>/. A crash stops the script with the input kept under
# build/fuzz/findings/<target>/; fix it, copy the input into the corpus, and run again.
#
# Usage: scripts/fuzz.sh [MINUTES] [TARGET...]
#   FUZZ_JOBS=N     run N targets at once (default 1)
#   FUZZ_NICE=N     nice level of the fuzzing (default 15)
#   FUZZ_NO_BUILD=1 run the targets as they are built already
set -euo pipefail

# The whole script is one function, read in full before it starts, so that editing this file
# during a long run cannot change the run under way (the last line ends the script before bash
# reads on).
main() {

root=$(cd "$(dirname "$0")/.." && pwd)
# The leak reports of the libraries' process-wide caches (fontconfig, GLib ...) are set aside as
# the test suite sets them aside; a leak of ours is still a finding.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
minutes=${1:-2}
shift || true
build=$root/build/fuzz
corpus_root=$root/tests/fuzz/corpus
fixtures=$root/tests/fixtures
nice_level=${FUZZ_NICE:-15}
jobs=${FUZZ_JOBS:-1}
all_targets=(bmp ico wbmp pcx dcx tga pnm psd tiff jxl jpeg2000 settings template insert_dcx insert_tiff
  exif_block photo_metadata language gif webp apng svg_sniff edit_texts variants text_stamp)
targets=("${@:-${all_targets[@]}}")

cc=$(command -v clang-14 || command -v clang)
cxx=$(command -v clang++-14 || command -v clang++)
if [ -z "${FUZZ_NO_BUILD:-}" ]; then
  CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELMORA_BUILD_FUZZ=ON -DPELMORA_BUILD_TESTS=OFF -DPELMORA_BUILD_APP=OFF >/dev/null
  nice -n 5 cmake --build "$build" -j 2 --target "${targets[@]/#/fuzz_}"
fi

# Seeds: the fixtures of each target's format, plus hand-made inputs for the text formats.
seed() {
  local name=$1 dir=$build/seeds/$1
  rm -rf "$dir" && mkdir -p "$dir"
  case $name in
    bmp | ico | wbmp | pcx | dcx | tga | pnm) cp "$fixtures"/"$name"_* "$dir"/ ;;
    psd) cp "$fixtures"/psd_* "$fixtures"/psb_* "$dir"/ ;;
    tiff) cp "$fixtures"/tiff_* "$dir"/ ;;
    jxl) cp "$fixtures"/jxl_* "$dir"/ ;;
    jpeg2000) cp "$fixtures"/jp2_* "$dir"/ ;;
    gif) cp "$fixtures"/gif_* "$dir"/ ;;
    webp) cp "$fixtures"/webp_* "$dir"/ ;;
    apng) cp "$fixtures"/apng_* "$fixtures"/png_* "$dir"/ ;;
    language) cp "$root"/resources/Languages/*.isl "$dir"/ ;;
    svg_sniff) printf '<?xml version="1.0"?>\n<!-- c --><!DOCTYPE svg [<!ENTITY a "b">]><svg/>' >"$dir/prolog.svg"
      printf '\xef\xbb\xbf<svg xmlns="http://www.w3.org/2000/svg"/>' >"$dir/bom.svg"
      printf '<svg/>' | gzip -c >"$dir/plain.svgz" ;;
    exif_block) for f in "$fixtures"/jpeg_orient?.jpg "$fixtures"/jpeg_photo_meta.jpg \
        "$fixtures"/jpeg_exif.jpg; do
        exiftool -b -EXIF "$f" >"$dir/$(basename "$f" .jpg).exif" 2>/dev/null || true; done ;;
    photo_metadata)
      for f in jpeg_photo_meta.jpg jpeg_adobergb.jpg jpeg_orient6.jpg png_rgb_96dpi.png \
        webp_exif.webp tiff_minisblack.tif psd_rgb_rle.psd icc_rgb_gamma18.icc; do
        cp "$fixtures/$f" "$dir"/; done
      cp /usr/share/color/icc/ghostscript/{a98,ps_cmyk}.icc "$dir"/ 2>/dev/null || true ;;
    insert_dcx) for f in "$fixtures"/dcx_* "$fixtures"/pcx_bw1.pcx; do
        printf '\x05' | cat - "$f" >"$dir/$(basename "$f")"; done ;;
    insert_tiff) for f in "$fixtures"/tiff_*; do
        printf '\x51' | cat - "$f" >"$dir/$(basename "$f")"; done ;;
    settings)
      printf '[LANGUAGE]\r\nDefault=English\r\n[CONVERT]\r\nType=3\r\nColor=7\r\nJPEG_Com=12\r\nResize=1\r\nWidth=800\r\nHeight=600\r\nShuiYinPos=9\r\nFillColor=$00FF00\r\nMemoryLimit=512\r\n' >"$dir/convert.ini"
      printf '[CONVERT]\nType=99\nColor=-1\nICO_Com=0x7\nPaper=Z9\n' >"$dir/refused.ini" ;;
    template)
      python3 - "$dir" "$fixtures/png_grey4.png" <<'EOF'
import sys
out, png = sys.argv[1], open(sys.argv[2], "rb").read()
ini = b"[CONVERT]\r\nType=1\r\nColor=7\r\nShuiYin=1\r\nShuiYinPos=3\r\nShuiYinTrans=128\r\n"
member = b"Wpng.w".rjust(20) + b"%08d" % len(png) + png
open(out + "/watermark.ecv", "wb").write(b"MIRSADOLTE%08d" % len(ini) + ini + member)
open(out + "/plain.ecv", "wb").write(b"MIRSADOLTE%08d" % len(ini) + ini)
EOF
      ;;
  esac
}

run_one() {
  local name=$1
  local corpus=$corpus_root/$name work=$build/work/$name findings=$build/findings/$name
  mkdir -p "$corpus" "$work" "$findings"
  seed "$name"
  cp -n "$corpus"/* "$work"/ 2>/dev/null || true
  local start=$SECONDS status=0 times=$build/fuzz_$name.time
  # /usr/bin/time records the CPU the fuzzer got, which on a busy machine is far below the wall
  # time: "elapsed user system peak-KB".
  /usr/bin/time -o "$times" -f '%e %U %S %M' \
    nice -n "$nice_level" "$build/tests/fuzz/fuzz_$name" "$work" "$build/seeds/$name" \
    -max_total_time=$((minutes * 60)) -rss_limit_mb=2048 -timeout=120 -print_final_stats=1 \
    -artifact_prefix="$findings/" >"$build/fuzz_$name.log" 2>&1 || status=$?
  local seconds=$((SECONDS - start)) cpu
  cpu=$(awk 'END { printf "%.0f", $2 + $3 }' "$times")
  # Minimise into the kept corpus: only inputs that add coverage stay.
  local merged=$build/merged/$name
  rm -rf "$merged" && mkdir -p "$merged"
  if nice -n "$nice_level" "$build/tests/fuzz/fuzz_$name" -merge=1 "$merged" "$corpus" "$work" \
    "$build/seeds/$name" >>"$build/fuzz_$name.log" 2>&1; then
    # Inputs kept for a fixed finding stay even where they add no coverage of their own.
    find "$corpus" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' \
      -o -name 'timeout-*' \) -exec cp -n {} "$merged"/ \;
    rm -rf "$corpus" && mv "$merged" "$corpus"
  else
    status=1
  fi
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz_$name.log" | grep -o '[0-9]*$' | tail -1)
  echo "fuzz_$name: ${seconds} s wall, ${cpu} s CPU, ${execs:-?} executions, $(ls "$corpus" | wc -l) inputs kept ($(du -sk "$corpus" | cut -f1) KB), exit $status"
  if [ "$status" -ne 0 ]; then
    echo "  finding(s) in $findings; log $build/fuzz_$name.log" >&2
    echo "$name" >>"$failed_list"
  fi
}

# Failures are listed in a file: the status of a background job that the polling below has
# already reaped is no longer there for wait.
failed_list=$build/failed_targets
: >"$failed_list"
for name in "${targets[@]}"; do
  run_one "$name" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
wait
if [ -s "$failed_list" ]; then
  echo "failed: $(tr '\n' ' ' <"$failed_list")" >&2
  return 1
fi
}

main "$@"; exit $?
