#!/usr/bin/env bash
# Starts the real pelmora under Xvfb in a fresh program folder, converts two pictures to BMP
# through the window and saves a screenshot of the main window.
# Usage: e2e_main_window.sh PELMORA RESOURCES WORKDIR
set -euo pipefail
app="$1"; resources="$2"; work="$3"
rm -rf "$work"
mkdir -p "$work/home/Languages" "$work/home/Temp" "$work/home/Templates" "$work/in" "$work/out"
cp "$resources"/Languages/* "$work/home/Languages/"
/usr/bin/python3 - "$work/in" <<'PY'
import sys
from PIL import Image, ImageDraw
for i, (name, colour) in enumerate([("sunset.png", (230, 120, 40)), ("lake.jpg", (40, 110, 200))]):
    im = Image.new("RGB", (320, 200), colour)
    d = ImageDraw.Draw(im)
    d.ellipse((100 + 20 * i, 40, 220 + 20 * i, 160), fill=(250, 240, 200))
    im.save(f"{sys.argv[1]}/{name}")
PY
cat > "$work/script.txt" <<SCRIPT
add $work/in/sunset.png
add $work/in/lake.jpg
output $work/out
format 1
screenshot $work/main-window.png
SCRIPT
unset QT_QPA_PLATFORM
export PELMORA_HOME="$work/home" PELMORA_E2E_SCRIPT="$work/script.txt"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1280x800x24" "$app"
for f in sunset.bmp lake.bmp; do
  [ -s "$work/out/$f" ] || { echo "missing output $f" >&2; exit 1; }
done
[ -s "$work/main-window.png" ] || { echo "no screenshot" >&2; exit 1; }
grep -q '^Type=1$' "$work/home/Convert.ini" || { echo "settings not saved at exit" >&2; exit 1; }
echo "e2e ok: $work/main-window.png"
