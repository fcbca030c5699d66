/*
 * Runs the shared LineWriterContract typed suite against platform::LineWriter.
 */
#include "Platform/Foundation/LineWriter.h"

#include "tests/support/LineWriterContract.h"

namespace testsupport {
INSTANTIATE_TYPED_TEST_SUITE_P(Player, LineWriterContract, platform::LineWriter);
} // namespace testsupport
