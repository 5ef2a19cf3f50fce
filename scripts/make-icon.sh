#!/usr/bin/env bash
# Draws the application icon (a yellow-orange flame on a blue disc) at the
# four sizes the program ships, and the .ico that holds all four.
set -euo pipefail
cd "$(dirname "$0")/../shell/icons"
big=icon-256.png
convert -size 256x256 xc:none \
  -fill '#1f4fa8' -stroke '#163a7e' -strokewidth 6 -draw 'circle 128,128 128,6' \
  -stroke none -fill '#ff8c1a' \
  -draw 'path "M 128,30 C 150,80 200,110 190,170 C 183,212 155,232 128,232 C 101,232 73,212 66,170 C 60,130 90,110 100,70 C 110,100 118,110 122,120 C 125,90 120,60 128,30 Z"' \
  -fill '#ffd21f' \
  -draw 'path "M 128,110 C 140,140 165,160 160,190 C 156,212 142,222 128,222 C 114,222 100,212 96,190 C 92,165 112,150 118,130 C 122,145 126,150 128,155 C 130,140 127,125 128,110 Z"' \
  "$big"
for s in 16 24 32 48; do
  convert "$big" -resize ${s}x${s} -colors 256 PNG32:avtoreestr-$s.png
done
convert avtoreestr-16.png avtoreestr-24.png avtoreestr-32.png avtoreestr-48.png avtoreestr.ico
rm -f "$big"
