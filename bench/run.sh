#!/usr/bin/env bash
# Builds a Release tree, runs the benchmark programs and prints one table of
# figures, each beside its reference measured in the same run, with the
# machine it ran on. Run by hand (not part of CI); needs only what
# scripts/install-deps.sh installs. Takes about ten minutes.
#
#   bench/run.sh [build-dir]     (default: build/bench)
#
# BENCH_ONLY=16s runs only the 16s block, BENCH_ONLY=16b only the 16b block,
# BENCH_ONLY=16c only the 16c block, BENCH_ONLY=16s,16b both (any of the
# blocks that run alone), and prints only their rows. 16s runs its players on the cores of
# BENCH_SLOW_CORES (default 0,1; one core: the first of them), and, when
# BENCH_PROBE_CORES is set, the display and the screen-reading probe on
# those (keep them apart from the players' cores).
#
# Runs niced: the machine may be shared, and both sides of every ratio see the
# same priority and load. The raw outputs stay in <build-dir>/bench-run/.
set -euo pipefail

if [ "$(nice)" -lt 10 ]; then
  exec nice -n 10 "$0" "$@"
fi

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$src/build/bench}")
out=$build/bench-run
mkdir -p "$out"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$src")}
jobs=${BENCH_JOBS:-3}

xvfb=(xvfb-run -a -s "-screen 0 1280x800x24")
step() { printf '\n== %s (%s)\n' "$1" "$(date -u +%T)" >&2; }

step "machine"
{
  echo "cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)"
  echo "cores=$(lscpu -p=core,socket | grep -v '^#' | sort -u | wc -l)"
  echo "threads=$(lscpu -p=cpu | grep -vc '^#')"
  echo "nproc=$(nproc)"
  echo "load_before=$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "started=$(date -u '+%F %T UTC')"
} > "$out/machine.txt"
cat "$out/machine.txt" >&2

font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
lumivex_bin=$build/Lumivex/lumivex
# Every block up to 16s is left out when only 16s is asked for.
if [ -z "${BENCH_ONLY:-}" ]; then
step "build (Release)"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON > "$out/configure.log"
cmake --build "$build" -j"$jobs" --target qvr_ffmpeg_core_bench LumivexFeature_scrub_bench \
  LumivexFeature_scrubengine_bench QVRAudioMeter_bench QVRMediaHolderAnalysis_bench \
  lumivex_video_playback_demo lumivex_first_picture_bench lumivex_av_drift_bench \
  lumivex_scrub_step_bench > "$out/build.log"
# Route block (12r): the transport bench.
cmake --build "$build" -j"$jobs" --target lumivex_transport_bench >> "$out/build.log"

step "clips"
"$src/tests/support/make-test-media.sh" "$build/test-media" > "$out/test-media.log"
bash "$src/bench/qvr-ffmpeg-core/make-bench-clip.sh" "$build/bench/qvr-ffmpeg-core/clip_1080p_h264.mkv"
# 1080p30 H.264 with the encoder's default GOP (250) and B-frames, long
# enough for 30 s of playback.
play=$out/play_1080p30.mp4
if [ ! -s "$play" ]; then
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=33" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -f mp4 "$play.part"
  mv -f "$play.part" "$play"
fi

# 640x360 at 30 fps with a tone, 65 s, for the picture-to-sound drift: MP4
# (platform route) and Matroska (FFmpeg route).
for ext in mp4 mkv; do
  drift=$out/drift_360p30.$ext
  if [ ! -s "$drift" ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=640x360:rate=30:duration=65" \
      -f lavfi -i "sine=f=440:d=65:r=48000" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 96k \
      -ac 2 "$drift.part.$ext"
    mv -f "$drift.part.$ext" "$drift"
  fi
done

b=$build/bench
step "native core: decode, seek, frame steps"
"$b/qvr-ffmpeg-core/qvr_ffmpeg_core_bench" \
  --benchmark_filter='BM_CoreDecodeToBgra|BM_FfmpegCliDecodeToBgra|BM_SeekPreciseVsFfmpegCli|BM_FrameStepsBackAndForward/0|BM_FfmpegCliStepTargets' \
  > "$out/core.txt"

step "scrub path: backward steps, random scrub"
"$b/LumivexFeature/LumivexFeature_scrub_bench" --keep-media "$out/scrub-media" --benchmark_filter='1080p' \
  --benchmark_out="$out/scrub.json" --benchmark_out_format=json > "$out/scrub.txt"

step "scrub engine: drag, back step across a keyframe"
"$b/ScrubEngine/LumivexFeature_scrubengine_bench" --keep-media "$out/scrub-media" \
  --benchmark_out="$out/drag.json" --benchmark_out_format=json > "$out/drag.txt"

step "meters"
"$b/QVRAudioMeter/QVRAudioMeter_bench" > "$out/meter.txt"

step "waveform analysis"
"$b/QVRMediaHolder/QVRMediaHolderAnalysis_bench" > "$out/analysis.txt"

step "open to first picture"
"${xvfb[@]}" "$b/FirstPicture/lumivex_first_picture_bench" "$play" 7 > "$out/first-picture.txt"

step "30 s of 1080p30 playback on cores 0,1"
"${xvfb[@]}" /usr/bin/time -v -o "$out/play.time" taskset -c 0,1 \
  "$b/VideoPlayback/lumivex_video_playback_demo" "$play" 30 > "$out/play.txt"
# References: ffmpeg decoding the same 30 s on the same two cores (its speed
# against real time, and its peak memory).
/usr/bin/time -v -o "$out/ffmpeg-play.time" taskset -c 0,1 \
  ffmpeg -hide_banner -loglevel error -nostdin -i "$play" -t 30 -f null - 2> "$out/ffmpeg-play.txt"

step "picture-to-sound drift over 60 s, SDL disk driver"
# The disk driver writes the sound at its own pace, a little off real time:
# the reference is that pace against the steady clock, measured in the same run.
for route in mp4 mkv; do
  flag=()
  [ "$route" = mkv ] && flag=(--ffmpeg)
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "$b/AVSync/lumivex_av_drift_bench" \
    "$out/drift_360p30.$route" 60 "${flag[@]}" > "$out/drift-$route.txt" 2> "$out/drift-$route.log" || true
done

# 11s. Frame steps on screen (platform route) at 1080p and 4K: 25 fps H.264
# with the encoder's default GOP (250) and B-frames, 20 s; and the peak memory
# of playing 10 s, stepping back 40 times and seeking 6 times, beside the
# ffmpeg tool decoding the same 10 s.
step "frame steps and their memory, 1080p and 4K"
# The key frame the walks start from: the encoder's default GOP is 250
# pictures, but a scene cut may start one earlier (at 4K, 9.68 s).
keyframe_after5() {
  ffprobe -v error -select_streams v:0 -skip_frame nokey -show_entries frame=pts_time -of csv=p=0 "$1" |
    awk -F, '$1 >= 5 { print $1 + 0; exit }' || true
}
for res in 1080 2160; do
  clip=$out/step_${res}p25.mp4
  if [ ! -s "$clip" ]; then
    width=$((res * 16 / 9))
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=${width}x${res}:rate=25:duration=20" \
      -c:v libx264 -preset veryfast -pix_fmt yuv420p -f mp4 "$clip.part"
    mv -f "$clip.part" "$clip"
  fi
  kf=$(keyframe_after5 "$clip")
  "${xvfb[@]}" "$b/ScrubEngine/lumivex_scrub_step_bench" steps "$clip" "${kf:-10}" 25 > "$out/steps-$res.txt" \
    2> "$out/steps-$res.log" || true
  "${xvfb[@]}" /usr/bin/time -v -o "$out/steps-memory-$res.time" "$b/ScrubEngine/lumivex_scrub_step_bench" memory \
    "$clip" > "$out/steps-memory-$res.txt" 2> "$out/steps-memory-$res.log" || true
  /usr/bin/time -v -o "$out/ffmpeg-memory-$res.time" ffmpeg -hide_banner -loglevel error -nostdin -i "$clip" -t 10 \
    -f null - 2> /dev/null || true
done
# --- Retraced and held steps (block "11b"): a walk back over the frames a
# walk forward just passed, a walk forward over the frames a walk back just
# passed (beside a fresh walk forward), and "," held inside a GOP, on screen, both routes
# (MP4: platform route; the same stream in Matroska: FFmpeg route), 1080p and
# 4K, on the clips of 11s.
step "11b: retraced back steps and a held step key, 1080p and 4K"
for res in 1080 2160; do
  clip=$out/step_${res}p25.mp4
  [ -s "${clip%.mp4}.mkv" ] || ffmpeg -hide_banner -loglevel error -nostdin -y -i "$clip" -c copy "${clip%.mp4}.mkv"
  kf=$(keyframe_after5 "$clip")
  for route in mp4 mkv; do
    "${xvfb[@]}" "$b/ScrubEngine/lumivex_scrub_step_bench" retrace "${clip%.mp4}.$route" "${kf:-10}" 25 \
      > "$out/retrace-$res-$route.txt" 2> "$out/retrace-$res-$route.log" || true
    "${xvfb[@]}" "$b/ScrubEngine/lumivex_scrub_step_bench" held "${clip%.mp4}.$route" "${kf:-10}" 25 \
      > "$out/held-$res-$route.txt" 2> "$out/held-$res-$route.log" || true
    "${xvfb[@]}" "$b/ScrubEngine/lumivex_scrub_step_bench" turn "${clip%.mp4}.$route" "${kf:-10}" 25 \
      > "$out/turn-$res-$route.txt" 2> "$out/turn-$res-$route.log" || true
  done
done
# --- end of block 11b
# 15b. The first step back after a pause, on screen, both routes (MP4:
# platform route; the same stream in Matroska: FFmpeg route, the reference),
# at 1080p on the clip of 11s: paused about 4 and about 200 pictures after
# a keyframe, "," pressed 0 to 3 s later, 8 rounds each, each on a cold engine.
step "15b: the first step back after a pause, 1080p"
clip=$out/step_1080p25.mp4
kf=$(keyframe_after5 "$clip")
for route in mp4 mkv; do
  "${xvfb[@]}" "$b/ScrubEngine/lumivex_scrub_step_bench" pauseback "${clip%.mp4}.$route" "${kf:-10}" 25 \
    > "$out/pauseback-1080-$route.txt" 2> "$out/pauseback-1080-$route.log" || true
done
# 15f. Forward steps at a hand's pace, as the window makes them (played up to
# a point deep in a GOP and paused there, the first press 0.3 s after the
# pause, each next one 0.7 s after the picture before, the window's clean-up
# of the step machinery between them): 1080p H.264 with the encoder's default GOP
# (250) and B-frames, 20 s, a phone's slow motion (60 fps with every second
# picture dropped in alternate 2 s stretches, in a 1/600 s time scale) beside
# a constant 30 fps file of the same size; each as MP4 (platform route) and
# the same stream in Matroska (FFmpeg route).
step "15f: forward steps at a hand's pace, variable beside constant rate, 1080p"
for kind in vfr cfr; do
  clip=$out/paced_${kind}_1080p.mp4
  if [ ! -s "$clip" ]; then
    if [ "$kind" = vfr ]; then
      ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=60:duration=20" \
        -vf "select='lt(mod(t\,4)\,2)+not(mod(n\,2))'" -fps_mode vfr -c:v libx264 -preset veryfast -pix_fmt yuv420p \
        -video_track_timescale 600 -f mp4 "$clip.part"
    else
      ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=20" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -video_track_timescale 600 -f mp4 "$clip.part"
    fi
    mv -f "$clip.part" "$clip"
  fi
  [ -s "${clip%.mp4}.mkv" ] || ffmpeg -hide_banner -loglevel error -nostdin -y -i "$clip" -c copy "${clip%.mp4}.mkv"
  kf=$(keyframe_after5 "$clip")
  start=$(awk -v k="${kf:-5}" 'BEGIN { print k + 2.5 }')
  for route in mp4 mkv; do
    "${xvfb[@]}" "$b/ScrubEngine/lumivex_scrub_step_bench" paced "${clip%.mp4}.$route" "$start" \
      > "$out/paced-$kind-$route.txt" 2> "$out/paced-$kind-$route.log" || true
  done
done
# 12r. Seek bar clicks and drags through a real window, both routes, 1080p
# and 2160p; and the sound-to-picture gap after a seek while playing.
step "seek bar: main thread per event; seek while playing"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null LUMIVEX_LOG=warn NATIVE_CORE_LOG=warn \
  "$b/Transport/lumivex_transport_bench" "$out/transport-media" > "$out/transport.txt" 2> "$out/transport.log" || true
# 13p: playback cost, space to picture and process start to first picture,
# each beside mpv on the same file and display with mpv's window at the size
# of Lumivex's picture (both sizes are read off the screen and stated in the
# rows), measured from outside both processes
# (bench/PlaybackCost/playback_probe.py). mpv is a reference only, with its
# default output and with --vo=x11.
step "13p: playback beside mpv at the same picture size (clips, 1920x1080 Xvfb)"
clip13p() {  # name size rate seconds codec-args...
  local f=$out/13pf_$1 size=$2 rate=$3 secs=$4
  shift 4
  [ -s "$f" ] && return 0
  # A magenta frame on the picture's edges tells its size on screen.
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$secs,drawtext=fontfile=$font:text='%{frame_num}':fontsize=96:x=40:y=40:fontcolor=white:box=1:boxcolor=black,drawbox=x=0:y=0:w=iw:h=ih:color=0xFF00FF:t=16" \
    -f lavfi -i "sine=f=440:d=$secs:r=48000" "$@" -shortest "$f.part.${f##*.}"
  mv -f "$f.part.${f##*.}" "$f"
}
# H.264 with the encoder's default GOP (250) and B-frames; ProRes 422 HQ.
clip13p 1080p25.mp4 1920x1080 25 30 -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k
clip13p 2160p25.mp4 3840x2160 25 30 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k
clip13p prores422hq.mov 1920x1080 25 30 -c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le -c:a pcm_s16le
# The same H.264 in Matroska: the FFmpeg route.
for r in 1080p25 2160p25; do
  [ -s "$out/13pf_$r.mkv" ] || ffmpeg -hide_banner -loglevel error -nostdin -y -i "$out/13pf_$r.mp4" -c copy "$out/13pf_$r.mkv"
done
cmake --build "$build" -j"$jobs" --target lumivex >> "$out/build.log"
probe13p() {  # output what args...
  local o=$1
  shift
  xvfb-run -a -s "-screen 0 1920x1080x24" python3 "$src/bench/PlaybackCost/playback_probe.py" "$1" "$lumivex_bin" \
    "${@:2}" > "$out/$o" 2> "$out/$o.log" || echo "failed: $o (see $out/$o.log)" >&2
}
# Two rounds each, the players interleaved.
probe13p 13p-cpu-1080.txt cpu "$out/13pf_1080p25.mp4" 12 --rounds 2
probe13p 13p-cpu-2160.txt cpu "$out/13pf_2160p25.mp4" 12 --rounds 2
probe13p 13p-cpu-prores.txt cpu "$out/13pf_prores422hq.mov" 12 --rounds 2
probe13p 13p-2core-2160.txt cpu "$out/13pf_2160p25.mp4" 12 --cpus 0,1 --rounds 1
probe13p 13p-cpu-1080-mkv.txt cpu "$out/13pf_1080p25.mkv" 12 --rounds 2
probe13p 13p-cpu-2160-mkv.txt cpu "$out/13pf_2160p25.mkv" 12 --rounds 2
probe13p 13p-2core-2160-mkv.txt cpu "$out/13pf_2160p25.mkv" 12 --cpus 0,1 --rounds 1
probe13p 13p-space-1080.txt space "$out/13pf_1080p25.mp4" 5
probe13p 13p-first-1080.txt first "$out/13pf_1080p25.mp4" 5
probe13p 13p-first-2160.txt first "$out/13pf_2160p25.mp4" 5

fi  # the blocks up to 16s

# 16s: a machine slower than the file, on one and two cores (taskset): new
# pictures shown per second of play, and Space pressed straight after a
# step "." to the first new picture (with the new pictures of the 2 s
# after it), beside mpv --vo=x11 on the same cores, the players alternating
# in one run. LUMIVEX_OLD (Lumivex/lumivex of a build tree of an older commit,
# or several such, comma-separated, oldest first) is run alternately with this
# one, for old against new. Pictures are counted
# on screen for every player alike, by a number each clip carries at its
# top right (the player's time read-out lies over the top left).
wants() { [ -z "${BENCH_ONLY:-}" ] || [[ ",$BENCH_ONLY," == *",$1,"* ]]; }
clip16s() {  # name size rate seconds grain codec-args...
  local f=$out/16s_$1 size=$2 rate=$3 secs=$4 grain=$5
  shift 5
  [ -s "$f" ] && return 0
  local number="fontfile=$font:text='%{frame_num}':fontsize=96:y=40:fontcolor=white:box=1:boxcolor=black"
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$secs$grain,drawtext=$number:x=40,drawtext=$number:x=w-tw-40,drawbox=x=0:y=0:w=iw:h=ih:color=0xFF00FF:t=16" \
    -f lavfi -i "sine=f=440:d=$secs:r=48000" "$@" -shortest "$f.part.${f##*.}"
  mv -f "$f.part.${f##*.}" "$f"
}
players=$lumivex_bin
[ -n "${LUMIVEX_OLD:-}" ] && players=$LUMIVEX_OLD,$lumivex_bin
probe_pin=()
[ -n "${BENCH_PROBE_CORES:-}" ] && probe_pin=(taskset -c "$BENCH_PROBE_CORES")
probe16s() {  # output what file args...
  local o=$1
  shift
  "${probe_pin[@]}" xvfb-run -a -s "-screen 0 1920x1080x24" python3 "$src/bench/PlaybackCost/playback_probe.py" "$1" \
    "$players" "${@:2}" > "$out/$o" 2> "$out/$o.log" || echo "failed: $o (see $out/$o.log)" >&2
}
if wants 16s; then
step "16s: a machine slower than the file, 1 and 2 cores, beside mpv"
# 4K HEVC 10-bit with a GOP of 50 and film grain (temporal noise; about
# 68 Mb/s): this machine's ffmpeg decodes it at 0.38x real time on one core
# and 0.72x on two. Without the grain the same stream decodes faster than
# real time on one core and shows nothing of a slow machine.
clip16s hevc10_2160p25.mp4 3840x2160 25 14 ",noise=alls=20:allf=t" -c:v libx265 -preset ultrafast \
  -x265-params keyint=50:log-level=error -pix_fmt yuv420p10le -tag:v hvc1 -c:a aac -b:a 128k
# H.264 with the encoder's default GOP (250) and B-frames, as in 13p.
clip16s 2160p25.mp4 3840x2160 25 14 "" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k
clip16s 1080p25.mp4 1920x1080 25 14 "" -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k
# The same HEVC in Matroska: the FFmpeg route.
[ -s "$out/16s_hevc10_2160p25.mkv" ] ||
  ffmpeg -hide_banner -loglevel error -nostdin -y -i "$out/16s_hevc10_2160p25.mp4" -c copy "$out/16s_hevc10_2160p25.mkv"
cmake --build "$build" -j"$jobs" --target lumivex >> "$out/build.log"
slow_cores=${BENCH_SLOW_CORES:-0,1}
echo "slow_cores=$slow_cores" >> "$out/machine.txt"
for cpus in "${slow_cores%%,*}" "$slow_cores"; do
  n=$(awk -F, '{ print NF }' <<< "$cpus")
  for clip in hevc10_2160p25.mp4 2160p25.mp4 1080p25.mp4 hevc10_2160p25.mkv; do
    probe16s "16s-pace-$n-${clip%.*}-${clip##*.}.txt" pace "$out/16s_$clip" 10 --cpus "$cpus" --rounds 2
  done
  for clip in hevc10_2160p25.mp4 hevc10_2160p25.mkv; do
    probe16s "16s-stepplay-$n-${clip##*.}.txt" stepplay "$out/16s_$clip" 3 --cpus "$cpus"
  done
done
fi  # 16s

# 16b: 4 s of play and a pause, three steps forward and three back (". . .
# , , ,", each once the one before shows its picture), then Space: the time
# to the first new picture
# and the pictures left out in the first second after it, on the machine as
# it is, beside mpv --vo=x11, the players alternating in one run (old
# against new with LUMIVEX_OLD, as in 16s). Pictures counted on screen, by
# the number each clip carries at its top right.
if wants 16b; then
step "16b: Space after steps back, beside mpv"
# ProRes 422 with PCM in MOV; a camera's 23.976 H.264 (GOP 24, B-frames)
# with PCM in MOV; H.264 with the encoder's default GOP (250) and B-frames,
# AAC in MP4.
clip16s prores422_1080p25.mov 1920x1080 25 14 "" -c:v prores_ks -profile:v 2 -c:a pcm_s16le
clip16s camera_1080p23976.mov 1920x1080 24000/1001 14 "" -c:v libx264 -pix_fmt yuv420p -g 24 -bf 2 \
  -c:a pcm_s16le
clip16s gop250_1080p25.mp4 1920x1080 25 14 "" -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k
cmake --build "$build" -j"$jobs" --target lumivex >> "$out/build.log"
for clip in prores422_1080p25.mov camera_1080p23976.mov gop250_1080p25.mp4; do
  probe16s "16b-stepback-${clip%.*}.txt" stepplay "$out/16s_$clip" 5 --keys "...,,," --play-first 4
done
fi  # 16b

# 16c: "," at a user's pace: 4 s of play and a pause, ". . .", then "," six
# times, each one second after the picture of the one before reached the
# screen; the time from each "," to its picture, median and p95 over 5
# rounds, beside mpv --vo=x11 --hr-seek=yes (its "," is frame-back-step), the
# players alternating in one run (old against new with LUMIVEX_OLD). ProRes
# 422 and a camera's H.264 (GOP 24, B-frames) in MOV with PCM (the platform
# route), DNxHR HQ with PCM in MXF (the FFmpeg route).
if wants 16c; then
step "16c: \",\" at one-second pace, beside mpv"
clip16s prores422_1080p25.mov 1920x1080 25 14 "" -c:v prores_ks -profile:v 2 -c:a pcm_s16le
clip16s dnxhrhq_1080p25.mxf 1920x1080 25 14 "" -c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p -c:a pcm_s16le
clip16s camera_1080p23976.mov 1920x1080 24000/1001 14 "" -c:v libx264 -pix_fmt yuv420p -g 24 -bf 2 \
  -c:a pcm_s16le
cmake --build "$build" -j"$jobs" --target lumivex >> "$out/build.log"
for clip in prores422_1080p25.mov dnxhrhq_1080p25.mxf camera_1080p23976.mov; do
  probe16s "16c-paced-${clip%.*}.txt" stepback "$out/16s_$clip" 5 --steps 6 --pace 1 --play-first 4
done
fi  # 16c

if [ -z "${BENCH_ONLY:-}" ]; then
# 14m: resident memory over 20 opens of two small clips, alternately, through
# the Open dialog (bench/OpenMemory/open_memory_probe.py), beside mpv loading
# the same clips alternately over its IPC socket. mpv is a reference only.
step "14m: memory over repeated opens beside mpv"
for clip in 14m_a.mp4:640x360:25:440 14m_b.mp4:480x270:30:660; do
  IFS=: read -r name size rate tone <<< "$clip"
  [ -s "$out/$name" ] || ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=6" \
    -f lavfi -i "sine=f=$tone:d=6:r=48000" -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest "$out/$name"
done
xvfb-run -a -s "-screen 0 1920x1080x24" python3 "$src/bench/OpenMemory/open_memory_probe.py" "$lumivex_bin" \
  "$out/14m_a.mp4" "$out/14m_b.mp4" 20 > "$out/14m-opens.txt" 2> "$out/14m-opens.log" || echo "failed: 14m (see $out/14m-opens.log)" >&2

fi  # 14m

echo "load_after=$(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/machine.txt"
echo "finished=$(date -u '+%F %T UTC')" >> "$out/machine.txt"

step "table"
python3 - "$out" <<'EOF'
import json, re, sys
out = sys.argv[1]

import os
only = [b for b in os.environ.get("BENCH_ONLY", "").split(",") if b]

def text(name):
    try:
        with open(f"{out}/{name}") as f:
            return f.read()
    except FileNotFoundError:
        if only:  # a block left out: its rows are not printed
            return "{}" if name.endswith(".json") else ""
        raise

def find(pattern, name, group=1):
    m = re.search(pattern, text(name), re.M)
    return float(m.group(group)) if m else None

def bench(name, prefix):
    for b in json.loads(text(name)).get("benchmarks", []):
        if b["name"].startswith(prefix):
            return b
    return {}

def ms(b):
    # Per-iteration real time in milliseconds.
    t = b.get("real_time")
    return None if t is None else t * {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[b.get("time_unit", "ns")]

def timev(name, key):
    m = re.search(rf"{re.escape(key)}: (.*)$", text(name), re.M)
    return m.group(1).strip() if m else None

def seconds(clock):
    # GNU time's elapsed "h:mm:ss" or "m:ss.ss".
    s = 0.0
    for part in clock.split(":"):
        s = s * 60 + float(part)
    return s

def f(v, fmt="{:.1f}"):
    return "n/a" if v is None else fmt.format(v)

def ratio(ref, ours):
    return "n/a" if not ref or not ours else f"{ref / ours:.2f}"

rows = []
def row(n, what, ours, ref, r, target=""):
    rows.append((n, what, ours, ref, r, target))

machine = dict(l.split("=", 1) for l in text("machine.txt").splitlines() if "=" in l)

# 1. sequential decode
core = find(r"core / ffmpeg: [\d.]+ \(best of runs: core ([\d.]+) s", "core.txt")
ffm = find(r"core / ffmpeg: [\d.]+ \(best of runs: core [\d.]+ s, ffmpeg ([\d.]+) s", "core.txt")
row("1", "sequential decode 1080p H.264 20 s, to BGRA (s)", f(core, "{:.2f}"), f(ffm, "{:.2f}") + " ffmpeg -f null",
    ratio(ffm, core))

# 2. random precise seek
seek = find(r"seek_precise latency: median ([\d.]+) ms", "core.txt")
seek95 = find(r"seek_precise latency: median [\d.]+ ms, p95 ([\d.]+) ms", "core.txt")
cliseek = find(r"ffmpeg -ss latency:\s+median ([\d.]+) ms", "core.txt")
cliseek95 = find(r"ffmpeg -ss latency:\s+median [\d.]+ ms, p95 ([\d.]+) ms", "core.txt")
row("2", "random precise seek, 30 targets, p50 / p95 (ms)", f"{f(seek)} / {f(seek95)}",
    f"{f(cliseek)} / {f(cliseek95)} ffmpeg -ss -frames:v 1", ratio(cliseek, seek))

# 3. backward frame steps after the first
first = find(r"^step back:\s+first ([\d.]+) ms", "core.txt")
sb50 = find(r"^step back:.*then median ([\d.]+) ms", "core.txt")
sb95 = find(r"^step back:.*then median [\d.]+ ms, p95 ([\d.]+) ms", "core.txt")
clistep = find(r"on the step targets: median ([\d.]+) ms", "core.txt")
row("3a", f"step back after the first, native core, p50 / p95 (ms; first {f(first)})",
    f"{f(sb50)} / {f(sb95)}", f"{f(clistep)} ffmpeg -ss T -frames:v 1", ratio(clistep, sb50), "p95 <= 20")
for clip in ("1080p", "1080p_testsrc2"):
    s = bench("scrub.json", f"step_back_after_first/{clip}/")
    ref = s.get("ref_ffmpeg_decode_ms_per_frame")
    wrong = s.get("wrong_frames")
    note = "" if wrong is None else f", wrong frames {wrong:.0f}"
    row("3b", f"step back after the first, scrub path {clip}, p50 / p95 (ms; first {f(s.get('first_step_ms'))}{note})",
        f"{f(s.get('step_ms_p50'))} / {f(s.get('step_ms_p95'))}", f"{f(ref)} ffmpeg decode per frame",
        ratio(ref, s.get("step_ms_p50")), "p95 <= 20")

# 4. scrub request latency and main-thread time per drag event
rs = bench("scrub.json", "random_scrub/1080p")
rd = bench("scrub.json", "reference/decode_frame/1080p")
rd_ms = 1000.0 / rd["items_per_second"] if rd.get("items_per_second") else None
row("4a", f"random scrub request to picture, 1080p (ms; wrong frames {f(rs.get('wrong_frames'), '{:.0f}')})",
    f(ms(rs)), f"{f(rd_ms)} one frame of sequential decode (floor)", ratio(rd_ms, ms(rs)))
caller = bench("drag.json", "reference/drag/ffmpeg_decode_on_caller")
floor = bench("drag.json", "reference/drag/store_request_only")
for route, name in (("platform route", "drag/platform_route/"), ("ffmpeg route", "drag/ffmpeg_route_pipeline/")):
    d = bench("drag.json", name)
    row("4b", f"drag, {route}: main thread per event mean / max (ms; frames shown {f(d.get('frames_shown_min'), '{:.0f}')}"
        f", request max {f(d.get('request_ms_max'))})",
        f"{f(d.get('main_ms_mean_per_event'), '{:.2f}')} / {f(d.get('main_ms_max_per_event'))}",
        f"{f(caller.get('main_ms_mean_per_event'), '{:.2f}')} / {f(caller.get('main_ms_max_per_event'))} "
        f"decode on caller (floor {f(floor.get('main_ms_mean_per_event'), '{:.2f}')})",
        ratio(caller.get("main_ms_mean_per_event"), d.get("main_ms_mean_per_event")))

# 4c. key press to picture, back step across a keyframe
ref = bench("drag.json", "reference/ffmpeg_decode_from_keyframe")
for route, name in (("platform route MP4", "step_back_across_keyframe/platform_route/"),
                    ("FFmpeg route MKV", "step_back_across_keyframe/ffmpeg_route/")):
    b = bench("drag.json", name)
    row("4c", f"back step across a keyframe (250-frame GOP), 1080p, {route}: press to picture p50 / max (ms; "
        f"wrong frames {f(b.get('wrong_frames'), '{:.0f}')})",
        f"{f(b.get('latency_ms_p50'))} / {f(b.get('latency_ms_max'))}",
        f"{f(ref.get('latency_ms_p50'))} ffmpeg decoding the 250 frames", ratio(ref.get("latency_ms_p50"), b.get("latency_ms_p50")))

# 5. meters
ours = find(r"AudioMeterProcessor: ([\d.]+) s", "meter.txt")
ebu = find(r"libebur128:\s+([\d.]+) s", "meter.txt")
row("5", "meter processing, 1 h 48 kHz stereo (s)", f(ours, "{:.2f}"), f(ebu, "{:.2f}") + " libebur128",
    ratio(ebu, ours))

# 6. waveform analysis
wa = find(r"Waveform analysis ([\d.]+) s", "analysis.txt")
wf = find(r"ffmpeg decode ([\d.]+) s", "analysis.txt")
row("6", "waveform analysis, 1 h AAC (s)", f(wa, "{:.2f}"), f(wf, "{:.2f}") + " ffmpeg -f null", ratio(wf, wa),
    ">= 0.80")

# 7. open to first picture
fp = find(r"^RESULT first_picture_ms ([\d.]+)", "first-picture.txt")
fpmax = find(r"^RESULT first_picture_max_ms ([\d.]+)", "first-picture.txt")
fref = find(r"^RESULT ffmpeg_first_frame_ms ([\d.]+)", "first-picture.txt")
row("7", f"open 1080p MP4 to first picture in view, median of 7 (ms; max {f(fpmax)})", f(fp),
    f"{f(fref)} ffmpeg -frames:v 1", ratio(fref, fp), "<= 200")

# 8. peak memory
rss = timev("play.time", "Maximum resident set size (kbytes)")
frss = timev("ffmpeg-play.time", "Maximum resident set size (kbytes)")
rss = float(rss) / 1024 if rss else None
frss = float(frss) / 1024 if frss else None
row("8", "peak memory, 30 s of 1080p30 playback (MB; ratio ours / ffmpeg)", f(rss, "{:.0f}"),
    f(frss, "{:.0f}") + " ffmpeg decode", "n/a" if not rss or not frss else f"{rss / frss:.2f}")

# 9. dropped frames
play = text("play.txt")
m = re.search(r"frames shown (\d+): ([\d.]+) s of media in ([\d.]+) s \(behind by (-?\d+) ms\); taken (\d+); "
              r"dropped by the clock (\d+); skipped in sequence (\d+); late \(> one refresh after its cadence\) (\d+)",
              play)
fwall = timev("ffmpeg-play.time", "Elapsed (wall clock) time (h:mm:ss or m:ss)")
speed = 30 / seconds(fwall) if fwall else None
if m:
    shown, dropped, skipped, late = m.group(1), m.group(6), m.group(7), m.group(8)
    row("9", f"30 s 1080p30 on 2 cores under Xvfb: dropped / skipped / late (shown {shown}, behind {m.group(4)} ms)",
        f"{dropped} / {skipped} / {late}", f"ffmpeg decodes at {f(speed, '{:.1f}')}x real time", "", "0 dropped")
else:
    row("9", "30 s 1080p30 on 2 cores under Xvfb", "no result", f"ffmpeg {f(speed, '{:.1f}')}x real time", "")

# 10. picture-to-sound drift
for route, name in (("platform route MP4", "drift-mp4.txt"), ("FFmpeg route MKV", "drift-mkv.txt")):
    trend = find(r"^RESULT av_offset_trend_ms_per_s (-?[\d.]+)", name)
    device = find(r"^RESULT sound_vs_steady_ms_per_s (-?[\d.]+)", name)
    worst = find(r"^RESULT av_offset_worst_ms (-?[\d.]+)", name)
    row("10", f"A/V offset trend over 60 s, SDL disk driver, {route} (ms/s; worst offset {f(worst)} ms)",
        f(trend, "{:+.2f}"), f(device, "{:+.2f}") + " disk driver's pace vs steady clock", "", "|trend| < 0.5")

# 11s. frame steps on screen and the memory of a play, step and seek session
def result(name, key):
    try:
        return find(rf"^RESULT {key} (-?[\d.]+)", name)
    except OSError:
        return None

def peak_mb(name):
    try:
        v = timev(name, "Maximum resident set size (kbytes)")
    except OSError:
        return None
    return float(v) / 1024 if v else None

for res, label, step_target, memory_target in (("1080", "1080p", 40, 400), ("2160", "4K", 120, 1024)):
    name = f"steps-{res}.txt"
    first = result(name, "forward_first_ms")
    ref = result(name, "ffmpeg_keyframe_to_mid_gop_ms")
    row("11s", f"first step into the middle of a 250-frame GOP, cold, {label} (ms)", f(first),
        f"{f(ref)} ffmpeg -ss keyframe -frames:v 127", ratio(ref, first), "<= ffmpeg")
    for walk, what in (("forward", "forward"), ("back", "back")):
        row("11s", f"steps {what} after the first, {label}, p50 / p95 (ms; max {f(result(name, walk + '_max_ms'))}, "
            f"wrong frames {f(result(name, walk + '_wrong_frames'), '{:.0f}')})",
            f"{f(result(name, walk + '_p50_ms'))} / {f(result(name, walk + '_p95_ms'))}", "", "",
            f"p95 <= {step_target}")
    w = "back_across_keyframe"
    row("11s", f"back steps across a keyframe, {label}, p50 / p95 after the first (ms; first {f(result(name, w + '_first_ms'))}, "
        f"wrong frames {f(result(name, w + '_wrong_frames'), '{:.0f}')})",
        f"{f(result(name, w + '_p50_ms'))} / {f(result(name, w + '_p95_ms'))}", "", "", "p95 <= 40")
    ours = peak_mb(f"steps-memory-{res}.time")
    theirs = peak_mb(f"ffmpeg-memory-{res}.time")
    phases = f"steps-memory-{res}.txt"
    row("11s", f"peak memory, play 10 s + 40 back steps + 6 seeks, {label} (MB; ratio ours / ffmpeg; peak after "
        f"playing {f(result(phases, 'memory_after_play_peak_mb'), '{:.0f}')}, resident after the steps "
        f"{f(result(phases, 'memory_after_steps_rss_mb'), '{:.0f}')}, after the clean-up "
        f"{f(result(phases, 'memory_after_cleanup_rss_mb'), '{:.0f}')})", f(ours, "{:.0f}"),
        f(theirs, "{:.0f}") + " ffmpeg decoding 10 s", "n/a" if not ours or not theirs else f"{ours / theirs:.2f}",
        f"<= {memory_target}")
# --- 11b. Retraced back steps and a held step key (block "11b").
for res, label in (("1080", "1080p"), ("2160", "4K")):
    for route, name in (("mp4", "platform route MP4"), ("mkv", "FFmpeg route MKV")):
        r = f"retrace-{res}-{route}.txt"
        back95 = result(r, "retrace_back_p95_ms")
        fwd95 = result(r, "retrace_forward_p95_ms")
        row("11b", f"back step retracing a 12-step forward walk, {label}, {name}: p50 / p95 (ms; max "
            f"{f(result(r, 'retrace_back_max_ms'))}, wrong frames {f(result(r, 'retrace_back_wrong_frames'), '{:.0f}')})",
            f"{f(result(r, 'retrace_back_p50_ms'))} / {f(back95)}",
            f"{f(result(r, 'retrace_forward_p50_ms'))} / {f(fwd95)} the forward steps it retraces; "
            f"{f(result(r, 'ffmpeg_gop_before_keyframe_ms'))} ffmpeg decoding the GOP before the keyframe",
            ratio(fwd95, back95), "p95 <= 40")
        h = f"held-{res}-{route}.txt"
        row("11b", f"\",\" held 2 s inside a GOP, cold, {label}, {name}: first picture / longest wait after it (ms; "
            f"largest move {f(result(h, 'held_largest_move_frames'), '{:.0f}')} frames, end off by "
            f"{f(result(h, 'held_end_wrong_frames'), '{:.0f}')})",
            f"{f(result(h, 'held_first_ms'))} / {f(result(h, 'held_longest_wait_ms'))}",
            f"{f(result(h, 'ffmpeg_keyframe_to_held_first_ms'))} ffmpeg -ss keyframe -frames:v 158",
            ratio(result(h, 'ffmpeg_keyframe_to_held_first_ms'), result(h, 'held_first_ms')),
            "first <= ffmpeg, wait <= 200")
        t = f"turn-{res}-{route}.txt"
        turned95 = result(t, "turned_forward_p95_ms")
        fresh95 = result(t, "fresh_forward_p95_ms")
        row("11b", f"steps forward after a walk back (10 back, 14 on; 12 back, 14 on), {label}, {name}: p50 / p95 "
            f"(ms; max {f(result(t, 'turned_forward_max_ms'))}, wrong frames "
            f"{f(result(t, 'turned_forward_wrong_frames'), '{:.0f}')})",
            f"{f(result(t, 'turned_forward_p50_ms'))} / {f(turned95)}",
            f"{f(result(t, 'fresh_forward_p50_ms'))} / {f(fresh95)} the steps of a fresh walk forward (max "
            f"{f(result(t, 'fresh_forward_max_ms'))})",
            ratio(fresh95, turned95), "p95 <= 40, max <= 80")
# --- end of block 11b
# 15b. The first step back after a pause, beside the FFmpeg route in the same run.
for after in (4, 200):
    ref = "pauseback-1080-mkv.txt"
    ref95 = result(ref, f"pauseback_{after}_first_p95_ms")
    for route, name in (("mp4", "platform route MP4"), ("mkv", "FFmpeg route MKV")):
        p = f"pauseback-1080-{route}.txt"
        ours95 = result(p, f"pauseback_{after}_first_p95_ms")
        row("15b", f"first step back after a pause, {after} pictures after a keyframe, 1080p, {name}: press to picture "
            f"p50 / p95 (ms; max {f(result(p, f'pauseback_{after}_first_max_ms'))}, the 4 steps after it p50 / p95 "
            f"{f(result(p, f'pauseback_{after}_later_p50_ms'))} / {f(result(p, f'pauseback_{after}_later_p95_ms'))}, "
            f"wrong frames {f(result(p, f'pauseback_{after}_wrong_frames'), '{:.0f}')})",
            f"{f(result(p, f'pauseback_{after}_first_p50_ms'))} / {f(ours95)}",
            f"{f(result(ref, f'pauseback_{after}_first_p50_ms'))} / {f(ref95)} FFmpeg route MKV, same run",
            ratio(ref95, ours95), "p95 <= 40")
# 15f. Forward steps at a hand's pace: the variable-rate file beside the constant-rate one, same route, same run.
for route, name in (("mp4", "platform route MP4"), ("mkv", "FFmpeg route MKV")):
    p, ref = f"paced-vfr-{route}.txt", f"paced-cfr-{route}.txt"
    ours95, ref95 = result(p, "paced_forward_p95_ms"), result(ref, "paced_forward_p95_ms")
    row("15f", f"\".\" at a hand's pace (0.7 s apart, the window's clean-up between) deep in a GOP, 1080p, 30/60 fps "
        f"variable rate in 1/600 s, {name}: press to picture p50 / p95 after the first (ms; first, right after a pause, "
        f"{f(result(p, 'paced_forward_first_ms'))}, max {f(result(p, 'paced_forward_max_ms'))}, wrong frames "
        f"{f(result(p, 'paced_forward_wrong_frames'), '{:.0f}')})",
        f"{f(result(p, 'paced_forward_p50_ms'))} / {f(ours95)}",
        f"{f(result(ref, 'paced_forward_p50_ms'))} / {f(ref95)} constant 30 fps of the same size, same route (first "
        f"{f(result(ref, 'paced_forward_first_ms'))}, wrong frames {f(result(ref, 'paced_forward_wrong_frames'), '{:.0f}')})",
        ratio(ref95, ours95), "p95 <= constant rate")
# 12r. Main thread per event (seek bar), and the gap after a seek while playing.
for size in ("1080p", "2160p"):
    ref = find(rf"^RESULT {size} reference_seek_on_caller_ms ([\d.]+)", "transport.txt")
    for route, name in (("mp4", "platform route MP4"), ("mkv", "FFmpeg route MKV")):
        click = find(rf"^RESULT {size} {route} main_max_ms_click ([\d.]+)", "transport.txt")
        drag = find(rf"^RESULT {size} {route} main_max_ms_drag ([\d.]+)", "transport.txt")
        floor = find(rf"^RESULT {size} {route} main_max_ms_floor ([\d.]+)", "transport.txt")
        row("12r", f"seek bar {size}, {name}: main thread, longest event, click / drag (ms)",
            f"{f(click)} / {f(drag)}",
            f"{f(ref)} old prepare: seek on the caller; {f(floor)} empty event, same load",
            ratio(ref, max(click, drag)) if click is not None and drag is not None else "n/a",
            "<= 16")
    for route, name in (("mkv", "FFmpeg route MKV"), ("mp4", "platform route MP4")):
        sound = find(rf"^RESULT {size} {route} seek_sound_ms (-?[\d.]+)", "transport.txt")
        picture = find(rf"^RESULT {size} {route} seek_picture_ms (-?[\d.]+)", "transport.txt")
        gap = find(rf"^RESULT {size} {route} seek_gap_ms (-?[\d.]+)", "transport.txt")
        row("12r", f"seek while playing {size}, {name}: picture minus sound start (ms; sound at {f(sound)}, "
            f"picture at {f(picture)} after the key)", f(gap, "{:+.0f}"), "0: together", "", "<= 0")
# 13p. playback beside mpv, measured from outside both processes
def res(name, key):
    try:
        return find(rf"^RESULT {key} (-?[\d.]+|nan)$", name)
    except (OSError, ValueError):
        return None

def sizes(name):
    """Both pictures' sizes as read off the screen."""
    def one(who):
        w, h = res(name, f"{who}_picture_width"), res(name, f"{who}_picture_height")
        return f"{w:.0f}x{h:.0f}" if w is not None and h is not None else "n/a"
    return f"Lumivex picture {one('lumivex')}, mpv {one('mpv')}"

for clip, name in (("1080p25 H.264", "13p-cpu-1080.txt"), ("2160p25 H.264", "13p-cpu-2160.txt"),
                   ("1080p25 ProRes 422 HQ", "13p-cpu-prores.txt"), ("1080p25 H.264 MKV", "13p-cpu-1080-mkv.txt"),
                   ("2160p25 H.264 MKV", "13p-cpu-2160-mkv.txt")):
    ours, ref, x11 = res(name, "lumivex_cpu_pct"), res(name, "mpv_cpu_pct"), res(name, "mpv_x11_cpu_pct")
    row("13p", f"CPU per second of playback, {clip} (% of a core, median of 2 interleaved rounds; {sizes(name)}; "
        f"skipped {f(res(name, 'lumivex_skipped'), '{:.0f}')} vs mpv {f(res(name, 'mpv_skipped'), '{:.0f}')})",
        f(ours), f"{f(ref)} mpv, {f(x11)} mpv --vo=x11", ratio(x11, ours), "ratio to --vo=x11 >= 1.0")
for clip, name in (("2160p25 H.264", "13p-2core-2160.txt"), ("2160p25 H.264 MKV", "13p-2core-2160-mkv.txt")):
    row("13p", f"2 cores, {clip}: A/V offset p10-p90 spread (ms; {sizes(name)})", f(res(name, "lumivex_av_spread_ms")),
        f"{f(res(name, 'mpv_av_spread_ms'))} mpv",
        ratio(res(name, "mpv_av_spread_ms"), res(name, "lumivex_av_spread_ms")), "<= 60")
    row("13p", f"2 cores, {clip}: frames skipped in 12 s (CPU {f(res(name, 'lumivex_cpu_pct'))} % vs mpv "
        f"{f(res(name, 'mpv_cpu_pct'))} %, --vo=x11 {f(res(name, 'mpv_x11_cpu_pct'))} %)",
        f(res(name, "lumivex_skipped"), "{:.0f}"), f"{f(res(name, 'mpv_skipped'), '{:.0f}')} mpv", "", "<= mpv")
name = "13p-space-1080.txt"
row("13p", f"space to first new picture while paused, 1080p25 (ms, median of 5; max {f(res(name, 'lumivex_space_max_ms'))})",
    f(res(name, "lumivex_space_ms")), f"{f(res(name, 'mpv_space_ms'))} mpv unpausing over IPC",
    ratio(res(name, "mpv_space_ms"), res(name, "lumivex_space_ms")), "<= 100")
for clip, name in (("1080p25", "13p-first-1080.txt"), ("2160p25", "13p-first-2160.txt")):
    row("13p", f"process start to first picture on screen, {clip} H.264 MP4 (ms, median of 5; max "
        f"{f(res(name, 'lumivex_first_max_ms'))}; {sizes(name)})", f(res(name, "lumivex_first_ms")),
        f"{f(res(name, 'mpv_first_ms'))} mpv --pause", ratio(res(name, "mpv_first_ms"), res(name, "lumivex_first_ms")),
        "<= 300, ratio >= 1.0")

# 16s. a machine slower than the file: lumivex0.. are LUMIVEX_OLD's players
# when given (old, or old1, old2.. oldest first), the last one is this build.
# Pictures are counted on screen for all players alike; in brackets the
# player's own count from its A/V probe lines and mpv's from its counters.
olds = [b for b in os.environ.get("LUMIVEX_OLD", "").split(",") if b]
def who(i):
    if i == len(olds):
        return "new"
    return "old" if len(olds) == 1 else f"old{i + 1}"
def players(name, key, fmt="{:.1f}"):
    vals = [res(name, f"lumivex{i}_{key}") for i in range(len(olds) + 1)]
    return " / ".join(f"{who(i)} {f(v, fmt)}" for i, v in enumerate(vals))
last = f"lumivex{len(olds)}"
for cpus, n in (("1 core", "1"), ("2 cores", "2")):
    for clip, tag in (("2160p25 HEVC 10-bit grain MP4", "hevc10_2160p25-mp4"), ("2160p25 H.264 MP4", "2160p25-mp4"),
                      ("1080p25 H.264 MP4", "1080p25-mp4"), ("2160p25 HEVC 10-bit grain MKV", "hevc10_2160p25-mkv")):
        name = f"16s-pace-{n}-{tag}.txt"
        row("16s", f"{cpus}, {clip}: new pictures per second of play on screen (median of 2 rounds; file "
            f"{f(res(name, 'file_per_s'), '{:.0f}')}/s; by the player's probe {players(name, 'probe_per_s')}, by "
            f"mpv's counters {f(res(name, 'mpv_x11_counters_per_s'))}; picture behind the sound "
            f"{players(name, 'behind_ms', '{:.0f}')} ms, mpv {f(res(name, 'mpv_x11_behind_ms'), '{:.0f}')} ms; "
            f"longest stand-still, the worst round: {players(name, 'still_ms', '{:.0f}')} ms, mpv "
            f"{f(res(name, 'mpv_x11_still_ms'), '{:.0f}')} ms)",
            players(name, "per_s"),
            f"{f(res(name, 'mpv_x11_per_s'))} mpv --vo=x11",
            "n/a" if not res(name, f"{last}_per_s") or not res(name, "mpv_x11_per_s")
            else f"{res(name, f'{last}_per_s') / res(name, 'mpv_x11_per_s'):.2f}", ">= mpv")
    for route, tag in (("MP4, platform route", "mp4"), ("MKV, FFmpeg route", "mkv")):
        name = f"16s-stepplay-{n}-{tag}.txt"
        row("16s", f"{cpus}, 2160p25 HEVC 10-bit grain {route}: Space straight after \".\" to the first new picture "
            f"(ms, median of 3; new pictures in the 2 s after: {players(name, 'pictures_2s', '{:.0f}')}, mpv "
            f"{f(res(name, 'mpv_pictures_2s'), '{:.0f}')})", players(name, "first_ms", "{:.0f}"),
            f"{f(res(name, 'mpv_first_ms'), '{:.0f}')} mpv", ratio(res(name, "mpv_first_ms"), res(name, f"{last}_first_ms")),
            "<= mpv")

# 16b. Space after ". . . , , ,"
for clip, tag in (("ProRes 422 1080p25, PCM, MOV", "prores422_1080p25"),
                  ("camera H.264 1080p23.976 (GOP 24, B-frames), PCM, MOV", "camera_1080p23976"),
                  ("H.264 1080p25 (GOP 250, B-frames), AAC, MP4", "gop250_1080p25")):
    name = f"16b-stepback-{tag}.txt"
    row("16b", f"{clip}: 4 s of play, pause, then Space after \". . . , , ,\" to the first new picture (ms, median of 5; pictures left "
        f"out in the first second after it: {players(name, 'left_out_1s', '{:.0f}')}, mpv "
        f"{f(res(name, 'mpv_left_out_1s'), '{:.0f}')})", players(name, "first_ms", "{:.0f}"),
        f"{f(res(name, 'mpv_first_ms'), '{:.0f}')} mpv", ratio(res(name, "mpv_first_ms"), res(name, f"{last}_first_ms")),
        "<= mpv")

# 16c. "," at one-second pace
for clip, tag in (("ProRes 422 1080p25, PCM, MOV", "prores422_1080p25"),
                  ("DNxHR HQ 1080p25, PCM, MXF", "dnxhrhq_1080p25"),
                  ("camera H.264 1080p23.976 (GOP 24, B-frames), PCM, MOV", "camera_1080p23976")):
    name = f"16c-paced-{tag}.txt"
    row("16c", f"{clip}: \",\" at one-second pace after 4 s of play, a pause and \". . .\", key to picture (ms, median "
        f"of 30 presses; p95 {players(name, 'step_ms_p95', '{:.0f}')}, mpv --hr-seek=yes "
        f"{f(res(name, 'mpv_step_ms_p95'), '{:.0f}')})", players(name, "step_ms_median", "{:.0f}"),
        f"{f(res(name, 'mpv_step_ms_median'), '{:.0f}')} mpv",
        ratio(res(name, "mpv_step_ms_median"), res(name, f"{last}_step_ms_median")), "<= mpv")

# 14m. resident memory over repeated opens
name = "14m-opens.txt"
row("14m", f"resident memory growth per open after the third, 20 opens of two clips alternately (MB; resident "
    f"after the first {f(res(name, 'lumivex_rss_first_mb'), '{:.0f}')}, after the last "
    f"{f(res(name, 'lumivex_rss_last_mb'), '{:.0f}')})", f(res(name, "lumivex_growth_per_open_mb"), "{:.2f}"),
    f"{f(res(name, 'mpv_growth_per_open_mb'), '{:.2f}')} mpv loadfile (resident "
    f"{f(res(name, 'mpv_rss_first_mb'), '{:.0f}')} to {f(res(name, 'mpv_rss_last_mb'), '{:.0f}')})", "", "<= 1.0")

print(f"Machine: {machine.get('cpu')}; {machine.get('cores')} cores, {machine.get('threads')} threads, "
      f"nproc {machine.get('nproc')}")
print(f"Load average (1/5/15 min): before {machine.get('load_before')}, after {machine.get('load_after')}; "
      f"{machine.get('started')} to {machine.get('finished')}; run under nice")
print("Ratio: reference time / our time (above 1: we are faster), except row 8 (our memory / ffmpeg's).")
print()
rows = [r for r in rows if not only or r[0] in only]
head = ("#", "measure", "Lumivex", "reference (same run)", "ratio", "target")
w = [max(len(str(r[i])) for r in rows + [head]) for i in range(6)]
line = lambda r: " | ".join(str(c).ljust(w[i]) for i, c in enumerate(r)).rstrip()
print(line(head))
print("-+-".join("-" * x for x in w))
for r in rows:
    print(line(r))
EOF
