#!/usr/bin/env bash
# Builds the native decoding core's tests once more in a plain Release build
# and runs them: uninitialised memory that the sanitizer build happens to
# fill shows up here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build/release-tests --target qvr_ffmpeg_core_tests qvr_ffmpeg_core_c_smoke test-media
cd build/release-tests
ctest -L qvr_ffmpeg_core --output-on-failure --timeout 600 -j "$(nproc)" "$@"
