#!/usr/bin/env bash
# Renders plaitor.svg into the PNG sizes that the window and the desktop use.
# A maintainer's tool (needs rsvg-convert, Debian's librsvg2-bin); the PNGs
# are kept beside the SVG, so building needs neither.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" plaitor.svg -o "plaitor-$size.png"
done
