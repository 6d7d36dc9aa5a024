#!/usr/bin/env bash
# Draws the tray daemon's pictures (ImageMagick): the tray icon in the client's
# accent colour and the three menu pictures. Run again after changing a colour.
set -euo pipefail
cd "$(dirname "$0")"

# Tray icon: three rising bars on a round blue tile, in the sizes a tray asks for.
for size in 16 24 32 48 64; do
  convert -size 64x64 xc:none -fill '#0098EC' -draw 'roundrectangle 2,2 61,61 14,14' \
    -fill '#FFFFFF' -draw 'roundrectangle 12,38 22,52 3,3' -draw 'roundrectangle 27,26 37,52 3,3' \
    -draw 'roundrectangle 42,12 52,52 3,3' -resize ${size}x${size} -strip icon_${size}.png
done
convert icon_16.png icon_24.png icon_32.png icon_48.png icon_64.png appIcon.ico
rm -f icon_*.png

# Menu pictures, 32x32 (twice the 16-pixel area they fill), in the menu's text colour.
convert -size 32x32 xc:none -stroke '#212934' -strokewidth 3 -fill none \
  -draw 'roundrectangle 3,5 28,22 3,3' -draw 'line 11,28 21,28' -draw 'line 16,22 16,28' -strip trayshow.png
convert -size 32x32 xc:none -stroke '#212934' -strokewidth 3 -fill none \
  -draw 'circle 16,16 16,6' -fill '#212934' -stroke none -draw 'circle 16,16 16,12' -strip trayhelper.png
convert -size 32x32 xc:none -stroke '#212934' -strokewidth 3 -fill none \
  -draw 'arc 5,7 27,29 300,240' -draw 'line 16,3 16,16' -strip trayexit.png
