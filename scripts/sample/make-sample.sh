#!/bin/bash
# Redraws velmora-sample.jpg, the picture scripts/run.sh converts when it is given none: a made-up
# landscape (sky, sun, rolling hills, grass-like noise) drawn by ImageMagick, so it is the project's
# own. Needs the imagemagick package; a fixed random start keeps the drawing the same from run to run.
set -euo pipefail
cd "$(dirname "$0")"
im=/usr/bin/convert-im6.q16
"$im" -seed 2026 -size 480x320 gradient:'#3f72bd-#e6eff8' \
    \( -size 480x320 xc:none -fill '#fff6c8' -draw 'circle 372,78 372,104' -blur 0x6 \) -composite \
    \( -size 480x320 plasma:'#355f28-#8fa85a' -blur 0x1 \
       \( -size 480x320 xc:black -fill white \
          -draw 'path "M 0,190 C 90,140 170,150 250,185 S 400,150 480,170 L 480,320 L 0,320 Z"' \) \
       -alpha off -compose copy-opacity -composite \) -compose over -composite \
    \( -size 480x320 plasma:'#5f8a30-#2e4a1c' \
       \( -size 480x320 xc:black -fill white \
          -draw 'path "M 0,260 C 120,215 260,230 330,250 S 440,240 480,230 L 480,320 L 0,320 Z"' \) \
       -alpha off -compose copy-opacity -composite \) -compose over -composite \
    -attenuate 0.5 +noise Gaussian -sampling-factor 2x2 -quality 82 -strip velmora-sample.jpg
