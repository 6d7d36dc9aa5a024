#!/usr/bin/env bash
# Draws the launcher's pictures (ImageMagick). Each is twice the size of the area
# it fills, for sharp output on scaled screens. Run again after changing a colour.
set -euo pipefail
cd "$(dirname "$0")"

# Logo: three rising bars and a ring, in the window's accent colour.
convert -size 200x40 xc:none -fill '#47D5FF' \
  -draw 'roundrectangle 4,24 16,36 3,3' -draw 'roundrectangle 22,14 34,36 3,3' \
  -draw 'roundrectangle 40,4 52,36 3,3' \
  -stroke '#47D5FF' -strokewidth 5 -fill none -draw 'circle 80,20 80,6' \
  -stroke none -fill '#FFFFFF' -draw 'roundrectangle 104,14 196,26 6,6' \
  -strip logo_s.png

# Backdrop: a night-blue gradient with soft hills.
convert -size 1440x810 gradient:'#0F1B29'-'#2B5A80' \
  -fill 'rgba(71,213,255,0.18)' -draw 'ellipse 360,900 620,300 0,360' \
  -fill 'rgba(71,213,255,0.12)' -draw 'ellipse 1100,950 700,380 0,360' \
  -fill 'rgba(255,255,255,0.08)' -draw 'circle 1180,200 1180,120' \
  -strip -quality 70 pic_install_default.webp

# Close button: a white cross, on nothing, a light veil, and red when pressed.
cross=(-stroke '#FFFFFF' -strokewidth 4 -draw 'line 22,18 42,38' -draw 'line 42,18 22,38')
convert -size 64x56 xc:none "${cross[@]}" -strip btn_window_close_normal.png
convert -size 64x56 xc:'rgba(255,255,255,0.18)' "${cross[@]}" -strip btn_window_close_hover.png
convert -size 64x56 xc:'#D9363E' "${cross[@]}" -strip btn_window_close_press.png
