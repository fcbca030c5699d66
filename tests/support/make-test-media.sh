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

# 64x48 25 fps H.264 (a key frame every second) + AAC, 8 s: playback whose
# decoding falls behind the sound.
gen pb_gop25_tone_8s.mp4 "${ff[@]}" -f lavfi -i "$(video 64x48 25 8)" -f lavfi -i "$(tone 440 8)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -sc_threshold 0 -c:a aac -b:a 64k -shortest -f mp4 {out}
# The same with the encoder's 250-picture GOP and B-frames, 12 s: the key
# frame after the first lies ten seconds on.
gen pb_gop250_tone_12s.mp4 "${ff[@]}" -f lavfi -i "$(video 64x48 25 12)" -f lavfi -i "$(tone 440 12)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 250 -sc_threshold 0 -c:a aac -b:a 64k -shortest -f mp4 {out}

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

# Decoder wrapper: 25 fps H.264 with B-frames and stereo AAC, long enough for
# a hundred pictures and their audio, small enough to seek to every picture.
gen wrapper_h264_aac_25fps.mkv "${ff[@]}" -f lavfi -i "$(video 160x120 25 4.4)" -f lavfi -i "$(tone 440 4.4 44100)" \
  -c:v libx264 -preset veryfast -crf 38 -bf 2 -pix_fmt yuv420p -c:a aac -b:a 32k -ac 2 -shortest -f matroska {out}
# Media framework: assets, tracks, timecode tracks, metadata, readers and
# decompression. Small clips; ffprobe's view of some of them is kept beside
# them so the tests compare the asset's tracks with it.
mf_h264=(-c:v libx264 -preset veryfast -crf 32 -pix_fmt yuv420p)
mf_video() { # size rate seconds
  echo "testsrc2=size=$1:rate=$2:duration=$3"
}
gen mf_tc25.mov "${ff[@]}" -f lavfi -i "$(mf_video 160x120 25 1)" "${mf_h264[@]}" \
  -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv -timecode 01:00:00:00 -f mov {out}
gen mf_tc2997df.mp4 "${ff[@]}" -f lavfi -i "$(mf_video 160x120 30000/1001 1)" "${mf_h264[@]}" \
  -timecode "00:10:00;00" -write_tmcd on -f mp4 {out}
gen mf_start_tag.mp4 "${ff[@]}" -f lavfi -i "$(mf_video 160x120 25 1)" "${mf_h264[@]}" \
  -metadata StartTimecode=01:02:03:04 -movflags use_metadata_tags -f mp4 {out}
# Key frames every 10 pictures (0.4 s) with B-frames, and its first pictures
# as ffmpeg converts them to BGRA.
gen mf_gop.mp4 "${ff[@]}" -f lavfi -i "$(mf_video 64x48 25 2)" "${mf_h264[@]}" \
  -x264-params keyint=10:min-keyint=10:scenecut=0:bframes=2 -f mp4 {out}
gen mf_gop_bgra.raw "${ff[@]}" -i "$out/mf_gop.mp4" -frames:v 6 -pix_fmt bgra -f rawvideo {out}
gen mf_tone.m4a "${ff[@]}" -f lavfi -i "$(tone 440 1)" -c:a aac -b:a 48k -f ipod {out}
gen mf_cover.mp3 "${ff[@]}" -f lavfi -i "$(tone 440 1 44100)" -f lavfi -i "color=red:size=32x32:duration=1" \
  -map 0:a -map 1:v -frames:v 1 -c:a libmp3lame -b:a 32k -c:v mjpeg -disposition:v attached_pic \
  -metadata title="Cover Tone" -id3v2_version 3 -f mp3 {out}
gen mf_tone.wav "${ff[@]}" -f lavfi -i "$(tone 440 0.2)" -ac 2 -c:a pcm_s16le -f wav {out}
gen mf_tone.aiff "${ff[@]}" -f lavfi -i "$(tone 440 0.2 44100)" -c:a pcm_s16be -f aiff {out}
gen mf_tone.caf "${ff[@]}" -f lavfi -i "$(tone 440 0.2)" -c:a pcm_s16le -f caf {out}
gen mf_two_video.mov "${ff[@]}" -f lavfi -i "$(mf_video 160x120 25 1)" -f lavfi -i "$(mf_video 96x64 25 1)" \
  -map 0:v -map 1:v "${mf_h264[@]}" -f mov {out}
# Two audio tracks of constant level (0.25 at 48 kHz mono, 0.125 at 44.1 kHz
# stereo): their mix is 0.375.
gen mf_two_audio.mov "${ff[@]}" -f lavfi -i "aevalsrc=0.25:s=48000:d=0.2" -f lavfi -i "aevalsrc=0.125|0.125:s=44100:d=0.2" \
  -map 0:a -map 1:a -c:a pcm_s16le -f mov {out}
gen mf_hevc.mov "${ff[@]}" -f lavfi -i "$(mf_video 160x120 25 0.4)" -c:v libx265 -preset ultrafast \
  -x265-params log-level=error -tag:v hvc1 -pix_fmt yuv420p10le \
  -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -color_range pc -f mov {out}
gen mf_prores.mov "${ff[@]}" -f lavfi -i "$(mf_video 64x48 25 0.2)" -c:v prores_ks -profile:v 2 -f mov {out}
gen mf_vp9.mp4 "${ff[@]}" -f lavfi -i "$(mf_video 160x120 25 0.4)" -c:v libvpx-vp9 -deadline realtime \
  -cpu-used 8 -b:v 100k -f mp4 {out}
# A video track that starts 0.5 s into the movie: an empty edit, then the media.
mf_edit_list() {
  "${ff[@]}" -f lavfi -i "$(mf_video 160x120 25 1)" "${mf_h264[@]}" -f mp4 "$1.v"
  "${ff[@]}" -f lavfi -i "anullsrc=r=8000:cl=mono" -t 1.5 -c:a pcm_s16le -f wav "$1.a"
  "${ff[@]}" -i "$1.a" -itsoffset 0.5 -i "$1.v" -map 1:v -map 0:a -c:v copy -c:a pcm_s16le -f mov "$1"
  rm -f "$1.v" "$1.a"
}
gen mf_edit_list.mov mf_edit_list {out}
# A 320x240 picture shown turned by 90 degrees.
mf_rotated() {
  "${ff[@]}" -f lavfi -i "$(mf_video 320x240 25 0.4)" "${mf_h264[@]}" -f mp4 "$1.v"
  "${ff[@]}" -i "$1.v" -c copy -metadata:s:v:0 rotate=90 -f mp4 "$1"
  rm -f "$1.v"
}
gen mf_rot90.mp4 mf_rotated {out}
# The first 60 % of a file whose index comes first: it opens, its data ends early.
mf_truncated() {
  "${ff[@]}" -f lavfi -i "$(mf_video 160x120 25 1)" "${mf_h264[@]}" -movflags faststart -f mp4 "$1.v"
  head -c $(($(stat -c %s "$1.v") * 6 / 10)) "$1.v" > "$1"
  rm -f "$1.v"
}
gen mf_truncated.mp4 mf_truncated {out}
# Damage as a worn card or a broken transfer leaves it: 10 s of H.264 (the
# encoder's GOP and B-frames) and AAC whose media data has one byte in every
# 3000 inverted from byte 20000 on, the index left whole; and the same
# packets copied into Matroska.
dmg_flipped() {
  "${ff[@]}" -f lavfi -i "$(video 320x240 25 10)" -f lavfi -i "$(tone 440 10)" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 64k -shortest -f mp4 "$1.v"
  python3 - "$1.v" "$1" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = 0
while at + 8 <= len(data):
    size, kind = struct.unpack('>I4s', data[at:at + 8])
    if size < 8:
        break
    if kind == b'mdat':
        for i in range(max(20000, at + 16), min(at + size, len(data)), 3000):
            data[i] ^= 0xFF
    at += size
open(sys.argv[2], 'wb').write(data)
PY
  rm -f "$1.v"
}
gen dmg_flipped.mp4 dmg_flipped {out}
gen dmg_flipped.mkv "${ff[@]}" -i "$out/dmg_flipped.mp4" -c copy -f matroska {out}
# Sound lost from a Matroska file without a decoder refusing it: a click at
# every whole second under a quiet tone, 6 s; sound packets 60 to 69 (1.28 to
# 1.49 s) are missing, as when damage takes part of a cluster, and packet 150
# (3.2 s) carries a timestamp 0.48 s late, as a damaged block header leaves it.
gen dmg_lost_sound.mkv "${ff[@]}" -f lavfi -i "$(video 160x120 25 6)" \
  -f lavfi -i "aevalsrc=exprs='if(lt(mod(t\\,1)\\,0.004)\\,0.9\\,0.05*sin(2*PI*440*t))':s=48000:d=6" \
  -c:v libx264 -preset veryfast -crf 32 -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 -shortest \
  -bsf:a "noise=drop='between(n\\,60\\,69)',setts=pts='if(eq(N\\,150)\\,PTS+480\\,PTS)'" -f matroska {out}
# Sound whose packets are damaged all through (the noise filter changes bytes
# where its running sum of them meets the amount): 6 s of a 440 Hz tone. The
# decoder refuses some packets when they are sent, and fails on the rest of
# others only when asked for their sound.
gen dmg_sound_noise.mkv "${ff[@]}" -f lavfi -i "$(tone 440 6)" -c:a aac -b:a 128k -ac 2 \
  -bsf:a "noise=amount=420" -f matroska {out}
# 1.2 s of those packets from 3 s on, copied as they are: among them are
# packets whose rest fails only once their sound is asked for. Small, so
# that a test can cut it after each of its packets in turn.
gen dmg_sound_noise_part.mkv "${ff[@]}" -i "$out/dmg_sound_noise.mkv" -ss 3 -t 1.2 -c copy -f matroska {out}
# Pictures and sound both damaged all through, 1 s and small: cut after
# each of its packets in turn, every ending is a damaged one somewhere.
gen dmg_av_noise.mkv "${ff[@]}" -f lavfi -i "$(video 160x120 25 1)" -f lavfi -i "$(tone 440 1)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest \
  -bsf:v "noise=amount=2000" -bsf:a "noise=amount=420" -f matroska {out}
# Sound whose block headers were damaged: 3 s of a click at every whole
# second under a quiet tone, where sound packets 40 and 41 (0.85 s) carry
# timestamps 8 s late. The file's stated duration is its true 3 s, as
# damage to the blocks leaves it: the muxer's, counted from the late
# timestamps, is written over.
dmg_sound_leap() {
  "${ff[@]}" -f lavfi \
    -i "aevalsrc=exprs='if(lt(mod(t\\,1)\\,0.004)\\,0.9\\,0.05*sin(2*PI*440*t))':s=48000:d=3" \
    -c:a aac -b:a 64k -ac 2 -bsf:a "setts=pts='if(between(N\\,40\\,41)\\,PTS+8000\\,PTS)'" -f matroska "$1.v"
  python3 - "$1.v" "$1" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'\x44\x89\x88')  # the segment's Duration, an 8-byte float in milliseconds
assert at > 0
data[at + 3:at + 11] = struct.pack('>d', 3000.0)
open(sys.argv[2], 'wb').write(data)
PY
  rm -f "$1.v"
}
gen dmg_sound_leap.mkv dmg_sound_leap {out}
# A card pulled out while writing: 4 s of the same kind whose index comes
# first and whose media data stops half way (the reading cannot go on past
# 2 s), and the same packets in Matroska, cut likewise.
dmg_cut() { # out format
  "${ff[@]}" -f lavfi -i "$(video 320x240 25 4)" -f lavfi -i "$(tone 440 4)" -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p -c:a aac -b:a 64k -shortest -movflags faststart -f "$2" "$1.v"
  head -c $(($(stat -c %s "$1.v") / 2)) "$1.v" > "$1"
  rm -f "$1.v"
}
gen dmg_cut.mp4 dmg_cut {out} mp4
gen dmg_cut.mkv dmg_cut {out} matroska
# One key frame, at the start, for 10 s (a screen capture or an intra-refresh
# stream keeps its key frames a minute or more apart) at a constant 32 Mb/s,
# as a broadcast stream is padded to its rate: the key frame lies 4 MB back
# per second of the group, while decoding passes the padding over cheaply.
# 160x120 at 25 fps, 40 MB.
gen long_gop_cbr_10s.mp4 "${ff[@]}" -f lavfi -i "$(video 160x120 25 10)" -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -b:v 32M -minrate 32M -maxrate 32M -bufsize 2M -x264-params nal-hrd=cbr \
  -g 100000 -keyint_min 100000 -sc_threshold 0 -f mp4 {out}
for f in mf_tc25.mov mf_tc2997df.mp4 mf_two_video.mov mf_two_audio.mov mf_cover.mp3 mf_edit_list.mov mf_rot90.mp4; do
  gen "$f.ffprobe.json" ffprobe -v error -print_format json -show_format -show_streams -o {out} "$out/$f"
done
# Still images for the image sources and the still-image probe: each container
# the probe names, 8- and 16-bit depth, an embedded Display P3 profile and
# EXIF colour spaces, a multi-frame GIF and a two-icon ICO, and a text file
# with an image name.
# icc_profile <description> <file>: a small ICC v2 display profile with the
# Display P3 primaries (D50-adapted), gamma 2.2 and the given description.
icc_profile() {
  local desc=$1 n=${#1} hex
  local descsize=$((n + 91))
  local wtpt=$((228 + descsize + (4 - descsize % 4) % 4))
  local trc=$((wtpt + 80))
  h32() { printf '%08x' "$1"; }
  xyz() { echo "58595a2000000000$1$2$3"; }
  hex="$(h32 $((trc + 16)))00000000021000006d6e74725247422058595a20"
  # date, signature, platform to rendering intent, D50 illuminant, creator, ID, reserved
  hex+="$(printf '%024d' 0)61637370$(printf '%056d' 0)"
  hex+="0000f6d6000100000000d32d00000000$(printf '%032d' 0)$(printf '%056d' 0)"
  hex+="00000008"
  hex+="64657363$(h32 228)$(h32 $descsize)77747074$(h32 $wtpt)00000014"
  hex+="7258595a$(h32 $((wtpt + 20)))000000146758595a$(h32 $((wtpt + 40)))00000014"
  hex+="6258595a$(h32 $((wtpt + 60)))0000001472545243$(h32 $trc)0000000e"
  hex+="67545243$(h32 $trc)0000000e62545243$(h32 $trc)0000000e"
  hex+="6465736300000000$(h32 $((n + 1)))$(printf '%s' "$desc" | od -An -tx1 | tr -d ' \n')00"
  hex+="$(printf '%022d' 0)$(printf '%0134d' 0)$(printf '%0*d' $((2 * ((4 - descsize % 4) % 4))) 0)"
  hex+="$(xyz 0000f6d6 00010000 0000d32d)$(xyz 000083df 00003dbf ffffffbb)"
  hex+="$(xyz 00004abf 0000b137 00000ab9)$(xyz 00002838 0000110b 0000c8b9)"
  hex+="637572760000000000000001023300000"
  hex=${hex%0}
  printf "$(echo "$hex" | sed 's/../\\x&/g')" > "$2"
}
im() { # <file> <ImageMagick format> <convert arguments...>: like gen, for convert
  local file="$out/$1" format=$2; shift 2
  [ -s "$file" ] && return 0
  convert "$@" "$format:$file.part"
  mv -f "$file.part" "$file"
}
gradient=(-size 64x48 gradient:red-blue)
im img_8bit.png PNG24 "${gradient[@]}" -depth 8
im img_16bit.png PNG48 "${gradient[@]}" -depth 16
gen display_p3.icc icc_profile "Display P3" {out}
im img_p3.jpg JPEG "${gradient[@]}" -profile "$out/display_p3.icc" -quality 80
# The same picture whose EXIF says sRGB (ColorSpace 1) over the P3 profile.
img_p3_exif1() {
  cp "$out/img_p3.jpg" "$1"
  exiv2 -q -M"set Exif.Photo.ColorSpace Short 1" modify "$1"
}
gen img_p3_exif1.jpg img_p3_exif1 {out}
im img_anim.gif GIF -size 40x30 -delay 10 xc:red xc:green xc:blue
im img_16bit.tiff TIFF "${gradient[@]}" -depth 16 -compress lzw
im img.bmp BMP3 -size 32x24 gradient:red-blue
im img.ico ICO -size 32x32 gradient:red-blue \( +clone -resize 16x16 \)
im img.webp WEBP "${gradient[@]}" -quality 60
im img.heic HEIC "${gradient[@]}" -quality 50
# ImageMagick writes neither profiles nor EXIF into HEIC; libheif's encoder
# carries both over from a JPEG and keeps 10 bits of a 16-bit PNG.
gen img_p3_exif1.heic heif-enc -q 50 -o {out} "$out/img_p3_exif1.jpg"
gen img_10bit.heic heif-enc -q 50 -b 10 -o {out} "$out/img_16bit.png"
gen not_an_image.png sh -c 'printf "This is plain text, not a picture.\n" > "$1"' sh {out}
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

# Media analysis: PCM references dumped by ffmpeg itself (all channels,
# interleaved) next to the files the analyzers read, and keyframe lists from
# ffprobe for two tiny long videos either side of the 300-second mark.
an_pcm() { # name input-args...
  local name=$1; shift
  gen "$name" "${ff[@]}" "$@" -f "${name##*.}" {out}
}
an_dumps() { # file
  gen "$1.f32" "${ff[@]}" -i "$out/$1" -f f32le {out}
  gen "$1.s16" "${ff[@]}" -i "$out/$1" -f s16le {out}
}
# Stereo 48 kHz: channel 0 holds a full-scale negative sample (-32768) at
# frame 3000; channel 1 is louder, so reading the wrong channel shows.
an_pcm an_48k_stereo.wav -f lavfi \
  -i "aevalsrc=if(eq(n\,3000)\,-1\,0.5*sin(2*PI*440*t))|0.9*sin(2*PI*1000*t):s=48000:d=0.25" -c:a pcm_s16le
an_dumps an_48k_stereo.wav
an_pcm an_44k_mono.wav -f lavfi -i "aevalsrc=0.7*sin(2*PI*300*t)*t:s=44100:d=0.3" -c:a pcm_s16le
an_dumps an_44k_mono.wav
gen an_44k_aac.m4a "${ff[@]}" -f lavfi -i "$(tone 523 0.5 44100)" -c:a aac -b:a 48k -f mp4 {out}
an_dumps an_44k_aac.m4a
an_keyframes() { # name frames
  gen "$1" "${ff[@]}" -f lavfi -i "testsrc2=size=16x16:rate=2" -frames:v "$2" -c:v libx264 -preset ultrafast -crf 51 \
    -pix_fmt yuv420p -g 23 -sc_threshold 0 -bf 2 -f mp4 {out}
  gen "$1.packets.csv" ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 \
    -o {out} "$out/$1"
}
an_keyframes an_kf_300s.mp4 600
an_keyframes an_kf_300_5s.mp4 601
# 320 seconds in GOPs of 35 seconds: long stretches of windows without a new keyframe.
an_long_gop() { # out
  "${ff[@]}" -f lavfi -i "testsrc2=size=16x16:rate=2" -frames:v 640 -c:v libx264 -preset ultrafast -crf 51 \
    -pix_fmt yuv420p -g 70 -keyint_min 70 -sc_threshold 0 -bf 2 -f mp4 "$1"
}
gen an_kf_long_gop.mp4 an_long_gop {out}
gen an_kf_long_gop.mp4.packets.csv ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags \
  -of csv=p=0 -o {out} "$out/an_kf_long_gop.mp4"
# One keyframe, then 119 others.
gen an_one_key.mp4 "${ff[@]}" -f lavfi -i "testsrc2=size=16x16:rate=25" -frames:v 120 -c:v libx264 \
  -preset ultrafast -crf 51 -g 1000 -pix_fmt yuv420p -f mp4 {out}
# The first 60 % of an AAC file whose index comes first: it opens, its data ends early.
an_truncated() {
  "${ff[@]}" -f lavfi -i "$(tone 440 2 44100)" -c:a aac -b:a 48k -movflags faststart -f mp4 "$1.a"
  head -c $(($(stat -c %s "$1.a") * 6 / 10)) "$1.a" > "$1"
  rm -f "$1.a"
}
gen an_truncated_aac.m4a an_truncated {out}
# Audio whose end nothing states: a WAV written to a pipe cannot say how much
# data follows (its size field holds 0xFFFFFFFF), a copy says 0 bytes; and a
# stereo WAV cut one byte into a frame. ffmpeg's own decode of each is the
# reference.
an_streamed() { # out size-field
  "${ff[@]}" -f lavfi -i "$(tone 440 2 44100)" -c:a pcm_s16le -f wav pipe:1 > "$1"
  if [ "$2" = zero ]; then
    python3 - "$1" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
i = data.find(b'data')
data[i + 4:i + 8] = bytes(4)
open(path, 'wb').write(data)
PY
  fi
}
gen an_streamed.wav an_streamed {out} unsaid
an_dumps an_streamed.wav
gen an_streamed_zero.wav an_streamed {out} zero
an_dumps an_streamed_zero.wav
an_cut_wav() {
  "${ff[@]}" -f lavfi -i "$(tone 440 1 48000)" -af "pan=stereo|c0=c0|c1=0.5*c0" -c:a pcm_s16le -f wav "$1.w"
  head -c 150003 "$1.w" > "$1"
  rm -f "$1.w"
}
gen an_cut.wav an_cut_wav {out}
an_dumps an_cut.wav
# 30 seconds of video whose movie header claims 0xFFFFFFFF ticks of 1/1000 s
# (49.7 days).
an_claims_days() {
  "${ff[@]}" -f lavfi -i "testsrc2=size=16x16:rate=2" -frames:v 60 -c:v libx264 -preset ultrafast -crf 51 \
    -pix_fmt yuv420p -g 23 -sc_threshold 0 -bf 2 -f mp4 "$1.v"
  python3 - "$1.v" "$1" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
i = data.find(b'mvhd')
if i < 0 or data[i + 4] != 0:
    raise SystemExit('no version 0 movie header')
data[i + 16:i + 24] = struct.pack('>II', 1000, 0xFFFFFFFF)  # time scale, duration
open(sys.argv[2], 'wb').write(data)
PY
  rm -f "$1.v"
}
gen an_claims_days.mp4 an_claims_days {out}
gen an_claims_days.mp4.packets.csv ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags \
  -of csv=p=0 -o {out} "$out/an_claims_days.mp4"

# Scrubbing: 320x180 clips whose pictures carry their frame number as 16
# bars (bit b of the number: bar b, 20 px wide, white when set) in the top 120
# rows; 25 fps, 275 frames, key frames at 0 and 250 only, with and without
# B-frames.
sc_numbered() {
  "${ff[@]}" -f lavfi -i "color=c=black:size=320x180:rate=25:duration=11,format=gray,geq=lum='if(lt(Y\,120)\,255*mod(floor(N/pow(2\,floor(X/20)))\,2)\,60)'" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 250 -sc_threshold 0 -crf 20 "${@:2}" -f mp4 "$1"
}
gen sc_numbered_gop250_b.mp4 sc_numbered {out}
gen sc_numbered_gop250_nob.mp4 sc_numbered {out} -bf 0
# The same pictures in Matroska (the FFmpeg route), the stream copied.
gen sc_numbered_gop250_b.mkv "${ff[@]}" -i "$out/sc_numbered_gop250_b.mp4" -c copy -f matroska {out}
# Numbered as above, bars of a sixteenth of the width, in intra-frame codecs:
# every sample a picture of its own. ProRes 422, Motion JPEG and DNxHR HQ in
# QuickTime (the platform route), DNxHR HQ in MXF (the FFmpeg route); DNxHR
# sets a floor on each picture's bytes, so its clips are short and small.
sc_intra() { # out size seconds codec-args...
  "${ff[@]}" -f lavfi -i "color=c=black:size=$2:rate=25:duration=$3,format=gray,geq=lum='if(lt(Y\,H*2/3)\,255*mod(floor(N/pow(2\,floor(X*16/W)))\,2)\,60)'" \
    "${@:4}" "$1"
}
gen sc_intra_prores.mov sc_intra {out} 320x180 2 -c:v prores_ks -profile:v 2 -f mov
gen sc_intra_mjpeg.mov sc_intra {out} 320x180 2 -c:v mjpeg -pix_fmt yuvj420p -q:v 5 -f mov
gen sc_intra_dnxhr.mov sc_intra {out} 256x144 0.64 -c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p -f mov
gen sc_intra_dnxhr.mxf sc_intra {out} 256x144 0.64 -c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p -f mxf
# ProRes 422 with sound, 3 s, as an editor's master (AAC keeps it small).
gen sc_intra_prores_sound.mov sc_intra {out} 160x90 3 -f lavfi -i "$(tone 440 3)" -ac 2 -c:v prores_ks -profile:v 2 \
  -c:a aac -b:a 64k -shortest -f mov

# Playback engine: 48 kHz stereo 16-bit tones (a different tone per channel),
# 2 s for steady scheduling and playback through SDL, 0.5 s for the end of an
# item and the loop point, 0.05 s for media shorter than the near-end margin.
engine_tones() { # seconds
  echo "aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=48000:d=$1"
}
gen engine_tone_2s.wav "${ff[@]}" -f lavfi -i "$(engine_tones 2)" -c:a pcm_s16le -f wav {out}
gen engine_tone_0_5s.wav "${ff[@]}" -f lavfi -i "$(engine_tones 0.5)" -c:a pcm_s16le -f wav {out}
gen engine_tone_0_05s.wav "${ff[@]}" -f lavfi -i "$(engine_tones 0.05)" -c:a pcm_s16le -f wav {out}

# Engine FFmpeg route: a Matroska file whose sound carries a click at every
# whole second (under a quiet tone), so the heard position can be checked
# against the pictures; and an audio-only WebM.
gen ffengine_clicks_h264_aac.mkv "${ff[@]}" -f lavfi -i "$(video 160x120 25 5.6)" \
  -f lavfi -i "aevalsrc=exprs='if(lt(mod(t\\,1)\\,0.004)\\,0.9\\,0.05*sin(2*PI*440*t))':s=48000:d=5.6" \
  -c:v libx264 -preset veryfast -crf 32 -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 -shortest -f matroska {out}
# A key frame every ten pictures, B-frames, and sound: playback's catching up.
gen route_gop10_h264_aac.mkv "${ff[@]}" -f lavfi -i "$(video 160x120 25 2)" -f lavfi -i "$(tone 440 2)" \
  -c:v libx264 -preset veryfast -g 10 -keyint_min 10 -sc_threshold 0 -bf 2 -pix_fmt yuv420p \
  -c:a aac -b:a 64k -ac 2 -shortest -f matroska {out}
gen ffengine_tone_1s.webm "${ff[@]}" -f lavfi -i "$(tone 440 1)" -ac 2 -c:a libopus -b:a 48k -f webm {out}
# AV1: 160x120 at 25 fps, 30 pictures, enough for a decoder with threads of
# its own to fill up before it hands out a picture; with Opus in Matroska,
# with AAC in MP4, and without sound. Without an AV1 encoder in this ffmpeg
# the files are left out and the tests that need them skip, except under CI
# (CI=true), whose ffmpeg has one: there a missing encoder fails here.
av1_encoder=$(ffmpeg -hide_banner -encoders 2>/dev/null |
  awk '$2 == "libaom-av1" || $2 == "libsvtav1" || $2 == "librav1e" { print $2; exit }') || true
case "$av1_encoder" in
  libaom-av1) av1_args=(-c:v libaom-av1 -cpu-used 8 -crf 50) ;;
  libsvtav1) av1_args=(-c:v libsvtav1 -preset 12 -crf 50) ;;
  librav1e) av1_args=(-c:v librav1e -speed 10 -qp 200) ;;
  *) av1_args=() ;;
esac
if [ ${#av1_args[@]} -eq 0 ] && [ "${CI:-}" = true ]; then
  echo "make-test-media.sh: this ffmpeg has no AV1 encoder (libaom-av1, libsvtav1 or librav1e)" >&2
  exit 1
fi
if [ ${#av1_args[@]} -gt 0 ]; then
  gen av1_opus.mkv "${ff[@]}" -f lavfi -i "$(video 160x120 25 1.2)" -f lavfi -i "$(tone 440 1.2)" \
    "${av1_args[@]}" -pix_fmt yuv420p -c:a libopus -b:a 32k -ac 2 -f matroska {out}
  gen av1_aac.mp4 "${ff[@]}" -f lavfi -i "$(video 160x120 25 1.2)" -f lavfi -i "$(tone 440 1.2)" \
    "${av1_args[@]}" -pix_fmt yuv420p -c:a aac -b:a 32k -ac 2 -f mp4 {out}
  gen av1_silent.mkv "${ff[@]}" -f lavfi -i "$(video 160x120 25 1.2)" "${av1_args[@]}" -pix_fmt yuv420p \
    -f matroska {out}
fi
# Video path: 64x48 clips at 30, 24 and 120 fps for the frame clock's cadence,
# and a picture stored 64x32 (left half white, right half black) to be shown
# turned by 90 degrees (upright it is 32x64, black above white, as ffmpeg shows it).
vp_clip() { # rate seconds
  "${ff[@]}" -f lavfi -i "testsrc2=size=64x48:rate=$1:duration=$2" -c:v libx264 -preset veryfast -crf 40 \
    -pix_fmt yuv420p -f mp4 "$3"
}
gen vp_30fps.mp4 vp_clip 30 1 {out}
gen vp_24fps.mp4 vp_clip 24 1 {out}
gen vp_120fps.mp4 vp_clip 120 0.5 {out}
vp_rotated() {
  "${ff[@]}" -f lavfi -i "color=white:size=32x32:rate=25:duration=0.2" -f lavfi -i "color=black:size=32x32:rate=25:duration=0.2" \
    -filter_complex hstack -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -f mp4 "$1.v"
  "${ff[@]}" -i "$1.v" -c copy -metadata:s:v:0 rotate=90 -f mp4 "$1"
  rm -f "$1.v"
}
gen vp_rot90.mp4 vp_rotated {out}
# Scrub and step engine: 320x180 clips whose pictures carry their frame
# number as the scrubbing clips do, 120 frames each, encoder-default GOP with
# B-frames: 48 fps and 29.97 fps in MP4, 30 fps H.264 in Matroska (FFmpeg route).
se_numbered() { # out rate container
  "${ff[@]}" -f lavfi -i "color=c=black:size=320x180:rate=$2,format=gray,geq=lum='if(lt(Y\,120)\,255*mod(floor(N/pow(2\,floor(X/20)))\,2)\,60)'" \
    -frames:v 120 -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 -f "$3" "$1"
}
gen se_numbered_48.mp4 se_numbered {out} 48 mp4
gen se_numbered_2997.mp4 se_numbered {out} 30000/1001 mp4
gen se_numbered_30.mkv se_numbered {out} 30 matroska
# Variable frame rate: the same numbered pictures at 30 fps, every second one
# dropped in alternate seconds (30 fps, then 15 fps, ...), 90 frames in MP4.
gen se_vfr_30_15.mp4 "${ff[@]}" -f lavfi -i "color=c=black:size=320x180:rate=30,format=gray,geq=lum='if(lt(Y\,120)\,255*mod(floor(N/pow(2\,floor(X/20)))\,2)\,60)'" \
  -vf "select='lt(mod(n\,60)\,30)+not(mod(n\,2))'" -fps_mode vfr -frames:v 90 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -crf 24 -f mp4 {out}
# The same stream in Matroska (the FFmpeg route; its times kept to the millisecond).
gen se_vfr_30_15.mkv "${ff[@]}" -i "$out/se_vfr_30_15.mp4" -c copy -f matroska {out}
# A phone's slow motion: the numbered pictures at 60 fps, every second one
# dropped in alternate seconds (60 fps, then 30 fps, ...), in a 1/600 s time
# scale, 180 pictures over 4 s in one GOP (a key frame at 0 only), with
# B-frames.
gen se_vfr_60_30.mp4 "${ff[@]}" -f lavfi -i "color=c=black:size=320x180:rate=60,format=gray,geq=lum='if(lt(Y\,120)\,255*mod(floor(N/pow(2\,floor(X/20)))\,2)\,60)'" \
  -vf "select='lt(mod(n\,120)\,60)+not(mod(n\,2))'" -fps_mode vfr -frames:v 180 -c:v libx264 -preset veryfast \
  -g 600 -sc_threshold 0 -pix_fmt yuv420p -crf 24 -video_track_timescale 600 -f mp4 {out}
# Player views: 64x32 stills, left half red and right half blue, in the
# formats the still-image view reads.
pv_still() { # codec [options...]
  "${ff[@]}" -f lavfi -i "color=c=red:size=32x32:duration=1" -f lavfi -i "color=c=blue:size=32x32:duration=1" \
    -filter_complex hstack -frames:v 1 -c:v "${@:2}" -f image2 "$1"
}
gen pv_still_64x32.png pv_still {out} png
gen pv_still_64x32.jpg pv_still {out} mjpeg -pix_fmt yuvj444p -q:v 2
gen pv_still_64x32.tiff pv_still {out} tiff -pix_fmt rgb24
gen pv_still_64x32.webp pv_still {out} libwebp -lossless 1
# The same picture as HEIC from both encoders at hand: ImageMagick's and
# libheif's own.
im pv_still_64x32.heic HEIC "$out/pv_still_64x32.png" -quality 90
gen pv_still_64x32_heif_enc.heic heif-enc -q 90 -o {out} "$out/pv_still_64x32.png"
# A HEIC whose header reads as ever but whose coded picture is zeroed: no
# decoder makes a picture of it.
pv_still_damaged_heic() {
  cp "$out/pv_still_64x32_heif_enc.heic" "$1"
  local at size
  at=$(( $(grep -obUa mdat "$1" | head -n 1 | cut -d: -f1) + 4 ))
  size=$(stat -c %s "$1")
  head -c $((size - at)) /dev/zero | dd of="$1" bs=1 seek="$at" conv=notrunc status=none
}
gen pv_still_64x32_damaged.heic pv_still_damaged_heic {out}
# Pictures whose names say another format than their bytes, as browsers save
# them and as renaming leaves them: a PNG and a WebP named .jpg, a WebP named
# .gif, a JPEG named .png.
gen pv_still_png_named.jpg cp "$out/pv_still_64x32.png" {out}
gen pv_still_webp_named.jpg cp "$out/pv_still_64x32.webp" {out}
gen pv_still_webp_named.gif cp "$out/pv_still_64x32.webp" {out}
gen pv_still_jpeg_named.png cp "$out/pv_still_64x32.jpg" {out}
# heif_grid <tile.heic> <out> <width> <height> <rows> <columns>: a HEIC whose
# primary picture is a grid of rows x columns references to the one picture
# of <tile.heic>, declared (grid record and stored size) width x height.
heif_grid() {
  python3 - "$@" <<'PY'
import struct, sys

def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack_from('>I4s', data, at)
        head = 8
        if size == 1:
            size, head = struct.unpack_from('>Q', data, at + 8)[0], 16
        elif size == 0:
            size = end - at
        yield kind, at, at + head, at + size
        at += size

def child(data, start, end, name):
    return next((at, body, stop) for kind, at, body, stop in boxes(data, start, end) if kind == name)

def box(kind, payload, full=None):
    if full is not None:
        payload = struct.pack('>I', full) + payload
    return struct.pack('>I4s', 8 + len(payload), kind) + payload

src, out = sys.argv[1], sys.argv[2]
width, height, rows, cols = map(int, sys.argv[3:7])
data = open(src, 'rb').read()
_, meta, meta_end = child(data, 0, len(data), b'meta')
meta += 4
_, iprp, iprp_end = child(data, meta, meta_end, b'iprp')
_, ipco, ipco_end = child(data, iprp, iprp_end, b'ipco')
at, _, stop = child(data, ipco, ipco_end, b'hvcC')
hvcc = data[at:stop]
_, ispe, _ = child(data, ipco, ipco_end, b'ispe')
tile = struct.unpack_from('>II', data, ispe + 4)
# The one item's one extent in the source.
_, iloc, _ = child(data, meta, meta_end, b'iloc')
version = data[iloc]
sizes = struct.unpack_from('>H', data, iloc + 4)[0]
osize, lsize, bsize = sizes >> 12, (sizes >> 8) & 15, (sizes >> 4) & 15
isize = sizes & 15 if version == 1 else 0
number = lambda at, n: int.from_bytes(data[at:at + n], 'big')
at = iloc + 8 + 2 + (2 if version == 1 else 0) + 2
base = number(at, bsize)
at += bsize + 2 + isize
offset, length = base + number(at, osize), number(at + osize, lsize)
coded = data[offset:offset + length]

refs = rows * cols
def meta_box(tile_at):
    infe = lambda item, kind, hidden: box(b'infe', struct.pack('>HH', item, 0) + kind + b'\0', (2 << 24) | hidden)
    ipma = struct.pack('>I', 2) + struct.pack('>HBB', 1, 1, 3) + struct.pack('>HBBB', 2, 2, 0x81, 2)
    return box(b'meta', box(b'hdlr', struct.pack('>I', 0) + b'pict' + bytes(12) + b'\0', 0)
               + box(b'pitm', struct.pack('>H', 1), 0)
               + box(b'iinf', struct.pack('>H', 2) + infe(1, b'grid', 0) + infe(2, b'hvc1', 1), 0)
               + box(b'iloc', struct.pack('>BBH', 0x44, 0, 2) + struct.pack('>HHHHII', 1, 1, 0, 1, 0, 8)
                     + struct.pack('>HHHHII', 2, 0, 0, 1, tile_at, len(coded)), 1 << 24)
               + box(b'iref', box(b'dimg', struct.pack('>HH', 1, refs) + struct.pack('>H', 2) * refs), 0)
               + box(b'iprp', box(b'ipco', hvcc + box(b'ispe', struct.pack('>II', *tile), 0)
                                  + box(b'ispe', struct.pack('>II', width, height), 0))
                     + box(b'ipma', ipma, 0))
               + box(b'idat', struct.pack('>BBBBHH', 0, 0, rows - 1, cols - 1, width, height)), 0)

ftyp = box(b'ftyp', b'heic' + struct.pack('>I', 0) + b'mif1heic')
tile_at = len(ftyp) + len(meta_box(0)) + 8
open(out, 'wb').write(ftyp + meta_box(tile_at) + box(b'mdat', coded))
PY
}
# A grid of 16 x 16 references to one 64x64 tile (1024 x 1024, read tile by
# tile), and one of 63 x 63 references to a 256x256 tile declaring
# 16000 x 16000: a gigabyte of pixels from 10 KB.
gen pv_tile_64.png "${ff[@]}" -f lavfi -i "testsrc2=size=64x64" -frames:v 1 -f image2 -c:v png {out}
gen pv_tile_64.heic heif-enc -q 50 -o {out} "$out/pv_tile_64.png"
gen pv_grid_1024.heic heif_grid "$out/pv_tile_64.heic" {out} 1024 1024 16 16
gen pv_tile_256.png "${ff[@]}" -f lavfi -i "color=c=gray:size=256x256" -frames:v 1 -f image2 -c:v png {out}
gen pv_tile_256.heic heif-enc -q 30 -o {out} "$out/pv_tile_256.png"
gen pv_grid_16000.heic heif_grid "$out/pv_tile_256.heic" {out} 16000 16000 63 63
# A HEIC coded at 640 x 480 whose stored-size field says 64 x 48.
pv_still_stored_size_lies() {
  "${ff[@]}" -f lavfi -i "color=c=gray:size=640x480" -frames:v 1 -f image2 -c:v png "$1.png"
  heif-enc -q 30 -o "$1.heic" "$1.png"
  python3 - "$1.heic" "$1" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'ispe')
struct.pack_into('>II', data, at + 8, 64, 48)
open(sys.argv[2], 'wb').write(data)
PY
  rm -f "$1.png" "$1.heic"
}
gen pv_still_640x480_stored_64x48.heic pv_still_stored_size_lies {out}
# Media inspector: a small H.264 clip with two audio tracks (English stereo
# and German 5.1), a 10-bit HEVC Matroska file with PQ colour and Opus sound for
# the FFmpeg route, and a PNG still.
gen insp_two_audio.mp4 "${ff[@]}" -f lavfi -i "testsrc2=size=320x180:rate=25:duration=1" \
  -f lavfi -i "sine=f=440:d=1:r=48000" -f lavfi -i "sine=f=660:d=1:r=48000" -map 0 -map 1 -map 2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 35 -c:a aac -b:a 64k -ac:a:0 2 -ac:a:1 6 \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu -f mp4 {out}
gen insp_hdr.mkv "${ff[@]}" -f lavfi -i "testsrc2=size=320x180:rate=30:duration=1" -f lavfi -i "sine=f=440:d=1" \
  -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le -crf 35 \
  -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -c:a libopus -b:a 32k -f matroska {out}
gen insp_still.png "${ff[@]}" -f lavfi -i "testsrc2=size=64x48" -frames:v 1 -f image2 -c:v png {out}
# The inspector's facts in the five containers it is checked on, each with the
# start timecode 10:00:00:00 where the container holds one: ProRes 422 with
# 24-bit PCM in QuickTime and 24-bit PCM in WAV, both 0.125 s (a length two
# decimals cannot tell); H.264 with AAC in MP4; H.264 4:4:4 with FLAC at
# 44.1 kHz in Matroska; DNxHR HQ 4:2:2 with 16-bit PCM in MXF.
gen insp_facts.mov "${ff[@]}" -f lavfi -i "$(video 128x72 24 0.125)" -f lavfi -i "$(tone 440 0.125)" -ac 2 \
  -c:v prores_ks -profile:v 2 -c:a pcm_s24le -timecode 10:00:00:00 -f mov {out}
gen insp_facts.mp4 "${ff[@]}" -f lavfi -i "$(video 128x72 25 0.12)" -f lavfi -i "$(tone 440 0.12)" -ac 2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 64k -timecode 10:00:00:00 -write_tmcd 1 -f mp4 {out}
gen insp_facts.mkv "${ff[@]}" -f lavfi -i "$(video 128x72 25 0.12)" -f lavfi -i "$(tone 440 0.12 44100)" -ac 2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv444p -c:a flac -timecode 10:00:00:00 -f matroska {out}
gen insp_facts.mxf "${ff[@]}" -f lavfi -i "$(video 256x144 25 0.12)" -f lavfi -i "$(tone 440 0.12)" -ac 2 \
  -c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p -c:a pcm_s16le -timecode 10:00:00:00 -f mxf {out}
gen insp_facts.wav "${ff[@]}" -f lavfi -i "$(tone 440 0.125)" -ac 2 -c:a pcm_s24le -f wav {out}

# Scrubbing at 3840x2160, stills that claim too much, and a 10-bit H.264
# Matroska file for the FFmpeg route's track description. The scrubbing clips:
# the numbered pictures of the 320x180 scrubbing
# clips scaled up without blending (bars 240 px wide), 40 frames at 25 fps in
# one GOP of at most 250 frames, with B-frames (fixed pattern, so the encoder
# cannot leave them out of this still-like picture) and without.
# The same bars at 1920x1080 (100 frames) and at 3840x2160 (80 frames), with
# the fixed pattern of B-frames (about half the pictures are referred to by
# none), in MP4 and in QuickTime, are long enough for a step deep into the GOP.
sc_big_numbered() { # out format size frames encoder-args...
  "${ff[@]}" -f lavfi -i "color=c=black:size=320x180:rate=25,format=gray,geq=lum='if(lt(Y\,120)\,255*mod(floor(N/pow(2\,floor(X/20)))\,2)\,60)',scale=$3:flags=neighbor" \
    -frames:v "$4" -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 250 -sc_threshold 0 -crf 28 "${@:5}" -f "$2" "$1"
}
fixedb=(-x264-params b-adapt=0:bframes=3)
gen sc_uhd_numbered_gop250_b.mp4 sc_big_numbered {out} mp4 3840:2160 40 "${fixedb[@]}"
gen sc_uhd_numbered_gop250_nob.mp4 sc_big_numbered {out} mp4 3840:2160 40 -bf 0
for format in mp4 mov; do
  gen sc_hd_numbered_b.$format sc_big_numbered {out} $format 1920:1080 100 "${fixedb[@]}"
  gen sc_uhd_numbered_long_b.$format sc_big_numbered {out} $format 3840:2160 80 "${fixedb[@]}"
done
# Pausing while decoding falls behind the sound: the same bars at 3840x2160,
# 25 fps for 4 s with a key frame every 2 s and AAC sound, in Matroska; on
# one core its pictures cannot keep up with the sound.
gen pause_uhd_numbered_aac.mkv "${ff[@]}" -f lavfi -i "color=c=black:size=320x180:rate=25,format=gray,geq=lum='if(lt(Y\,120)\,255*mod(floor(N/pow(2\,floor(X/20)))\,2)\,60)',scale=3840:2160:flags=neighbor" \
  -f lavfi -i "$(tone 440 4)" -frames:v 100 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -sc_threshold 0 -crf 28 \
  -c:a aac -b:a 48k -f matroska {out}
# The stills: a PNG whose header claims 65535 x 65535 pixels and a JPEG that
# claims 60000 x 60000 (the format's own limit is 65500), 14-16 GiB decoded,
# while holding next to nothing.
huge_claim() { # out kind
  if [ "$2" = png ]; then
    python3 - "$1" <<'PY'
import struct, sys, zlib
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 65535, 65535, 8, 6, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(b'\x00' * 64)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
PY
  else
    "${ff[@]}" -f lavfi -i "color=c=gray:size=16x16" -frames:v 1 -c:v mjpeg -pix_fmt yuvj420p -f image2 "$1.j"
    python3 - "$1.j" "$1" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
i = data.find(b'\xff\xc0')
if i < 0:
    raise SystemExit('no frame header')
data[i + 5:i + 9] = struct.pack('>HH', 60000, 60000)  # height, width
open(sys.argv[2], 'wb').write(data)
PY
    rm -f "$1.j"
  fi
}
gen huge_claimed.png huge_claim {out} png
gen huge_claimed.jpg huge_claim {out} jpg
# The 10-bit file: full range, no colour description.
gen ff_h264_10bit_full.mkv "${ff[@]}" -f lavfi -i "$(video 64x48 25 0.2)" -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p10le -color_range pc -f matroska {out}

# Transport: a 50 fps clip numbered as the scrubbing clips are (bar b 10 px
# wide at 160 px) with AAC sound in Matroska, whose sound starts before its
# first picture (at 0.021 s, the encoder's delay); and files whose stated
# duration is longer than its sound: a VBR MP3 cut in half.
gen tr_numbered_50_aac.mkv "${ff[@]}" -f lavfi -i "color=c=black:size=160x90:rate=50,format=gray,geq=lum='if(lt(Y\,60)\,255*mod(floor(N/pow(2\,floor(X/10)))\,2)\,60)'" \
  -f lavfi -i "$(tone 440 1.2)" -frames:v 60 -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 \
  -c:a aac -b:a 48k -f matroska {out}
half_of() { # in out
  head -c $(($(stat -c %s "$1") / 2)) "$1" > "$2"
}
tr_cut_mp3() {
  "${ff[@]}" -f lavfi -i "$(tone 440 2 44100)" -c:a libmp3lame -q:a 6 -f mp3 "$1.m"
  half_of "$1.m" "$1"
  rm -f "$1.m"
}
gen tr_cut_vbr.mp3 tr_cut_mp3 {out}
# The index of 2 s of picture and sound whose data ends 64 bytes in: it
# opens and states its duration, but no picture or sound decodes.
tr_cut_short() {
  "${ff[@]}" -f lavfi -i "$(video 320x240 25 2)" -f lavfi -i "$(tone 440 2)" -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p -c:a aac -b:a 64k -movflags faststart -f mp4 "$1.v"
  python3 - "$1.v" "$1" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
at = data.find(b'mdat')
if at < 0:
    raise SystemExit('no media data')
open(sys.argv[2], 'wb').write(data[:at + 4 + 64])
PY
  rm -f "$1.v"
}
gen tr_cut_short.mp4 tr_cut_short {out}
# Pictures that start after the sound, numbered as the transport clip is
# (bar b 10 px wide at 160 px), 25 fps for 2 s: in MP4 0.6 s in, behind an
# empty edit, with 2.6 s of AAC; and an open-GOP HEVC stream (a key frame
# every second, whose leading pictures come after it) with AAC written to
# Matroska, where the AAC's priming moves the pictures 21 ms on, and that
# copied into MP4.
tr_numbered_25() {
  echo "color=c=black:size=160x90:rate=25:duration=2,format=gray,geq=lum='if(lt(Y\,60)\,255*mod(floor(N/pow(2\,floor(X/10)))\,2)\,60)'"
}
tr_pictures_late() {
  "${ff[@]}" -f lavfi -i "$(tr_numbered_25)" -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 -f mp4 "$1.v"
  "${ff[@]}" -f lavfi -i "$(tone 440 2.6)" -c:a aac -b:a 32k -ac 1 -f mp4 "$1.a"
  "${ff[@]}" -itsoffset 0.6 -i "$1.v" -i "$1.a" -map 0 -map 1 -c copy -f mp4 "$1"
  rm -f "$1.v" "$1.a"
}
gen tr_pictures_late.mp4 tr_pictures_late {out}
gen tr_hevc_open_gop.mkv "${ff[@]}" -f lavfi -i "$(tr_numbered_25)" -f lavfi -i "$(tone 440 2)" -c:v libx265 \
  -preset ultrafast -x265-params log-level=none:open-gop=1:keyint=25:min-keyint=25:scenecut=0 -pix_fmt yuv420p \
  -crf 28 -c:a aac -b:a 32k -ac 1 -f matroska {out}
gen tr_hevc_open_gop.mp4 "${ff[@]}" -i "$out/tr_hevc_open_gop.mkv" -c copy -tag:v hvc1 -f mp4 {out}

# Stream facts the file itself states: start timecode on the FFmpeg route in
# three containers, interlaced top-field-first pictures, a 10-bit HEVC and an
# 8-bit DNxHR HQ (both codecs come in either depth), 24-bit PCM.
for c in mxf mkv mov; do
  gen tc_095950.$c "${ff[@]}" -f lavfi -i "$(video 160x120 25 0.4)" -c:v mpeg2video -q:v 8 \
    -timecode 09:59:50:00 {out}
done
gen interlaced_tff.mxf "${ff[@]}" -f lavfi -i "$(video 320x240 25 0.4)" -c:v mpeg2video -q:v 8 \
  -flags +ildct+ilme -top 1 {out}
gen interlaced_tff.mov "${ff[@]}" -f lavfi -i "$(video 320x240 25 0.4)" -c:v mpeg2video -q:v 8 \
  -flags +ildct+ilme -top 1 {out}
for c in mkv mov; do
  gen hevc_main10.$c "${ff[@]}" -f lavfi -i "$(video 160x120 25 0.2)" -c:v libx265 -preset ultrafast \
    -x265-params log-level=none -pix_fmt yuv420p10le {out}
  gen dnxhr_hq.$c "${ff[@]}" -f lavfi -i "$(video 256x144 25 0.2)" -c:v dnxhd -profile:v dnxhr_hq \
    -pix_fmt yuv422p {out}
done
for c in wav mov mkv; do
  gen pcm_s24.$c "${ff[@]}" -f lavfi -i "$(tone 440 0.2)" -c:a pcm_s24le {out}
done

# Colour: SMPTE HD colour bars stored as 8-bit 4:2:0 H.264, in MP4 (the
# platform route) and Matroska (the FFmpeg route): HD and SD pictures without
# a colour description, and with one that says otherwise than their size
# (BT.601 on HD, BT.709 on SD, BT.709 at full range on SD).
cb_bars() { # out size container colorspace range
  "${ff[@]}" -f lavfi -i "smptehdbars=size=$2:rate=25:duration=0.12" \
    -vf "setparams=colorspace=$4:color_primaries=unknown:color_trc=unknown:range=$5" \
    -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -f "$3" "$1"
}
for c in mp4:mp4 mkv:matroska; do
  gen "cb_hd_untagged.${c%%:*}" cb_bars {out} 1280x720 "${c#*:}" unknown tv
  gen "cb_sd_untagged.${c%%:*}" cb_bars {out} 720x576 "${c#*:}" unknown tv
  gen "cb_hd_tagged601.${c%%:*}" cb_bars {out} 1280x720 "${c#*:}" smpte170m tv
  gen "cb_sd_tagged709.${c%%:*}" cb_bars {out} 720x576 "${c#*:}" bt709 tv
  gen "cb_sd_full709.${c%%:*}" cb_bars {out} 720x576 "${c#*:}" bt709 pc
done

# Anamorphic PAL: 720x576 stored, pixel aspect 64:45, shown 16:9 (1024x576),
# on both routes.
gen ar_pal_wide.mp4 "${ff[@]}" -f lavfi -i "testsrc2=size=720x576:rate=25:duration=0.2" -vf setsar=64/45 \
  -c:v libx264 -preset veryfast -crf 35 -pix_fmt yuv420p -f mp4 {out}
gen ar_pal_wide.mkv "${ff[@]}" -f lavfi -i "testsrc2=size=720x576:rate=25:duration=0.2" -vf setsar=64/45 \
  -c:v libx264 -preset veryfast -crf 35 -pix_fmt yuv420p -f matroska {out}
# Waveform: stereo sound on the right channel only (the left is silent), with
# one louder negative spike, for the platform route (WAV) and the FFmpeg route
# (FLAC in Matroska).
wf_right() { # out codec container
  "${ff[@]}" -f lavfi -i "aevalsrc=0|if(eq(n\,4000)\,-0.9\,0.5*sin(2*PI*440*t)):s=48000:d=0.3" -c:a "$2" -f "$3" "$1"
}
gen wf_right_only.wav wf_right {out} pcm_s16le wav
gen wf_right_only.mkv wf_right {out} flac matroska

# Readers of an MP4 take what the asset's load found analysing the streams:
# B-frames, sound before the pictures and a container start of 0.476 s (an
# offset written as edits); the same fragmented, whose header states no start.
rs_offset() { # out extra...
  local o=$1; shift
  "${ff[@]}" -f lavfi -i "testsrc2=size=64x48:rate=25:duration=1.2" -f lavfi -i "$(tone 440 1.2 44100)" \
    -c:v libx264 -preset veryfast -bf 3 -g 12 -pix_fmt yuv420p -c:a aac -b:a 32k -output_ts_offset 0.5 "$@" -f mp4 "$o"
}
gen rs_late_start_b.mp4 rs_offset {out}
gen rs_fragmented.mp4 rs_offset {out} -movflags frag_keyframe+empty_moov

# Quitting the player while it loads, plays, steps and scrubs a 4K file:
# 3840x2160 H.264 at 25 fps with the encoder's default 250-frame GOP and
# B-frames, stereo AAC, 8 s; the same streams in Matroska for the FFmpeg route.
gen quit_uhd_h264_aac.mp4 "${ff[@]}" -f lavfi -i "$(video 3840x2160 25 8)" -f lavfi -i "$(tone 440 8)" \
  -c:v libx264 -preset superfast -pix_fmt yuv420p -c:a aac -b:a 96k -shortest -f mp4 {out}
gen quit_uhd_h264_aac.mkv "${ff[@]}" -i "$out/quit_uhd_h264_aac.mp4" -c copy -f matroska {out}


# The player end to end: 160x90 pictures numbered as the transport clip is
# (bar b 10 px wide), 25 fps with the encoder's default GOP and B-frames, and
# a steady stereo 440 Hz tone at -18 dBFS in AAC, so +10 dB still fits below
# full scale. 3 s to loop (MP4, and the same streams in Matroska), 16 s for
# seeks 10 s ahead and for the volume.
e2e_numbered() { # out seconds
  "${ff[@]}" -f lavfi -i "color=c=black:size=160x90:rate=25:duration=$2,format=gray,geq=lum='if(lt(Y\,60)\,255*mod(floor(N/pow(2\,floor(X/10)))\,2)\,60)'" \
    -f lavfi -i "$(tone 440 "$2")" -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 \
    -c:a aac -b:a 96k -shortest -f mp4 "$1"
}
gen e2e_numbered_3s.mp4 e2e_numbered {out} 3
gen e2e_numbered_3s.mkv "${ff[@]}" -i "$out/e2e_numbered_3s.mp4" -c copy -f matroska {out}
gen e2e_numbered_16s.mp4 e2e_numbered {out} 16
# The same streams on the FFmpeg route: Matroska, and H.264 copied into MPEG-TS.
gen e2e_numbered_16s.mkv "${ff[@]}" -i "$out/e2e_numbered_16s.mp4" -c copy -f matroska {out}
gen e2e_numbered_16s.ts "${ff[@]}" -i "$out/e2e_numbered_16s.mp4" -c copy -f mpegts {out}
# A file cut short while it plays: 4 s of numbered pictures over noise that
# changes every picture, so that the pictures, not the sound or what a reader
# has read ahead, take up most of the file (half the file ends near 2 s), with
# sound; and its stream copy in Matroska (the FFmpeg route). About 270 KB.
gen cut_numbered_4s.mp4 "${ff[@]}" -f lavfi -i "color=c=black:size=160x90:rate=25:duration=4,format=gray,geq=lum='if(lt(Y\,60)\,255*mod(floor(N/pow(2\,floor(X/10)))\,2)\,255*abs(mod(sin(X*12.9898+Y*78.233+N*37.719)*43758.5453\,1)))'" \
  -f lavfi -i "$(tone 440 4)" -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 \
  -c:a aac -b:a 96k -shortest -f mp4 {out}
gen cut_numbered_4s.mkv "${ff[@]}" -i "$out/cut_numbered_4s.mp4" -c copy -f matroska {out}
# The same MP4 with its index first: cut, it can still be read from its start.
gen cut_numbered_4s_front.mp4 "${ff[@]}" -i "$out/cut_numbered_4s.mp4" -c copy -movflags faststart -f mp4 {out}
# Loops of tracks that end apart: the same pictures, and sound that is a
# 0.1 s 1 kHz beep at its start (its second 0) and silence after. The sound
# ends 2 s before the pictures, or the pictures 2 s before the sound; each in
# MP4 and, for the FFmpeg route, the same streams in Matroska.
e2e_apart() { # out picture-seconds sound-seconds
  "${ff[@]}" -f lavfi -i "color=c=black:size=160x90:rate=25:duration=$2,format=gray,geq=lum='if(lt(Y\,60)\,255*mod(floor(N/pow(2\,floor(X/10)))\,2)\,60)'" \
    -f lavfi -i "aevalsrc='if(lt(t\,0.1)\,0.5*sin(2*PI*1000*t)\,0)':s=48000:d=$3" -ac 2 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 -c:a aac -b:a 96k -f mp4 "$1"
}
gen e2e_sound_short.mp4 e2e_apart {out} 3 1
gen e2e_sound_short.mkv "${ff[@]}" -i "$out/e2e_sound_short.mp4" -c copy -f matroska {out}
gen e2e_picture_short.mp4 e2e_apart {out} 1 3
gen e2e_picture_short.mkv "${ff[@]}" -i "$out/e2e_picture_short.mp4" -c copy -f matroska {out}
# Tracks that end apart, played through to their end: pictures numbered as
# the end-to-end clips are, and sound that clicks half a second into every
# second (a 5 ms 2 kHz burst), in MOV with the sound as ALAC, and the same
# pictures with the sound as FLAC in Matroska (the FFmpeg route). The
# pictures end 3 s before the sound (2 s and 5 s), or the sound 1.2 s before
# the pictures (3 s and 1.8 s).
e2e_clicks() { # out picture-seconds sound-seconds
  "${ff[@]}" -f lavfi -i "color=c=black:size=160x90:rate=25:duration=$2,format=gray,geq=lum='if(lt(Y\,60)\,255*mod(floor(N/pow(2\,floor(X/10)))\,2)\,60)'" \
    -f lavfi -i "aevalsrc='if(between(mod(t\,1)\,0.5\,0.505)\,0.8*sin(2*PI*2000*t)\,0)':s=48000:d=$3" -ac 2 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 -c:a alac -f mov "$1"
}
gen e2e_clicks_picture_short.mov e2e_clicks {out} 2 5
gen e2e_clicks_picture_short.mkv "${ff[@]}" -i "$out/e2e_clicks_picture_short.mov" -c:v copy -c:a flac -f matroska {out}
gen e2e_clicks_sound_short.mov e2e_clicks {out} 3 1.8
gen e2e_clicks_sound_short.mkv "${ff[@]}" -i "$out/e2e_clicks_sound_short.mov" -c:v copy -c:a flac -f matroska {out}

# Position between pictures far apart, both with sound and numbered as the
# scrubbing clips are (bar b 10 px wide at 160 px): 25 fps for 2 s, no picture
# for 10 s, then 25 fps to 14 s (a screen recording's still stretch), in
# Matroska and the same streams copied into MP4; and one picture every 15 s
# for 60 s, picture n at 15 n s, its sound at 48 kHz (a picture lies some 700
# sound packets away from the next).
pos_numbered() { # rate seconds
  echo "color=c=black:size=160x90:rate=$1:duration=$2,format=gray,geq=lum='if(lt(Y\,60)\,255*mod(floor(N/pow(2\,floor(X/10)))\,2)\,60)'"
}
gen pos_gap.mkv "${ff[@]}" -f lavfi -i "$(pos_numbered 25 14)" -f lavfi -i "$(tone 440 14)" \
  -vf "select='lt(t\,2)+gt(t\,12)'" -fps_mode vfr -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 \
  -c:a aac -b:a 32k -ac 1 -f matroska {out}
gen pos_gap.mp4 "${ff[@]}" -i "$out/pos_gap.mkv" -c copy -f mp4 {out}
gen pos_every15s.mp4 "${ff[@]}" -f lavfi -i "$(pos_numbered 1/15 60)" -f lavfi -i "$(tone 440 60)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 -c:a aac -b:a 32k -ac 1 -shortest -f mp4 {out}
gen pos_every15s.mkv "${ff[@]}" -i "$out/pos_every15s.mp4" -c copy -f matroska {out}
# A timelapse without sound: one picture every 2 s for 10 s, picture n at 2 n s.
gen pos_every2s_silent.mp4 "${ff[@]}" -f lavfi -i "$(pos_numbered 1/2 10)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 -f mp4 {out}
gen pos_every2s_silent.mkv "${ff[@]}" -i "$out/pos_every2s_silent.mp4" -c copy -f matroska {out}
# A slideshow with sound: pictures 3 to 5 s apart, numbered by their tenth of
# a second (0, 30, 72 and 110: at 0, 3.0, 7.2 and 11.0 s), 12 s of AAC, in
# MP4 and the same streams copied into Matroska (no B-frames, whose reorder
# delay would make the MP4 track's sample durations those of 10 fps).
gen pos_slideshow_aac.mp4 "${ff[@]}" -f lavfi -i "$(pos_numbered 10 12)" -f lavfi -i "$(tone 440 12)" \
  -vf "select='eq(n\,0)+eq(n\,30)+eq(n\,72)+eq(n\,110)'" -fps_mode vfr -c:v libx264 -preset veryfast -bf 0 \
  -pix_fmt yuv420p -crf 24 -c:a aac -b:a 32k -ac 1 -f mp4 {out}
gen pos_slideshow_aac.mkv "${ff[@]}" -i "$out/pos_slideshow_aac.mp4" -c copy -f matroska {out}
# The same slideshow with B-frames: the track's samples step by their decode
# times, whose sum (10.3 s) ends before the last picture (11.0 s); its edit
# list presents it for 11.1 s.
gen pos_slideshow_bframes.mp4 "${ff[@]}" -f lavfi -i "$(pos_numbered 10 12)" -f lavfi -i "$(tone 440 12)" \
  -vf "select='eq(n\,0)+eq(n\,30)+eq(n\,72)+eq(n\,110)'" -fps_mode vfr -c:v libx264 -preset veryfast -bf 3 \
  -pix_fmt yuv420p -crf 24 -c:a aac -b:a 32k -ac 1 -f mp4 {out}
# Pictures numbered as these at 25 fps for 3 s, with 4 s of sound: the file
# ends a second after its last picture (75 pictures, the last at 2.96 s), in
# MP4 and copied into Matroska.
gen pos_sound_past_video.mp4 "${ff[@]}" -f lavfi -i "$(pos_numbered 25 3)" -f lavfi -i "$(tone 440 4)" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 -c:a aac -b:a 32k -ac 1 -f mp4 {out}
gen pos_sound_past_video.mkv "${ff[@]}" -i "$out/pos_sound_past_video.mp4" -c copy -f matroska {out}
# Pictures numbered as these at 25 fps for 12 s with the encoder's default
# GOP (key frames at 0 and 10 s) and B-frames, and AAC, in Matroska written
# through a pipe (no index and no duration), and its copy written to a file
# (indexed).
pos_piped() {
  "${ff[@]}" -f lavfi -i "$(pos_numbered 25 12)" -f lavfi -i "$(tone 440 12)" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 -c:a aac -b:a 32k -ac 1 -f matroska pipe:1 > "$1"
}
gen pos_piped.mkv pos_piped {out}
gen pos_piped_indexed.mkv "${ff[@]}" -i "$out/pos_piped.mkv" -c copy -f matroska {out}
# A 4 s loop of pictures numbered as these, at 25 fps, with Opus sound in
# Matroska: the sound starts 7 ms before the first picture (the codec's delay).
gen e2e_numbered_4s_opus.mkv "${ff[@]}" -f lavfi -i "$(pos_numbered 25 4)" -f lavfi -i "$(tone 440 4)" -ac 2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 -c:a libopus -b:a 64k -shortest -f matroska {out}

# Timecode of variable-rate video, numbered as the scrubbing clips are, with
# sound. A screen recording: pictures only where the screen changes, at 25 fps
# there (pictures 0-50, 125-150, 250-275 and 325-349 of 14 s, each at n/25 s).
# A phone's 30 fps: picture n timed a few milliseconds off n/30 s, in a
# 90 kHz timescale, 8 s. Each in MP4 and copied into Matroska, the sound as
# Vorbis there (copied AAC would move the pictures by its priming, 0.69 of a
# frame at 30 fps; Vorbis moves them by 3 ms).
tc_numbered() { # rate
  echo "color=c=black:size=320x180:rate=$1,format=gray,geq=lum='if(lt(Y\,120)\,255*mod(floor(N/pow(2\,floor(X/20)))\,2)\,60)'"
}
gen tc_screen.mp4 "${ff[@]}" -f lavfi -i "$(tc_numbered 25)" -f lavfi -i "$(tone 440 14)" \
  -vf "select='lte(n\,50)+between(n\,125\,150)+between(n\,250\,275)+gte(n\,325)'" -fps_mode passthrough \
  -frames:v 128 -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 -c:a aac -b:a 32k -ac 1 -f mp4 {out}
gen tc_screen.mkv "${ff[@]}" -i "$out/tc_screen.mp4" -c:v copy -c:a libvorbis -q:a 0 -f matroska {out}
gen tc_jitter.mp4 "${ff[@]}" -f lavfi -i "$(tc_numbered 30)" -f lavfi -i "$(tone 440 8)" \
  -vf "settb=1/90000,setpts='(N/30+0.003*sin(N*2.3)+0.002*cos(N*0.7))/TB'" -fps_mode passthrough \
  -enc_time_base 1/90000 -video_track_timescale 90000 -frames:v 240 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -crf 24 -c:a aac -b:a 32k -ac 1 -f mp4 {out}
gen tc_jitter.mkv "${ff[@]}" -i "$out/tc_jitter.mp4" -c:v copy -c:a libvorbis -q:a 0 -f matroska {out}
# A phone's 60 fps: picture n up to 4.5 ms (more than a quarter of a frame)
# off n/60 s, in a 90 kHz timescale, 4 s; and its Matroska copy.
gen tc_jitter60.mp4 "${ff[@]}" -f lavfi -i "$(tc_numbered 60)" -f lavfi -i "$(tone 440 4)" \
  -vf "settb=1/90000,setpts='(N/60+0.0035*sin(N*2.3)+0.001*cos(N*0.7))/TB'" -fps_mode passthrough \
  -enc_time_base 1/90000 -video_track_timescale 90000 -frames:v 240 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -crf 24 -c:a aac -b:a 32k -ac 1 -f mp4 {out}
gen tc_jitter60.mkv "${ff[@]}" -i "$out/tc_jitter60.mp4" -c:v copy -c:a libvorbis -q:a 0 -f matroska {out}
# A screen recorder's Matroska: 160x90 pictures numbered as the end-to-end
# clips are, 30 fps where the screen changes (pictures 0-40, 100-130,
# 200-215 and 260-299 of 10 s, each at n/30 s kept to the millisecond), and
# its stream copy into MP4, which keeps those millisecond times in a 1/16000 s
# timescale.
tc_small_numbered() { # rate
  echo "color=c=black:size=160x90:rate=$1,format=gray,geq=lum='if(lt(Y\,60)\,255*mod(floor(N/pow(2\,floor(X/10)))\,2)\,60)'"
}
gen tc_screen30.mkv "${ff[@]}" -f lavfi -i "$(tc_small_numbered 30)" \
  -vf "select='lte(n\,40)+between(n\,100\,130)+between(n\,200\,215)+between(n\,260\,299)'" -fps_mode passthrough \
  -frames:v 128 -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 -f matroska {out}
gen tc_screen30.mp4 "${ff[@]}" -i "$out/tc_screen30.mkv" -c copy -f mp4 {out}
# 120 fps numbered the same way, 300 pictures in Matroska, whose millisecond
# times put every third picture (n = 2 mod 3) a third of a millisecond after
# n/120 s; and its stream copy into MP4.
gen tc_120.mkv "${ff[@]}" -f lavfi -i "$(tc_small_numbered 120)" -frames:v 300 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -crf 24 -f matroska {out}
gen tc_120.mp4 "${ff[@]}" -i "$out/tc_120.mkv" -c copy -f mp4 {out}
# Constant 25 fps pictures that a copy's sound places late as a whole: into
# Matroska the AAC's priming moves them on by 23 ms (0.575 of a frame) and
# Opus's by 14 ms; the MP4 copy of the Matroska one keeps them 23 ms late.
gen tc_primed.mp4 "${ff[@]}" -f lavfi -i "$(tc_numbered 25)" -f lavfi -i "$(tone 440 4)" -frames:v 100 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 24 -c:a aac -b:a 32k -ac 1 -f mp4 {out}
gen tc_primed_aac.mkv "${ff[@]}" -i "$out/tc_primed.mp4" -c copy -f matroska {out}
gen tc_primed_opus.mkv "${ff[@]}" -i "$out/tc_primed.mp4" -c:v copy -c:a libopus -b:a 32k -f matroska {out}
gen tc_late.mp4 "${ff[@]}" -i "$out/tc_primed_aac.mkv" -c copy -f mp4 {out}

# Files cut with a stream copy from inside a group of pictures, as a user cuts
# a clip: the MP4 keeps the group from its key frame and an edit list that
# presents it from the cut on, for a little longer (7.7 ms at 29.97 fps,
# 3.7 ms at 59.94) than its last picture's own duration. Pictures numbered as
# the end-to-end clips are (bar b 10 px wide at 160 px), with AAC: 29.97 fps,
# a group of 30 with 3 B-frames, cut 7.3 s in (99 pictures, 3.3 s); its
# Matroska copy for the FFmpeg route; and 59.94 fps with B-frames referring
# to B-frames, a group of 60, cut 3.3 s in (198 pictures). A camera's
# QuickTime file (23.976 fps, a group of 24 with B-frames, PCM) cut 1.3 s in:
# its edit list runs 35 ms past its last picture's end (64 pictures, the last
# numbered 95); and its Matroska copy.
end_cut() { # out rate seconds group b-frames cut [format audio-args...]
  local format=${7:-mp4} audio=("${@:8}")
  [ ${#audio[@]} -gt 0 ] || audio=(-c:a aac -b:a 32k)
  "${ff[@]}" -f lavfi -i "color=c=black:size=160x90:rate=$2:duration=$3,format=gray,geq=lum='if(lt(Y\,60)\,255*mod(floor(N/pow(2\,floor(X/10)))\,2)\,60)'" \
    -f lavfi -i "$(tone 440 "$3")" -c:v libx264 -preset veryfast -g "$4" -keyint_min "$4" -sc_threshold 0 \
    -x264-params "bframes=$5:b-pyramid=normal" -pix_fmt yuv420p -crf 24 "${audio[@]}" -ac 1 -f "$format" "$1.src"
  "${ff[@]}" -ss "$6" -i "$1.src" -map 0 -c copy -f "$format" "$1"
  rm -f "$1.src"
}
gen end_cut_2997.mp4 end_cut {out} 30000/1001 10.6 30 3 7.3
gen end_cut_2997.mkv "${ff[@]}" -i "$out/end_cut_2997.mp4" -c copy -f matroska {out}
gen end_cut_5994.mp4 end_cut {out} 60000/1001 6.6 60 3 3.3
gen end_cut_2398.mov end_cut {out} 24000/1001 4 24 2 1.3 mov -c:a pcm_s16le -ar 8000
gen end_cut_2398.mkv "${ff[@]}" -i "$out/end_cut_2398.mov" -c copy -f matroska {out}

# A camera's 1080p QuickTime file in little: the numbered bars of the
# scrubbing clips at 1920x1080, 23.976 fps in groups of 24 with B-frames, and
# PCM sound, 2 s (48 pictures); its first picture takes a while to decode.
gen restart_hd_numbered_pcm.mov "${ff[@]}" -f lavfi -i "color=c=black:size=320x180:rate=24000/1001,format=gray,geq=lum='if(lt(Y\,120)\,255*mod(floor(N/pow(2\,floor(X/20)))\,2)\,60)',scale=1920:1080:flags=neighbor" \
  -f lavfi -i "$(tone 440 2 8000)" -frames:v 48 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 24 -keyint_min 24 \
  -sc_threshold 0 -x264-params bframes=2 -crf 28 -c:a pcm_s16le -ac 1 -f mov {out}

echo "$hash" > "$stamp"
