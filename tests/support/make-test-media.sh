#!/usr/bin/env bash
# Generates the small media files the tests use into the folder given as the
# first argument (default: ./test-media). Files are rebuilt only when this
# script changed since the last run or when one of them is missing.
set -euo pipefail

out=${1:-test-media}
mkdir -p "$out"
script="${BASH_SOURCE[0]}"
stamp="$out/.stamp"
hash=$(sha256sum "$script" | cut -d' ' -f1)

if [ -f "$stamp" ] && [ "$(cat "$stamp")" != "$hash" ]; then
  # The recipes changed: start over so no file keeps an old recipe.
  find "$out" -mindepth 1 -maxdepth 1 ! -name .stamp -exec rm -rf {} +
fi

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

# gen <file> <command...>: runs the command unless <file> exists; the argument
# {out} stands for a temporary path that is renamed to <file> on success.
gen() {
  local file="$out/$1"; shift
  [ -s "$file" ] && return 0
  local tmp="$file.part.${file##*.}" args=() a
  for a in "$@"; do
    [ "$a" = "{out}" ] && a=$tmp
    args+=("$a")
  done
  "${args[@]}"
  mv -f "$tmp" "$file"
}

video() { # size rate seconds
  echo "testsrc2=size=$1:rate=$2:duration=$3"
}
tone() { # frequency seconds rate
  echo "sine=frequency=$1:duration=$2:sample_rate=${3:-48000}"
}

# 320x240 25 fps H.264 + AAC with a 01:00:00:00 timecode track.
gen h264_aac_25fps_tc.mp4 "${ff[@]}" -f lavfi -i "$(video 320x240 25 2)" -f lavfi -i "$(tone 440 2)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a aac -b:a 64k \
  -timecode 01:00:00:00 -write_tmcd 1 -shortest -f mp4 {out}

# 29.97 fps with drop-frame timecode 00:10:00;00.
gen h264_aac_2997_df.mov "${ff[@]}" -f lavfi -i "$(video 320x240 30000/1001 2)" -f lavfi -i "$(tone 440 2)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 64k \
  -timecode '00:10:00;00' -shortest -f mov {out}

gen h264_vorbis.mkv "${ff[@]}" -f lavfi -i "$(video 320x240 25 2)" -f lavfi -i "$(tone 440 2)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a libvorbis -shortest -f matroska {out}

gen vp9_opus.webm "${ff[@]}" -f lavfi -i "$(video 320x240 25 2)" -f lavfi -i "$(tone 440 2)" \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k -c:a libopus -shortest -f webm {out}

# 48 kHz stereo 32-bit float tone.
gen tone_48k_stereo_f32.wav "${ff[@]}" -f lavfi -i "$(tone 1000 1)" -ac 2 -c:a pcm_f32le -f wav {out}

gen still_64x48.png "${ff[@]}" -f lavfi -i "testsrc2=size=64x48:rate=1:duration=1" -frames:v 1 -f image2 -c:v png {out}

# FFmpeg-route files for the native decoding core (small, about 2 s each).
# size_change_ts <out>: MPEG-2 in MPEG-TS whose picture shrinks from 320x240
# to 176x144 after one second.
size_change_ts() {
  "${ff[@]}" -f lavfi -i "$(video 320x240 25 1)" -c:v mpeg2video -q:v 8 -f mpegts "$1.a"
  "${ff[@]}" -f lavfi -i "$(video 176x144 25 1)" -c:v mpeg2video -q:v 8 -output_ts_offset 1 -f mpegts "$1.b"
  cat "$1.a" "$1.b" > "$1"
  rm -f "$1.a" "$1.b"
}
gen mpeg4_mp3.avi "${ff[@]}" -f lavfi -i "$(video 320x240 25 2)" -f lavfi -i "$(tone 440 2)" \
  -c:v mpeg4 -q:v 8 -c:a libmp3lame -b:a 64k -shortest -f avi {out}
gen mpeg2_mp2.ts "${ff[@]}" -f lavfi -i "$(video 320x240 25 2)" -f lavfi -i "$(tone 440 2)" \
  -c:v mpeg2video -q:v 8 -c:a mp2 -b:a 128k -shortest -output_ts_offset 10 -f mpegts {out}
gen mpeg2_mp2.mpg "${ff[@]}" -f lavfi -i "$(video 320x240 25 2)" -f lavfi -i "$(tone 440 2)" \
  -c:v mpeg2video -q:v 8 -c:a mp2 -b:a 128k -shortest -output_ts_offset 10 -f vob {out}
gen flv1_mp3.flv "${ff[@]}" -f lavfi -i "$(video 320x240 25 2)" -f lavfi -i "$(tone 440 2 44100)" \
  -c:v flv1 -q:v 8 -c:a libmp3lame -b:a 64k -shortest -f flv {out}
gen mpeg2_pcm.mxf "${ff[@]}" -f lavfi -i "$(video 320x240 25 2)" -f lavfi -i "$(tone 440 2)" \
  -c:v mpeg2video -q:v 8 -c:a pcm_s16le -shortest -f mxf {out}
gen wmv2_wma.wmv "${ff[@]}" -f lavfi -i "$(video 320x240 25 2)" -f lavfi -i "$(tone 440 2 44100)" \
  -c:v wmv2 -q:v 8 -c:a wmav2 -b:a 64k -shortest -f asf {out}
gen mpeg2_es.m2v "${ff[@]}" -f lavfi -i "$(video 320x240 25 2)" -c:v mpeg2video -q:v 8 -f mpeg2video {out}
gen audio_only.mkv "${ff[@]}" -f lavfi -i "$(tone 440 2 44100)" -c:a libvorbis -f matroska {out}
gen video_only.mkv "${ff[@]}" -f lavfi -i "$(video 320x240 25 2)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -f matroska {out}
# Six PCM channels, each its own tone; Matroska stores no layout for them.
gen pcm_6ch.mkv "${ff[@]}" -f lavfi \
  -i "aevalsrc=sin(2*PI*300*t)|sin(2*PI*500*t)|sin(2*PI*700*t)|0.5*sin(2*PI*100*t)|sin(2*PI*900*t)|sin(2*PI*1100*t):s=48000:d=1" \
  -c:a pcm_s16le -f matroska {out}
gen rate_2997.mkv "${ff[@]}" -f lavfi -i "$(video 320x240 30000/1001 2)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -f matroska {out}
gen rate_5994.mpg "${ff[@]}" -f lavfi -i "$(video 320x240 60000/1001 2)" -f lavfi -i "$(tone 440 2)" \
  -c:v mpeg2video -q:v 8 -c:a mp2 -shortest -f vob {out}
gen odd_321x241.mkv "${ff[@]}" -f lavfi -i "testsrc=size=321x241:rate=25:duration=1" -vf format=yuv420p \
  -c:v ffv1 -f matroska {out}
gen size_change.ts size_change_ts {out}

# Every picture a key frame: 2200 of them, more than the keyframe index keeps.
gen many_keyframes.mkv "${ff[@]}" -f lavfi -i "$(video 64x48 100 22)" \
  -c:v libx264 -preset ultrafast -g 1 -pix_fmt yuv420p -f matroska {out}

# Discrete PCM channels without speaker positions (FFmpeg knows no layout for
# 9 or 10 channels; 16 has a default one), each channel its own tone, with a
# short H.264 picture track.
discrete_tones() { # channels
  local e="" i
  for ((i = 1; i <= $1; i++)); do e="$e|0.$((i % 10))5*sin(2*PI*$((i * 150))*t)"; done
  echo "aevalsrc=${e#|}:s=16000:d=0.4"
}
for n in 9 10 16; do
  gen "pcm_${n}ch_h264.mkv" "${ff[@]}" -f lavfi -i "$(video 64x48 25 0.4)" -f lavfi -i "$(discrete_tones $n)" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le -f matroska {out}
done
# A pair of back speakers alone: a layout FFmpeg knows but cannot downmix.
gen pcm_back_pair.wav "${ff[@]}" -f lavfi -i "$(discrete_tones 2)" -af "channelmap=0-BL|1-BR:BL+BR" \
  -c:a pcm_s16le -f wav {out}

# Native decoding core: long GOPs, H.264 copied into MPEG-TS, variable frame
# rate and an MP3 whose start time FFmpeg rounds.
# h264_copy_ts <out>: H.264 with B-frames and AAC in MP4, copied into MPEG-TS.
h264_copy_ts() {
  "${ff[@]}" -f lavfi -i "$(video 160x120 25 3)" -f lavfi -i "$(tone 440 3)" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 48k -shortest -f mp4 "$1.mp4"
  "${ff[@]}" -i "$1.mp4" -c copy -f mpegts "$1"
  rm -f "$1.mp4"
}
gen h264_copy.ts h264_copy_ts {out}
# 400 pictures behind one key frame.
gen long_gop.mkv "${ff[@]}" -f lavfi -i "$(video 64x48 100 4)" \
  -c:v libx264 -preset ultrafast -g 1000 -keyint_min 1000 -sc_threshold 0 -pix_fmt yuv420p -f matroska {out}
# Every fifth picture dropped, the others keeping their times.
gen vfr.mkv "${ff[@]}" -f lavfi -i "$(video 160x120 25 2)" -vf "select='mod(n\,5)-2'" -fps_mode vfr \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -f matroska {out}
gen tone.mp3 "${ff[@]}" -f lavfi -i "$(tone 440 1 44100)" -c:a libmp3lame -b:a 64k -f mp3 {out}

echo "$hash" > "$stamp"
