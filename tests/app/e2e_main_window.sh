#!/usr/bin/env bash
# Starts the real pelmora under Xvfb in a fresh program folder, adds six pictures, previews the
# second one converted (turned a quarter), converts them all to BMP through the window, and saves
# pictures of the main window and of the text watermark editor.
# Then, in a fresh program folder, converts one picture to WebP at its default quality and reads
# the file with dwebp and with pelmora-cli.
# Usage: e2e_main_window.sh PELMORA RESOURCES WORKDIR PELMORA-CLI
set -euo pipefail
app="$1"; resources="$2"; work="$3"; cli="$4"
rm -rf "$work"
mkdir -p "$work/home/Languages" "$work/home/Temp" "$work/home/Templates" "$work/in" "$work/out"
cp "$resources"/Languages/* "$work/home/Languages/"
/usr/bin/python3 - "$work/in" <<'PY'
import sys
from PIL import Image, ImageDraw
pictures = [("sunset.png", (230, 120, 40), (320, 200)), ("lake.jpg", (40, 110, 200), (640, 400)),
            ("forest.jpg", (40, 140, 70), (1024, 768)), ("dunes.png", (210, 170, 90), (800, 600)),
            ("night.bmp", (20, 30, 70), (300, 300)), ("poppies.tif", (200, 40, 50), (480, 320))]
for i, (name, colour, size) in enumerate(pictures):
    w, h = size
    im = Image.new("RGB", size, colour)
    d = ImageDraw.Draw(im)
    for k in range(h):  # a soft vertical light falloff
        c = tuple(min(255, int(v * (0.6 + 0.6 * k / h))) for v in colour)
        d.line((0, k, w, k), fill=c)
    d.ellipse((w // 3, h // 5, w // 3 + h // 2, h // 5 + h // 2), fill=(250, 240, 200))
    d.polygon([(0, h), (w // 2, h * 2 // 3), (w, h)], fill=tuple(v // 3 for v in colour))
    im.save(f"{sys.argv[1]}/{name}")
PY
cat > "$work/script.txt" <<SCRIPT
maximise
add $work/in/sunset.png
add $work/in/lake.jpg
add $work/in/forest.jpg
add $work/in/dunes.png
add $work/in/night.bmp
add $work/in/poppies.tif
output $work/out
format 2
combo ComboBoxColor 1
combo ComboBoxView 1
check CheckBoxRotate
combo ComboBoxRote 0
select 1
editor $work/text-editor.png
screenshot $work/main-window.png
actual 10 $work/actual-q10.png
actual 90 $work/actual-q90.png
SCRIPT
unset QT_QPA_PLATFORM
export PELMORA_HOME="$work/home" PELMORA_E2E_SCRIPT="$work/script.txt"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1280x800x24" "$app"
for f in sunset.jpg lake.jpg forest.jpg dunes.jpg night.jpg poppies.jpg; do
  [ -s "$work/out/$f" ] || { echo "missing output $f" >&2; exit 1; }
done
# True colour was chosen: the blue lake stays blue, turned a quarter to 400 x 640.
/usr/bin/python3 - "$work/out/lake.jpg" <<'PY' || { echo "lake.jpg lost its colours or its turn" >&2; exit 1; }
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
r, g, b = im.getpixel((im.width // 2, 5))
sys.exit(0 if im.size == (400, 640) and b > r + 60 else 1)
PY
[ -s "$work/main-window.png" ] || { echo "no screenshot" >&2; exit 1; }
[ -s "$work/text-editor.png" ] || { echo "no picture of the text watermark editor" >&2; exit 1; }
grep -q '^Type=2$' "$work/home/Convert.ini" || { echo "settings not saved at exit" >&2; exit 1; }
# Maximised on the 1280 x 800 screen; the 1:1 views at quality 10 and 90 differ.
/usr/bin/python3 - "$work/main-window.png" "$work/actual-q10.png" "$work/actual-q90.png" <<'PY' || { echo "not maximised, or 1:1 views alike" >&2; exit 1; }
import sys
from PIL import Image, ImageChops
main, q10, q90 = (Image.open(p).convert("RGB") for p in sys.argv[1:])
diff = ImageChops.difference(q10, q90).getbbox()
sys.exit(0 if main.size == (1280, 800) and q10.size == q90.size and diff else 1)
PY
if [ -n "${PELMORA_SCREENSHOTS:-}" ]; then
  cp "$work/main-window.png" "$work/actual-q10.png" "$work/actual-q90.png" "$work/text-editor.png" \
    "$PELMORA_SCREENSHOTS/"
  mv "$PELMORA_SCREENSHOTS/text-editor.png" "$PELMORA_SCREENSHOTS/text-watermark-editor.png"
fi
# WebP: a second session, started afresh, converts the dunes to WebP at the quality it offers by
# default (80). dwebp and our own reader (pelmora-cli writing it back as PNG) read the same
# 800 x 600 picture, close to the source.
mkdir -p "$work/home-webp/Languages" "$work/home-webp/Temp" "$work/home-webp/Templates" \
  "$work/out-webp" "$work/back-webp"
cp "$resources"/Languages/* "$work/home-webp/Languages/"
cat > "$work/script-webp.txt" <<SCRIPT
add $work/in/dunes.png
output $work/out-webp
format 16
SCRIPT
PELMORA_HOME="$work/home-webp" PELMORA_E2E_SCRIPT="$work/script-webp.txt" \
  xvfb-run -a -s "-screen 0 1280x800x24" "$app"
webp="$work/out-webp/dunes.webp"
[ -s "$webp" ] || { echo "missing output dunes.webp" >&2; exit 1; }
grep -q '^Type=16$' "$work/home-webp/Convert.ini" || { echo "WebP not kept as Type=16" >&2; exit 1; }
grep -q '^WEBP_Com=14$' "$work/home-webp/Convert.ini" || { echo "WebP quality not 80" >&2; exit 1; }
dwebp -quiet "$webp" -o "$work/back-webp/dwebp.png"
"$cli" convert -q -o "$work/back-webp" --set Type=3 "$webp" >/dev/null
/usr/bin/python3 - "$work/in/dunes.png" "$work/back-webp/dwebp.png" "$work/back-webp/dunes.png" <<'PY' || { echo "dunes.webp does not read back alike" >&2; exit 1; }
import math, sys
from PIL import Image, ImageChops, ImageStat
source, theirs, ours = (Image.open(p).convert("RGB") for p in sys.argv[1:])
def psnr(a, b):
    mse = sum(v * v for v in ImageStat.Stat(ImageChops.difference(a, b)).rms) / 3
    return math.inf if mse == 0 else 10 * math.log10(255 * 255 / mse)
alike = max(hi for _, hi in ImageChops.difference(theirs, ours).getextrema())
print(f"webp: dwebp {psnr(source, theirs):.1f} dB, ours {psnr(source, ours):.1f} dB, "
      f"largest difference between them {alike}", file=sys.stderr)
sys.exit(0 if source.size == theirs.size == ours.size and alike == 0 and
         psnr(source, theirs) >= 35 else 1)
PY
echo "e2e ok: $work/main-window.png $work/actual-q10.png $work/actual-q90.png $work/text-editor.png"
