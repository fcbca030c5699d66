/*
 * Runs the shared typed LineWriterContract tests against the native core's LineWriter.
 */
#include "qvr-ffmpeg-core/src/lines/LineWriter.h"

#include "tests/support/LineWriterContract.h"

namespace testsupport {
INSTANTIATE_TYPED_TEST_SUITE_P(NativeCore, LineWriterContract, qvr_ffmpeg_core::log::LineWriter);
} // namespace testsupport
