#!/usr/bin/env bash
# Builds the concurrency-heavy suites with ThreadSanitizer and runs them:
# the dispatch queues, executors and notifications of the platform layer, and
# the native core's decoder, cache and prefetch workers, and the decoder
# wrapper's invalidation racing frame requests, the engine's transport,
# FFmpeg audio feeding, picture feed and meter tap, and the scrubbing machinery (request
# pipeline, scrub and step engine, caches, lookahead), and the settings: their
# writer thread, the turn on the file, the threads handed over at the end and
# the recent files' writer and file checks, with the lock holders and other
# test processes they start. A race report fails the run at once: there is
# no second run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIVEX_TSAN=ON -DBUILD_TESTING=ON >/dev/null
cmake --build build/tsan --target platform_tests qvr_ffmpeg_core_tests test-media platform_audio_tests platform_video_tests \
  ZOZEZizaz_tests LumivexFeatureEngineTests LumivexFeatureFFmpegEngineTests LumivexFeatureMeterTapTests \
  LumivexFeature_scrubbing_tests LumivexFeature_scrubengine_tests LumivexFeature_shell_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# ThreadSanitizer's shadow memory clashes with high-entropy address layouts on
# some kernels; running without address randomisation avoids that.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
cd build/tsan
"${norandom[@]}" ctest --output-on-failure --timeout 600 -j "$(nproc)" \
  -R '^(DispatchQueue|Executor|ManualExecutor|NotificationCenter|Prefetch|Cache|Decoder|AudioEngineRace|AudioCallbackThread|DisplayLink|ZOZEZizazThreads|AudioSchedulingTest|TransportTest|FFmpegEnginePath|MeterTapEngineTest|ScrubPipelineTest|ScrubDecoderTest|ScrubStateLookaheadTest|GOPCacheTest|GOPDecodeCacheTest|KeyframeIndexTest|VelocityTrackerTest|NumberedClipTest|NumberedUHDClipTest|EngineScrubTest|EngineStepTest|FFmpegScrubTest|StepTargetTest|LookaheadCoordinatorTest|LookaheadDecoderTest|ScrubMemoryTest|FFmpegPictureFeed|PlaybackCatchUp|UserDefaults|ThreadReaper|ChildProcessTest|RecentFilesTest|RecentFilesPlayer)' "$@"
