#!/usr/bin/env bash
# Generates a 12 s 1080p30 H.264 clip (the encoder's default 250-frame GOP with
# B-frames) and plays 10 s of it through the video path on two cores, under
# Xvfb when no display is set, saving a screenshot of the render view.
#   bench/VideoPlayback/run-demo.sh <build-dir> [out-dir]
set -euo pipefail
build=${1:?build dir}
out=${2:-$(mktemp -d)}
clip="$out/demo_1080p30.mp4"
if [ ! -s "$clip" ]; then
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=12" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -f mp4 "$clip"
fi
demo="$build/bench/VideoPlayback/lumivex_video_playback_demo"
run=(taskset -c 0,1 "$demo" "$clip" 10 --screenshot "$out/render_view.png")
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x800x24" "${run[@]}"
else
  "${run[@]}"
fi
echo "screenshot: $out/render_view.png"
