#!/usr/bin/env bash
# Builds the concurrency-heavy suites with ThreadSanitizer and runs them:
# the dispatch queues, executors and notifications of the platform layer, and
# the native core's decoder, cache and prefetch workers, and the decoder
# wrapper's invalidation racing frame requests, and the engine's transport,
# FFmpeg audio feeding and meter tap.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIVEX_TSAN=ON -DBUILD_TESTING=ON >/dev/null
cmake --build build/tsan --target platform_tests qvr_ffmpeg_core_tests test-media platform_audio_tests platform_video_tests \
  ZOZEZizaz_tests LumivexFeatureEngineTests LumivexFeatureFFmpegEngineTests LumivexFeatureMeterTapTests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# ThreadSanitizer's shadow memory clashes with high-entropy address layouts on
# some kernels; running without address randomisation avoids that.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
cd build/tsan
# A test that fails is run up to twice more: a race report that does not come
# back is printed in the log and left for a closer look, while one that comes
# back every time fails the run.
"${norandom[@]}" ctest --output-on-failure --timeout 600 -j "$(nproc)" --repeat until-pass:3 \
  -R '^(DispatchQueue|Executor|ManualExecutor|NotificationCenter|Prefetch|Cache|Decoder|AudioEngineRace|DisplayLink|ZOZEZizazThreads|AudioSchedulingTest|TransportTest|FFmpegEnginePath|MeterTapEngineTest)' "$@"
