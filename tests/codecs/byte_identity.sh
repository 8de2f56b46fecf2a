#!/usr/bin/env bash
# Byte identity of the written files: converts a fixed set of fixtures with every output
# format x colour depth x compression choice and a few pipeline options, and writes a manifest
# of SHA-256 sums. Run it on a build before a change and on one after it; the two manifests
# must be the same.
#
#   byte_identity.sh BIN OUTDIR            convert into OUTDIR, write OUTDIR/manifest.txt
#   byte_identity.sh --compare A B         compare two manifests (exit 1 when they differ)
#   byte_identity.sh --manifest OUTDIR     hash the files of an earlier run again
#
# BIN is the pelmora-cli program. PDF files are hashed with /CreationDate, /ModDate and /ID
# blanked, PostScript files with their %%CreationDate line blanked: those change with the
# clock. TGA files carry the day they were written, so compare manifests made on one day.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fixtures="$here/../fixtures"

compare() {
  local a="$1" b="$2"
  if [[ ! -f "$a" || ! -f "$b" ]]; then
    echo "missing manifest: $a or $b" >&2
    exit 2
  fi
  local na nb
  na=$(wc -l <"$a")
  nb=$(wc -l <"$b")
  if diff -u "$a" "$b" >/dev/null; then
    echo "identical: $na outputs"
    return 0
  fi
  echo "DIFFERENT: $na outputs before, $nb after; differing or missing:"
  diff <(sort "$a") <(sort "$b") | grep '^[<>]' | awk '{print $1, $3}' | sort -k2 | uniq
  return 1
}

# The manifest: one line per file, "sha256  cases/NAME/FILE", sorted.
hash_file() {
  local f="$1"
  case "$f" in
    *.pdf)
      LC_ALL=C sed -E -e 's#/CreationDate ?\([^)]*\)#/CreationDate ()#g' \
        -e 's#/ModDate ?\([^)]*\)#/ModDate ()#g' -e 's#/ID ?\[[^]]*\]#/ID []#g' "$f" | sha256sum
      ;;
    *.ps) LC_ALL=C sed -E 's#^%%CreationDate:.*#%%CreationDate:#' "$f" | sha256sum ;;
    *) sha256sum <"$f" ;;
  esac
}
write_manifest() {
  (
    cd "$1"
    {
      find cases -type f ! -name '*.pdf' ! -name '*.ps' -print0 | xargs -0 -r sha256sum
      find cases -type f \( -name '*.pdf' -o -name '*.ps' \) | while read -r f; do
        printf '%s  %s\n' "$(hash_file "$f" | cut -d' ' -f1)" "$f"
      done
    } | LC_ALL=C sort -k2 >manifest.txt
  )
}

if [[ "${1:-}" == "--compare" ]]; then
  compare "$2" "$3"
  exit $?
fi
if [[ "${1:-}" == "--manifest" ]]; then
  write_manifest "$(realpath "$2")"
  echo "$(wc -l <"$2/manifest.txt") files in $2/manifest.txt"
  exit 0
fi

if [[ $# -ne 2 ]]; then
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
bin="$(realpath "$1")"
out="$2"
mkdir -p "$out"
out="$(realpath "$out")"
rm -rf "${out:?}/cases"
mkdir -p "$out/cases"

# Photo-like colour, JPEG with EXIF, grey, black and white, palette, alpha, palette with a
# transparent colour, three pages of different depths, and 16 bits per sample (RGB, grey,
# RGB with alpha).
sources=(webp_lossy.webp jpeg_rgb_72dpi.jpg jpeg_exif.jpg png_grey4.png tiff_minisblack.tif
  bmp_pal8.bmp png_rgba.png gif_transparent.gif tiff_pages.tif png_rgb48.png tiff_grey16.tif
  png_rgba64.png)
inputs=()
for s in "${sources[@]}"; do inputs+=("$fixtures/$s"); done
watermark="$fixtures/png_rgba.png"

failures=0
# run NAME [convert options...]: one conversion of every source page into cases/NAME.
run() {
  local name="$1"
  shift
  local dir="$out/cases/$name"
  mkdir -p "$dir"
  # A row that fails is part of the result too: its reason goes into the manifest.
  if ! "$bin" convert -q -j 1 --all-pages -o "$dir" "$@" "${inputs[@]}" \
    >/dev/null 2>"$dir/.errors"; then
    failures=$((failures + 1))
  fi
  sed -i "s|$fixtures/||g" "$dir/.errors"
}

# Compression list sizes by Type (0 = no list) and depth list sizes (JPEG and JPEG 2000 offer
# grey and true colour only).
declare -A comKey=([2]=JPEG_Com [3]=PNG_Com [5]=Tiff_Com [9]=JP2000_Com [10]=JP2000_Com
  [13]=PDF_Com [14]=PS_Com [15]=ICO_Com)
declare -A comCount=([2]=19 [3]=10 [5]=10 [9]=19 [10]=19 [13]=7 [14]=4 [15]=9)
for type in $(seq 0 15); do
  colours=8
  [[ $type == 2 || $type == 9 || $type == 10 ]] && colours=2
  for colour in $(seq 0 $((colours - 1))); do
    if [[ -n "${comKey[$type]:-}" ]]; then
      for com in $(seq 0 $((${comCount[$type]} - 1))); do
        run "t${type}_c${colour}_k${com}" --set Type=$type --set Color=$colour \
          --set "${comKey[$type]}=$com"
      done
    else
      run "t${type}_c${colour}" --set Type=$type --set Color=$colour
    fi
  done
done

# WebP, AVIF, HEIC and JPEG XL: grey and true colour at a low quality, the default and
# lossless (the last entry; HEIC has none).
declare -A qualKey=([16]=WEBP_Com [17]=AVIF_Com [18]=HEIC_Com [19]=JXL_Com)
declare -A qualChoices=([16]="2 14 19" [17]="2 10 19" [18]="2 10 18" [19]="2 16 19")
for type in 16 17 18 19; do
  for colour in 0 1; do
    for q in ${qualChoices[$type]}; do
      run "t${type}_c${colour}_q$q" --set Type=$type --set Color=$colour \
        --set "${qualKey[$type]}=$q"
    done
  done
done

# Pipeline options on a few formats.
for type in 2 3 5 13; do
  t="--set Type=$type"
  run "p${type}_scale50" $t --set Resize=1 --set Scale=50
  run "p${type}_size_stretch" $t --set Resize=1 --set UseScale=0 --set Width=40 --set Height=30
  run "p${type}_size_crop" $t --set Resize=1 --set UseScale=0 --set Width=40 --set Height=30 \
    --set ResizeCut=1
  run "p${type}_size_fit" $t --set Resize=1 --set UseScale=0 --set Width=40 --set Height=30 \
    --set ResizeCut=2 --set Fill=1 --set FillColor=255
  for r in 0 1 2 3 4; do run "p${type}_rot$r" $t --set Rotate90=1 --set RotateIdx=$r; done
  run "p${type}_dpi" $t --set DPI=1 --set DPIvalue=150
  run "p${type}_bright" $t --set Bright=0 --set BrightValue=30 --set Contrast=1 \
    --set ContrastValue=20
  run "p${type}_watermark_off" $t --set ShuiYin=0
  for pos in 1 5 9; do
    run "p${type}_watermark$pos" $t --watermark "$watermark" --set ShuiYinPos=$pos \
      --set ShuiYinTrans=128 --set ShuiYinScale=50 --set ShuiYinLR=2 --set ShuiYinTB=3
  done
done
for type in 16 19; do
  run "p${type}_scale50" --set Type=$type --set Resize=1 --set Scale=50
  run "p${type}_exif" --set Type=$type --set Exif=1
done
for type in 0 3 4 5 7 8 15 16 19; do
  run "p${type}_remove_alpha" --set Type=$type --set RemoveAlpha=1
done
run "p15_icotran" --set Type=15 --set IcoTran=1 --set ICO_Com=8
for type in 0 2; do
  run "p${type}_exif" --set Type=$type --set Exif=1
  run "p${type}_exif_grey" --set Type=$type --set Exif=1 --set Color=0
done
for paper in A4 "US Letter" A6; do
  p="${paper// /_}"
  run "p13_paper_$p" --set Type=13 --set "Paper=$paper" --set PDFMargin=1
  run "p14_paper_$p" --set Type=14 --set "Paper=$paper"
done

# Merged files: every page in one file, for each compression of TIFF, PDF and PostScript.
for colour in 0 1 6 7; do
  for com in $(seq 0 9); do
    run "m5_c${colour}_k$com" --set Type=5 --set InOne=1 --set Color=$colour --set Tiff_Com=$com
  done
  for com in $(seq 0 6); do
    run "m13_c${colour}_k$com" --set Type=13 --set InOne=1 --set Color=$colour --set PDF_Com=$com
  done
  for com in $(seq 0 3); do
    run "m14_c${colour}_k$com" --set Type=14 --set InOne=1 --set Color=$colour --set PS_Com=$com
  done
  run "m11_c$colour" --set Type=11 --set InOne=1 --set Color=$colour
  run "m15_c$colour" --set Type=15 --set InOne=1 --set Color=$colour --set ICO_Com=6
done

write_manifest "$out"
echo "$(wc -l <"$out/manifest.txt") files in $out/manifest.txt ($failures runs with a failed row)"
