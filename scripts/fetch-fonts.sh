#!/usr/bin/env bash
# Remakes the faces in resources/Fonts from their npm packages (a manual step that needs the
# network; the build itself downloads nothing). "Inter" comes from the Debian package
# fonts-inter and is not bundled.
#
# Needs npm, woff2_decompress (Debian: woff2) and fontTools (Debian: python3-fonttools).
# Only the "latin" subset of each face is taken; other scripts fall back to the system's fonts.
# Qt 6.4 cannot set variation axes, so Doto's variable "full" face is instanced here at round
# dots (ROND 100) and its heaviest weight (wght 900), and named "Doto-Black".
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$ROOT/resources/Fonts"
PYTHON=/usr/bin/python3

for tool in npm woff2_decompress "$PYTHON"; do
  command -v "$tool" >/dev/null || { echo "fetch-fonts: $tool is missing" >&2; exit 1; }
done
"$PYTHON" -c "import fontTools" 2>/dev/null || { echo "fetch-fonts: fontTools is missing" >&2; exit 1; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# package, its folder name in the work area, the licence file name in resources/Fonts
PACKAGES=(
  "@fontsource/inter-tight@5.3.0 inter-tight InterTight-OFL.txt"
  "@fontsource/ibm-plex-mono@5.3.0 ibm-plex-mono IBMPlexMono-OFL.txt"
  "@fontsource-variable/doto@5.3.0 doto Doto-OFL.txt"
)

mkdir -p "$OUT"
for entry in "${PACKAGES[@]}"; do
  read -r package folder licence <<<"$entry"
  mkdir -p "$WORK/$folder"
  tarball="$(cd "$WORK/$folder" && npm pack --silent "$package")"
  tar xzf "$WORK/$folder/$tarball" -C "$WORK/$folder"
  cp "$WORK/$folder/package/LICENSE" "$OUT/$licence"
done

# woff2 -> ttf beside its source; prints the .ttf path.
decompress() {
  woff2_decompress "$1" >/dev/null
  echo "${1%.woff2}.ttf"
}

# A static face under its typographic family and style (name IDs 16 and 17), so that every
# weight of a family registers under the one family name that the windows ask for.
static_face() {
  "$PYTHON" - "$(decompress "$1")" "$2" "$3" "$4" <<'PY'
import sys
from fontTools.ttLib import TTFont

source, target, family, style = sys.argv[1:]
font = TTFont(source, recalcTimestamp=False)
names = font["name"]
for platform, encoding, language in {(n.platformID, n.platEncID, n.langID) for n in names.names}:
    names.setName(family, 16, platform, encoding, language)
    names.setName(style, 17, platform, encoding, language)
font.save(target)
PY
}

static_face "$WORK/inter-tight/package/files/inter-tight-latin-600-normal.woff2" \
  "$OUT/InterTight-SemiBold.ttf" "Inter Tight" "SemiBold"
static_face "$WORK/ibm-plex-mono/package/files/ibm-plex-mono-latin-400-normal.woff2" \
  "$OUT/IBMPlexMono-Regular.ttf" "IBM Plex Mono" "Regular"
static_face "$WORK/ibm-plex-mono/package/files/ibm-plex-mono-latin-500-normal.woff2" \
  "$OUT/IBMPlexMono-Medium.ttf" "IBM Plex Mono" "Medium"

doto_variable="$(decompress "$WORK/doto/package/files/doto-latin-full-normal.woff2")"
"$PYTHON" - "$doto_variable" "$OUT/Doto-Black.ttf" <<'PY'
import sys
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

font = TTFont(sys.argv[1], recalcTimestamp=False)
static = instancer.instantiateVariableFont(font, {"ROND": 100, "wght": 900},
                                           updateFontNames=False)
# One static face: family "Doto", style "Black", PostScript name "Doto-Black". Names are
# rewritten by hand because the package's STAT table does not name these axis values.
names = static["name"]
for platform, encoding, language in {(n.platformID, n.platEncID, n.langID) for n in names.names}:
    for name_id, value in {1: "Doto", 2: "Black", 4: "Doto Black", 6: "Doto-Black",
                           16: "Doto", 17: "Black"}.items():
        names.setName(value, name_id, platform, encoding, language)
static["OS/2"].usWeightClass = 900
static.save(sys.argv[2])
PY

ls -l "$OUT"
