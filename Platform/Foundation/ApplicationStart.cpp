#include "Platform/Foundation/ApplicationStart.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {

struct SetUp {
    std::mutex mutex;
    std::condition_variable ended;
    bool underWay = false;
    std::thread::id maker;
};

SetUp& setUp()
{
    // Never destroyed: a worker may still ask while the statics go.
    static auto* const state = new SetUp;
    return *state;
}

} // namespace

void beginApplicationSetUp()
{
    SetUp& s = setUp();
    std::lock_guard lock(s.mutex);
    s.underWay = true;
    s.maker = std::this_thread::get_id();
}

void endApplicationSetUp()
{
    SetUp& s = setUp();
    {
        std::lock_guard lock(s.mutex);
        s.underWay = false;
        s.maker = {};
    }
    s.ended.notify_all();
}

void waitForApplicationSetUp()
{
    SetUp& s = setUp();
    std::unique_lock lock(s.mutex);
    // The making thread itself would wait for good.
    s.ended.wait(lock, [&] { return !s.underWay || s.maker == std::this_thread::get_id(); });
}

} // namespace platform
