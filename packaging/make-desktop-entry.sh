#!/usr/bin/env bash
# Writes the desktop entry from its template, with MimeType= listing every type the built-in
# readers take (pelmora-cli formats; the optional ImageMagick types, code 1000, are left out
# since their library may be missing), looked up in the shared MIME database. Extensions the
# database does not know are skipped.
# Usage: make-desktop-entry.sh PELMORA-CLI TEMPLATE OUTPUT [GLOBS2]
set -euo pipefail
cli="$1"; template="$2"; output="$3"
globs="${4:-/usr/share/mime/globs2}"
[ -r "$globs" ] || { echo "no shared MIME database at $globs (shared-mime-info)" >&2; exit 1; }
types="$("$cli" formats | awk -F'\t' '$1 != 1000 { print $3 }' | tr ';' '\n' |
  sed -n 's/^\*\.//p' | while read -r ext; do
    awk -F: -v glob="*.$ext" 'tolower($3) == glob && $2 ~ /^image\// { print $2 }' "$globs"
  done | sort -u | tr '\n' ';')"
[ -n "$types" ] || { echo "no MIME type found for the readable types" >&2; exit 1; }
sed "s|@MIME_TYPES@|$types|" "$template" > "$output.tmp"
mv "$output.tmp" "$output"
