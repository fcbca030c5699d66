#!/usr/bin/env bash
# Installs the Debian packages Lumivex needs to build, run and test, skipping
# what is already present. Safe to run repeatedly; quiet when nothing is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache
  # FFmpeg 5.1 (libraries plus the tool, which only the test media use)
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  # Qt 6 and coroutines
  qt6-base-dev libqt6opengl6-dev libgl-dev qt6-svg-dev qt6-image-formats-plugins qcoro-qt6-dev
  # audio output, logging, coded forms, ids
  libsdl2-dev libspdlog-dev nlohmann-json3-dev libplist-dev uuid-dev
  # image metadata
  libexiv2-dev libheif-dev
  # tests and test media
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev xvfb xauth sox imagemagick exiv2 libheif-examples
  # Mesa's software OpenGL (llvmpipe), for the render view's OpenGL surface
  # drawn on the virtual display: the DRI driver serves both Xvfb's GLX and
  # the client's
  libgl1-mesa-dri libglx-mesa0
  # the end-to-end run of the player window (tests/Lumivex/e2e)
  xdotool
  # peak memory of the playback benchmark (bench/run.sh)
  time
  # only for bench/run.sh: a reference player to measure playback against
  # (not a dependency of Lumivex), and the X test extension its screen probe
  # presses keys through
  mpv libxtst6
  # byte-level patching of the damaged-media corpus
  python3
  # comma-decimal locales, to prove number texts ignore the C locale
  locales-all
  # fonts
  fonts-inter fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "error: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

# sudo resets the environment, so the non-interactive front end is handed to
# apt-get on its command line: otherwise package setup falls back to asking
# questions on the terminal.
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
