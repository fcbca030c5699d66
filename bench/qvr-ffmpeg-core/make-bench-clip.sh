#!/usr/bin/env bash
# Generates the 1080p H.264 benchmark clip (20 s at 25 fps, 250-frame GOPs)
# into the path given as the first argument, unless it exists.
set -euo pipefail
out=${1:?output path}
[ -s "$out" ] && exit 0
mkdir -p "$(dirname "$out")"
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=20" \
  -f lavfi -i "sine=frequency=440:duration=20:sample_rate=48000" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 250 -keyint_min 250 -sc_threshold 0 \
  -c:a aac -b:a 128k -shortest -f matroska "$out.part"
mv -f "$out.part" "$out"
