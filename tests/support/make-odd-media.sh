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

# Files the window's transport is tried on end to end. The pictures carry
# their frame number as 16 bars across the upper two thirds (bit b: bar b,
# white when set), so the test reads the frame on screen; the number is the
# frame's index at the source rate, so frame n is at n / rate seconds.
numbered() { # size rate
  local w=${1%x*}
  echo "color=c=black:size=$1:rate=$2,format=gray,geq=lum='if(lt(Y\,H*2/3)\,255*mod(floor(N/pow(2\,floor(X*16/$w)))\,2)\,60)'"
}
# Streamed WAV: written to a pipe, so its sizes say 0xFFFFFFFF (set here too,
# should a future muxer write them).
"${ff[@]}" -f lavfi -i "sine=frequency=440:duration=2" -c:a pcm_s16le -f wav pipe:1 > "$work/streamed.wav"
python3 - "$work/streamed.wav" "$out/streamed.wav" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
i = data.find(b'data')
data[i + 4:i + 8] = struct.pack('<I', 0xFFFFFFFF)
data[4:8] = struct.pack('<I', 0xFFFFFFFF)
open(sys.argv[2], 'wb').write(data)
PY
# A stereo WAV cut in the middle of a sample: 1.7 of its 3 seconds remain.
"${ff[@]}" -f lavfi -i "sine=frequency=440:duration=3" -ac 2 -c:a pcm_s16le "$work/long.wav"
head -c $((44 + 44100 * 4 * 17 / 10 + 3)) "$work/long.wav" > "$out/cut-mid-sample.wav"
# An MP3 whose Info header states 3 s, cut after 1.2 s of sound.
"${ff[@]}" -f lavfi -i "sine=frequency=440:duration=3" -c:a libmp3lame -b:a 64k "$work/cbr.mp3"
head -c $(($(stat -c %s "$work/cbr.mp3") * 2 / 5)) "$work/cbr.mp3" > "$out/cut-short.mp3"
# A VBR MP3 without a Xing header: its duration is estimated from the quiet
# first frames, and comes out longer than its 3 s of sound.
"${ff[@]}" -f lavfi -i "aevalsrc='if(lt(t\,0.5)\,0\,0.8*sin(2*PI*440*t)*random(0))':s=44100:d=3" \
  -c:a libmp3lame -q:a 4 -write_xing 0 "$out/vbr-estimated.mp3"
# 30 fps for 1.5 s, then 15 fps: 60 frames over 2.5 s.
"${ff[@]}" -f lavfi -i "$(numbered 320x180 30)" -vf "select='lt(n\,45)+not(mod(n\,2))'" -fps_mode vfr \
  -frames:v 60 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -crf 30 "$out/vfr-30-15.mp4"
# The same stream in Matroska (times kept to the millisecond): the FFmpeg route.
"${ff[@]}" -i "$out/vfr-30-15.mp4" -c copy -f matroska "$out/vfr-30-15.mkv"
# Colour primaries, transfer and matrix of 58, outside every enumeration. The
# pictures themselves carry no colour description (it would override the
# container's): the container's is added when copying the stream.
"${ff[@]}" -f lavfi -i "$(numbered 320x180 25)" -frames:v 50 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -crf 30 -f matroska "$work/plain.mkv"
"${ff[@]}" -i "$work/plain.mkv" -c copy -color_primaries bt709 -color_trc bt709 -colorspace bt709 -f matroska \
  "$work/colour.mkv"
python3 - "$work/colour.mkv" "$out/colour-58.mkv" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
# Primaries (0x55BB), transfer (0x55BA), matrix (0x55B1): one-byte values of 1.
for element in (b'\x55\xbb', b'\x55\xba', b'\x55\xb1'):
    i = data.find(element + b'\x81\x01')
    if i < 0:
        raise SystemExit('colour element %s not found' % element.hex())
    data[i + 3] = 58
open(sys.argv[2], 'wb').write(data)
PY
# Two seconds whose movie header claims 0xFFFFFFFF ticks of 1/1000 s (49.7 days).
"${ff[@]}" -f lavfi -i "$(numbered 320x180 25)" -f lavfi -i "sine=frequency=440:duration=2" -frames:v 50 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -crf 30 -c:a aac -b:a 64k -shortest "$work/days.mp4"
python3 - "$work/days.mp4" "$out/claims-days.mp4" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
i = data.find(b'mvhd')
if i < 0 or data[i + 4] != 0:
    raise SystemExit('no version 0 movie header')
data[i + 16:i + 24] = struct.pack('>II', 1000, 0xFFFFFFFF)  # time scale, duration
open(sys.argv[2], 'wb').write(data)
PY
# 50p whose pictures start at 0.021 s, after the AAC sound's encoder delay
# (1024 samples at 48 kHz); Matroska takes the FFmpeg route.
"${ff[@]}" -f lavfi -i "$(numbered 160x90 50)" -f lavfi -i "sine=frequency=440:duration=2:sample_rate=48000" \
  -frames:v 100 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -crf 30 -c:a aac -b:a 48k -f matroska \
  "$out/late-start-50p.mkv"
# The first 200 KB of a 10 s MP4 with its index in front (about 700 KB: noise
# under the bars keeps it from compressing away): the index states 10 s, the
# data holds 2.7 s.
"${ff[@]}" -f lavfi -i "$(numbered 320x180 25),geq=lum='if(between(Y\,120\,131)\,255*random(1)\,lum(X\,Y))'" \
  -f lavfi -i "sine=frequency=440:duration=10:sample_rate=48000" -frames:v 250 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p -crf 30 -g 25 -c:a aac -b:a 64k -movflags +faststart "$work/ten.mp4"
head -c 200000 "$work/ten.mp4" > "$out/first-200k.mp4"

# Names that break naive quoting and text handling.
cp "$work/src.mp4" "$out/name with spaces.mp4"
cp "$work/src.mp4" "$out/name \"quoted\" 'twice'.mp4"
cp "$work/src.mp4" "$out/$(printf 'line\nbreak.mp4')"
cp "$work/src.mp4" "$out/$(printf 'latin1-\xe9t\xe9.mp4')"

echo "$hash" > "$stamp"
