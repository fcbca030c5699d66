#!/usr/bin/env bash
# Generates a small corpus of damaged and unusual media files into the folder
# given as the first argument (default: ./odd-media): the files a user may
# throw at the player that are not well-formed everyday media. Every file must
# either play or give a clear error. Rebuilt only when this script changed.
set -euo pipefail

out=${1:-odd-media}
mkdir -p "$out"
script="${BASH_SOURCE[0]}"
stamp="$out/.stamp"
hash=$(sha256sum "$script" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$hash" ]; then
  exit 0
fi
find "$out" -mindepth 1 -maxdepth 1 ! -name .stamp -exec rm -rf {} +

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sources the damaged files are made from: one second of picture and sound.
"${ff[@]}" -f lavfi -i "testsrc2=size=320x180:rate=25:duration=1" -f lavfi -i "sine=frequency=440:duration=1" \
  -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -shortest "$work/src.mp4"
# 320x256: both sizes take two bytes in the Matroska header, so they can be
# patched in place below.
"${ff[@]}" -f lavfi -i "testsrc2=size=320x256:rate=25:duration=1" -f lavfi -i "sine=frequency=440:duration=1" \
  -c:v libx264 -g 25 -pix_fmt yuv420p -c:a libopus -shortest "$work/src.mkv"
"${ff[@]}" -f lavfi -i "sine=frequency=440:duration=1" -c:a pcm_s16le "$work/src.wav"

# Cut files: the first 10 %, 50 % and 90 % of a file.
for src in src.mp4 src.mkv src.wav; do
  size=$(stat -c %s "$work/$src")
  for pct in 10 50 90; do
    head -c $((size * pct / 100)) "$work/$src" > "$out/cut-${pct}-${src#src.}.${src##*.}"
  done
done

# Empty files and random bytes under media names (fixed seed: the corpus is
# the same on every machine).
: > "$out/empty.mp4"
: > "$out/empty.png"
for ext in mp4 mov mkv wav png; do
  python3 -c "import random,sys; r=random.Random('$ext'); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(4096)))" \
    > "$out/random.$ext"
done

# Headers that claim the impossible.
python3 - "$work/src.mkv" "$out/huge-frame.mkv" "$out/huge-duration.mkv" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
# PixelWidth (0xB0) and PixelHeight (0xBA) as 2-byte values of 65535.
def patch_uint(buf, elem_id, value):
    i = buf.find(bytes([elem_id, 0x82]))
    if i < 0:
        raise SystemExit('element %x not found' % elem_id)
    buf[i + 2:i + 4] = struct.pack('>H', value)
big = bytearray(data)
patch_uint(big, 0xB0, 65535)
patch_uint(big, 0xBA, 65535)
open(sys.argv[2], 'wb').write(big)
# Segment Duration (0x4489, 8-byte float, milliseconds) of 10^9 seconds.
long = bytearray(data)
i = long.find(b'\x44\x89\x88')
if i < 0:
    raise SystemExit('duration not found')
long[i + 3:i + 11] = struct.pack('>d', 1e12)
open(sys.argv[3], 'wb').write(long)
PY
python3 - "$out/huge-claimed.png" <<'PY'
import struct, sys, zlib
# A PNG whose header claims 65535 x 65535 RGBA with one tiny data chunk.
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 65535, 65535, 8, 6, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(b'\x00' * 64)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
PY
# A WAV whose data chunk claims far more than the file holds.
python3 - "$work/src.wav" "$out/overlong-header.wav" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
i = data.find(b'data')
data[i + 4:i + 8] = struct.pack('<I', 0xFFFFFFF0)
data[4:8] = struct.pack('<I', 0xFFFFFFF8)
open(sys.argv[2], 'wb').write(data)
PY

# Unusual but valid files.
"${ff[@]}" -f lavfi -i "testsrc2=size=320x180:rate=25" -frames:v 1 -c:v libx264 -pix_fmt yuv420p "$out/one-frame.mp4"
"${ff[@]}" -f lavfi -i "testsrc2=size=64x64:rate=2:duration=1" -frames:v 2 "$out/two-frames.gif"
"${ff[@]}" -f lavfi -i "testsrc2=size=320x180:rate=30:duration=2" \
  -vf "setpts='if(lt(mod(N,10),5),N*0.02,N*0.05)/TB'" -fps_mode vfr -c:v libx264 -pix_fmt yuv420p "$out/variable-rate.mkv"
"${ff[@]}" -f lavfi -i "sine=frequency=440:duration=0.5:sample_rate=8000" -filter_complex \
  "[0]asplit=9[a][b][c][d][e][f][g][h][i];[a][b][c][d][e][f][g][h][i]amerge=inputs=9" -c:a pcm_s16le "$out/nine-channels.wav"
"${ff[@]}" -f lavfi -i "testsrc2=size=320x180:rate=25:duration=1" -c:v libx264 -pix_fmt yuv420p -an "$out/video-no-audio.mp4"
"${ff[@]}" -f lavfi -i "sine=frequency=440:duration=1" -f lavfi -i "testsrc2=size=64x64:duration=1" -frames:v 1 \
  -map 0:a -map 1:v -c:a libmp3lame -c:v mjpeg -disposition:v attached_pic "$out/audio-with-cover.mp3"

# Names that break naive quoting and text handling.
cp "$work/src.mp4" "$out/name with spaces.mp4"
cp "$work/src.mp4" "$out/name \"quoted\" 'twice'.mp4"
cp "$work/src.mp4" "$out/$(printf 'line\nbreak.mp4')"
cp "$work/src.mp4" "$out/$(printf 'latin1-\xe9t\xe9.mp4')"

echo "$hash" > "$stamp"
