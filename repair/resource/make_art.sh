#!/usr/bin/env bash
# Draws the repair tool's pictures (ImageMagick). Run again after changing a colour.
set -euo pipefail
cd "$(dirname "$0")"

# Progress spinner: eight frames of a dot running round a ring.
frames=()
for i in 0 1 2 3 4 5 6 7; do
  angle=$((i * 45))
  x=$(awk -v a=$angle 'BEGIN{printf "%d", 16 + 11*cos(a*3.14159/180)}')
  y=$(awk -v a=$angle 'BEGIN{printf "%d", 16 + 11*sin(a*3.14159/180)}')
  convert -size 32x32 xc:none -stroke 'rgba(206,230,255,0.35)' -strokewidth 3 -fill none \
    -draw 'circle 16,16 16,5' -stroke none -fill '#0C87FF' -draw "circle $x,$y $((x + 4)),$y" frame_$i.png
  frames+=(frame_$i.png)
done
convert -delay 10 -loop 0 -dispose background "${frames[@]}" waitting.gif
rm -f "${frames[@]}"

# Repair icon: a white wrench-like cog that the page rotates.
convert -size 32x32 xc:none -stroke '#FFFFFF' -strokewidth 4 -fill none -draw 'circle 16,16 16,7' \
  -stroke none -fill '#FFFFFF' -draw 'rectangle 14,0 18,8' -draw 'rectangle 14,24 18,32' \
  -draw 'rectangle 0,14 8,18' -draw 'rectangle 24,14 32,18' -strip ico_repair_s.png

# The assistant picture: a screen with a tick.
convert -size 332x147 xc:none -fill '#23303F' -draw 'roundrectangle 96,10 236,110 8,8' \
  -fill '#0C87FF' -draw 'roundrectangle 104,18 228,102 4,4' -fill '#23303F' -draw 'rectangle 150,110 182,128' \
  -draw 'roundrectangle 120,128 212,136 3,3' -stroke '#FFFFFF' -strokewidth 8 -fill none \
  -draw 'polyline 140,60 160,80 196,44' -strip pic_assistant_pc.png

# Result icons.
convert -size 32x32 xc:none -fill '#21C46B' -draw 'circle 16,16 16,1' -stroke '#FFFFFF' -strokewidth 4 \
  -fill none -draw 'polyline 9,16 14,22 24,10' -strip ico_success_s.png
convert -size 32x32 xc:none -fill '#F04B4B' -draw 'circle 16,16 16,1' -stroke '#FFFFFF' -strokewidth 4 \
  -draw 'line 10,10 22,22' -draw 'line 22,10 10,22' -strip ico_faild_s.png
convert -size 32x32 xc:none -fill '#FFAA2B' -draw 'circle 16,16 16,1' -fill '#FFFFFF' \
  -draw 'rectangle 14,7 18,19' -draw 'rectangle 14,22 18,26' -strip ico_warning_s.png

# Toast icons.
convert -size 48x48 xc:none -stroke '#FFFFFF' -strokewidth 5 -fill none -draw 'arc 6,6 42,42 0,270' \
  -strip ico_toast_loading.png
convert -size 48x48 xc:none -fill '#21C46B' -draw 'circle 24,24 24,2' -stroke '#FFFFFF' -strokewidth 5 \
  -fill none -draw 'polyline 13,24 21,32 35,16' -strip ico_toast_success.png
convert -size 48x48 xc:none -fill '#FFAA2B' -draw 'circle 24,24 24,2' -fill '#FFFFFF' \
  -draw 'rectangle 21,10 27,29' -draw 'rectangle 21,33 27,39' -strip ico_toast_warning.png

# Close button in three states.
cross=(-stroke '#FFFFFF' -strokewidth 4 -draw 'line 22,18 42,38' -draw 'line 42,18 22,38')
convert -size 64x56 xc:none "${cross[@]}" -strip btn_window_close_normal.png
convert -size 64x56 xc:'rgba(255,255,255,0.18)' "${cross[@]}" -strip btn_window_close_hover.png
convert -size 64x56 xc:'#D9363E' "${cross[@]}" -strip btn_window_close_pressed.png

# Check boxes and the feedback title icon.
convert -size 32x32 xc:none -fill '#0C87FF' -draw 'roundrectangle 1,1 30,30 4,4' -stroke '#FFFFFF' \
  -strokewidth 4 -fill none -draw 'polyline 8,16 14,22 24,10' -strip btn_checkbox_on.png
convert -size 32x32 xc:none -stroke 'rgba(206,230,255,0.6)' -strokewidth 2 -fill none \
  -draw 'roundrectangle 2,2 29,29 4,4' -strip btn_checkbox_off.png
convert -size 32x32 xc:none -fill '#0C87FF' -draw 'roundrectangle 2,4 29,24 4,4' \
  -draw 'polygon 8,24 8,31 16,24' -fill '#FFFFFF' -draw 'rectangle 9,12 22,15' -strip ico_title_feedback.png
