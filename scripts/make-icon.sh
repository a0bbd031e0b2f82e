#!/usr/bin/env bash
# Renders the application icon from resources/icon/testzbar.svg into the PNG
# sizes and the Windows icon file that the build and the packages use.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert and identify.
# The outputs are committed; run this again after changing the drawing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/resources/icon
svg=$dir/testzbar.svg
ico=$root/resources/testzbar.ico
sizes=(256 128 64 48 32 16)

for tool in rsvg-convert convert identify; do
  command -v "$tool" >/dev/null || { echo "make-icon: $tool is missing (apt-get install librsvg2-bin imagemagick)" >&2; exit 1; }
done

pngs=()
for n in "${sizes[@]}"; do
  out=$dir/testzbar-$n.png
  rsvg-convert --width "$n" --height "$n" --format png "$svg" --output "$out.tmp"
  # Force 8-bit RGBA and drop time stamps so that a rerun gives identical files.
  convert "$out.tmp" -define png:color-type=6 -define png:bit-depth=8 \
    -define png:exclude-chunks=date,time +set date:create +set date:modify "PNG32:$out"
  rm -f "$out.tmp"
  pngs+=("$out")
done

# The Windows icon holds all six images at 32 bits per pixel; the 256 one is
# stored PNG-compressed, as Windows expects for that size.
convert "${pngs[@]}" "$ico"

identify -format '%f %wx%h %[channels] %z-bit\n' "$ico"
