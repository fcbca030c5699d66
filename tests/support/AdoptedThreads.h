#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Foundation/ThreadReaper.h"
#include "tests/support/ThreadNames.h"

namespace testsupport {

// An owner of a thread named `name` was let go from one of that thread's own
// callbacks (`released` tells when it has been): the thread cannot be joined
// there, and must be handed over so that the end of `main` joins it. Checks
// that the end of `main`'s drain joins it: afterwards no such thread is left
// beyond the `before` there were.
inline void expectJoinedAtTheEnd(const std::string& name, int before, const std::function<bool()>& released)
{
    ASSERT_TRUE(eventually(released));
    EXPECT_GE(platform::endAdoptedThreads(), 1) << "the thread of " << name << " was not handed over";
    EXPECT_EQ(threadsNamed(name), before) << "the thread of " << name << " outlived the end";
}

} // namespace testsupport
