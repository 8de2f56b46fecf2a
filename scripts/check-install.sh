#!/usr/bin/env bash
# Installs a build into a staging folder (DESTDIR) and checks the installed programs: the
# command line on a few fixture files from another working folder, the desktop app started on
# the offscreen platform with a fresh home (its settings must land in the XDG folder, and a
# second start must read them), the desktop entry and the metainfo with their validators;
# then builds the Debian package and checks it with lintian.
# Usage: scripts/check-install.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
work="$build/check-install"
root="$work/root"
id=io.github.pelmora.Pelmora
fail() { echo "check-install: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/in" "$work/out" "$work/elsewhere" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
share="$root/usr/share"
for f in "$root/usr/bin/pelmora-cli" "$root/usr/bin/pelmora" \
  "$share/pelmora/Languages/Lug.idx" "$share/pelmora/Languages/English.isl" \
  "$share/pelmora/Languages/Chinese.isl" "$share/pelmora/help/index-en.html" \
  "$share/applications/$id.desktop" "$share/metainfo/$id.metainfo.xml" \
  "$share/icons/hicolor/scalable/apps/$id.svg" "$share/doc/pelmora/copyright" \
  "$share/man/man1/pelmora.1.gz"; do
  [ -s "$f" ] || fail "not installed: ${f#"$root"}"
done
for size in 16 22 24 32 48 64 128 256 512; do
  png="$share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -s "$png" ] || fail "no ${size}x${size} icon"
done
# Nothing of a build tree came along: an installed program keeps no files beside itself.
[ "$(ls "$root/usr/bin")" = "$(printf 'pelmora\npelmora-cli')" ] ||
  fail "unexpected files in bin: $(ls "$root/usr/bin" | tr '\n' ' ')"

desktop-file-validate "$share/applications/$id.desktop"
appstreamcli validate --no-net --explain "$share/metainfo/$id.metainfo.xml" >&2
grep -q '^MimeType=.*image/png;.*image/tiff;' "$share/applications/$id.desktop" ||
  fail "the desktop entry lacks the readable MIME types"

# The command line, from another working folder, with relative paths.
cp "$here/tests/fixtures/"{png_rgba.png,jpeg_exif.jpg,tiff_pages.tif,bmp_pal8.bmp} "$work/in/"
cli="$root/usr/bin/pelmora-cli"
(
  cd "$work/elsewhere"
  "$cli" formats | grep -q $'^8\tPortable Network Graphics' || fail "formats lists no PNG"
  "$cli" info ../in/jpeg_exif.jpg | grep -q 'jpeg_exif.jpg' || fail "info printed nothing"
  "$cli" convert -o ../out --set Type=3 ../in/*.* >/dev/null
)
for f in png_rgba jpeg_exif tiff_pages bmp_pal8; do
  [ -s "$work/out/$f.png" ] || fail "pelmora-cli wrote no $f.png"
done

# The desktop app with a fresh home: settings go to ~/.config/pelmora, and the file named on
# the command line is added to the list.
run_app() {
  echo quit > "$work/script.txt"
  (cd "$work/elsewhere" &&
    env -u PELMORA_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
      HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
      PELMORA_E2E_SCRIPT="$work/script.txt" timeout 60 "$root/usr/bin/pelmora" "$@")
}
run_app ../in/png_rgba.png 2> "$work/app.log" || { cat "$work/app.log" >&2; fail "pelmora failed"; }
grep -q '^rows 1$' "$work/app.log" || { cat "$work/app.log" >&2; fail "the file was not added"; }
ini="$work/home/.config/pelmora/Convert.ini"
[ -s "$ini" ] || fail "no settings in $ini"
[ -f "$work/home/.config/pelmora/DPath.his" ] || fail "no output-folder history"
[ -d "$work/home/.local/share/pelmora/Templates" ] || fail "no templates folder"
[ -d "$work/home/.cache/pelmora" ] || fail "no cache folder"
[ "$(ls "$root/usr/bin" | wc -l)" -eq 2 ] || fail "the app wrote beside itself"
# The second start reads what the first one left (a format and language chosen in between).
sed -i 's/^Type=.*/Type=5/; s/^Default=.*/Default=Chinese/' "$ini"
run_app 2> "$work/app2.log" || { cat "$work/app2.log" >&2; fail "second start failed"; }
grep -q '^Type=5' "$ini" && grep -q '^Default=Chinese' "$ini" ||
  fail "the second start did not keep the first start's settings"

# The manual page and completion, where this tree makes them.
if [ -f "$share/man/man1/pelmora-cli.1.gz" ] && command -v man >/dev/null; then
  man -l "$share/man/man1/pelmora-cli.1.gz" >/dev/null 2>&1 || fail "the manual page does not read"
fi
echo "check-install: installed programs ok ($root)"

deb="$("$here/scripts/package.sh" "$build" | tail -n 1)"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Depends|Recommends):' >&2
echo "check-install: package ok: $deb"
