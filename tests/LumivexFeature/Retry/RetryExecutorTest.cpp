/*
 * Exercises RetryExecutor by running small lambdas under different retry policies and checking
 * results, errors, waits, metrics and log lines. Most tests build a Fixture in which the executor,
 * the sleeper and the test share one manual clock: a back-off is recorded and added to the clock,
 * so durations are exact sums of waits and no time passes. Operations count their own calls, which
 * shows how many attempts really ran. The cancellation test is the exception, as it uses the real
 * clock and sleeper and a second thread. A LogCapture has to exist before the call whose lines it
 * is to collect.
 */
#include <atomic>
#include <cerrno>
#include <cmath>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LumivexFeature/Engine/RetryExecutor.h"
#include "LumivexFeature/Models/MediaError.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Logger.h"
#include "QVRMediaHolder/Services/MediaAnalysisError.h"

using namespace LumivexFeature;

namespace {

// Records the waits and moves the clock by them instead of sleeping.
struct RecordingSleeper final : RetrySleeper {
    // Not owned: the clock must outlive the sleeper, which Fixture ensures by declaring it first.
    platform::ManualClock* clock;
    std::mutex mutex;
    std::vector<std::uint64_t> waits;
    explicit RecordingSleeper(platform::ManualClock& c) : clock(&c) {}
    void sleep(std::uint64_t nanoseconds, std::stop_token stop) override
    {
        // Checked before anything is recorded, so a cancelled wait neither appears in waits nor
        // moves the clock.
        if (stop.stop_requested())
            throw QVRMediaHolder::CancellationError();
        std::lock_guard lock(mutex);
        waits.push_back(nanoseconds);
        // The clock counts in seconds, so a wait of 100000000 ns moves it by 0.1.
        clock->advance(static_cast<double>(nanoseconds) / 1e9);
    }
};

// A constant zero takes the randomness out of the back-off, so the tests can expect exactly 0.1 s
// and then 0.2 s.
struct FixedRandom final : RandomSource {
    std::uint64_t next() override { return 0; }
};

// Every call makes a new exception object. Two results with the same code are therefore unequal as
// exception_ptr, which matters where a test compares pointers.
std::exception_ptr audioError(std::int64_t code = -10851)
{
    return std::make_exception_ptr(platform::PlatformError(
        "com.apple.coreaudio.avfaudio", code,
        {{std::string(platform::NSLocalizedDescriptionKey), std::string("Audio unit busy")}}));
}

// Member order matters: members are built top to bottom, and the sleeper needs the clock while the
// executor needs both. Destruction runs in reverse, so nothing outlives what it refers to.
struct Fixture {
    platform::ManualClock clock {1000.0};
    RecordingSleeper sleeper {clock};
    RetryExecutor executor {clock, sleeper};
    FixedRandom random;
};

// Keeps only the "Lumivex.Retry" records, in order, so lines from other categories can't disturb
// the exact comparisons.
std::vector<std::string> messages(const platform::LogCapture& capture)
{
    std::vector<std::string> out;
    for (const auto& r : capture.records("Lumivex.Retry"))
        out.push_back(r.message);
    return out;
}

} // namespace

TEST(RetryExecutorTest, ASuccessAtOnceCountsAndLogsNothing)
{
    Fixture f;
    platform::LogCapture capture;
    const auto result = f.executor.execute(AudioEngineRetryPolicy(), "start", [] { return 42; });
    EXPECT_EQ(result.value, 42);
    EXPECT_EQ(result.attempts, 1);
    // An exact zero is fair here because only the sleeper advances the clock, and it was not
    // called.
    EXPECT_EQ(result.totalDuration, 0);
    EXPECT_TRUE(messages(capture).empty());
    const auto m = f.executor.metrics();
    EXPECT_EQ(m.totalOperations, 1);
    EXPECT_EQ(m.successfulOperations, 1);
    EXPECT_EQ(m.totalRetries, 0);
    EXPECT_TRUE(f.sleeper.waits.empty());
}

TEST(RetryExecutorTest, TransientFailuresAreRetriedAfterTheBackOff)
{
    Fixture f;
    platform::LogCapture capture;
    int calls = 0;
    std::vector<std::int64_t> retries;
    const AudioEngineRetryPolicy policy(f.random);
    const auto result = f.executor.execute(
        policy, "Audio engine start",
        [&] {
            // Calls 1 and 2 throw and call 3 returns, which just fits the policy's budget of three
            // attempts.
            if (++calls < 3)
                std::rethrow_exception(audioError());
            return std::string("running");
        },
        [&](const std::exception_ptr& error, std::int64_t attempt) {
            EXPECT_EQ(platform::localizedDescription(error), "Audio unit busy");
            retries.push_back(attempt);
        });
    EXPECT_EQ(result.value, "running");
    EXPECT_EQ(result.attempts, 3);
    // The clock starts at 1000.0 and adds 0.1 and 0.2 in floating point, so the difference may be
    // off by a rounding error.
    EXPECT_NEAR(result.totalDuration, 0.3, 1e-9) << "the two waits";
    // The callback gets the number of the attempt that has just failed; the successful third
    // attempt does not trigger it.
    EXPECT_EQ(retries, (std::vector<std::int64_t> {1, 2}));
    EXPECT_EQ(f.sleeper.waits, (std::vector<std::uint64_t> {100000000, 200000000}));
    EXPECT_EQ(f.executor.metrics().totalRetries, 2);
    EXPECT_EQ(messages(capture),
              (std::vector<std::string> {"Audio engine start failed (attempt 1/3): Audio unit busy. Retrying in 0.10s",
                                         "Audio engine start failed (attempt 2/3): Audio unit busy. Retrying in 0.20s",
                                         "Audio engine start succeeded after 3 attempt(s) in 0.30s"}));
}

TEST(RetryExecutorTest, FinalFailuresCarryTheLastErrorAndTheAttempts)
{
    // attempts and waits are the expected counts. A wait falls only between two attempts, so waits
    // is one less than attempts.
    struct Case {
        const char* name;
        std::shared_ptr<RetryPolicy> policy;
        std::exception_ptr error;
        std::int64_t attempts;
        std::size_t waits;
    };
    // Declared before the cases so that it is destroyed after the policies that were given it.
    FixedRandom random;
    const auto notRetryable = std::make_exception_ptr(platform::PlatformError("Elsewhere", 1));
    const Case cases[] = {
        {"retryable until the budget is spent", std::make_shared<AudioEngineRetryPolicy>(random), audioError(), 3, 2},
        {"not retryable", std::make_shared<AudioEngineRetryPolicy>(random), notRetryable, 1, 0},
        {"no retry", std::make_shared<NoRetryPolicy>(), audioError(), 1, 0},
    };
    for (const auto& c : cases) {
        // A new executor for each case starts the metrics at zero, so the counts below belong to
        // this case alone.
        Fixture f;
        platform::LogCapture capture;
        int calls = 0;
        try {
            f.executor.executeSync(*c.policy, "op", [&]() -> int {
                ++calls;
                // Each attempt fails with its own error; the last one is kept.
                if (calls == 1 && c.attempts > 1)
                    throw platform::PlatformError("com.apple.coreaudio.avfaudio", -10851);
                // In the first case call 1 throws a separate error and calls 2 and 3 throw this
                // one, so the identity check below fails if the executor keeps the first error.
                std::rethrow_exception(c.error);
            });
            ADD_FAILURE() << c.name;
        } catch (const RetryError& error) {
            EXPECT_EQ(error.attempts(), c.attempts) << c.name;
            // Equality of exception_ptr means the same exception object, not an equal code or
            // text.
            EXPECT_EQ(error.underlyingError(), c.error) << c.name;
            EXPECT_EQ(error.localizedDescription(), "Operation failed after " + std::to_string(c.attempts)
                                                        + " attempt(s): " + platform::localizedDescription(c.error))
                << c.name;
        }
        EXPECT_EQ(calls, c.attempts) << c.name;
        EXPECT_EQ(f.sleeper.waits.size(), c.waits) << c.name;
        const auto m = f.executor.metrics();
        EXPECT_EQ(m.failedOperations, 1) << c.name;
        EXPECT_EQ(m.successfulOperations, 0) << c.name;
        const auto lines = messages(capture);
        // Must stop the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(lines.empty()) << c.name;
        // Only the last line is compared because the retried case logs its retry lines before it.
        EXPECT_EQ(lines.back(), "op failed after " + std::to_string(c.attempts)
                                    + " attempt(s): " + platform::localizedDescription(c.error))
            << c.name;
    }
}

TEST(RetryExecutorTest, APolicyWithoutAttemptsNeverRunsTheOperation)
{
    Fixture f;
    platform::LogCapture capture;
    // The predicate accepts every error, so the budget of zero attempts is the only thing that
    // stops the operation.
    const ExponentialBackoffPolicy none(0, 0.1, 1, [](const std::exception_ptr&) { return true; });
    bool ran = false;
    try {
        f.executor.execute(none, "op", [&] { ran = true; });
        ADD_FAILURE();
    } catch (const RetryError& error) {
        EXPECT_EQ(error.attempts(), 0);
        // With no attempt there is no error to pass on, so the executor supplies one of its own
        // under its own domain.
        const auto underlying = platform::toPlatformError(error.underlyingError());
        EXPECT_EQ(underlying.domain(), "RetryExecutor");
        EXPECT_EQ(underlying.code(), -1);
        EXPECT_EQ(error.localizedDescription(), "Operation failed after 0 attempt(s): Unknown error");
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(messages(capture), (std::vector<std::string> {"op failed after 0 attempt(s): Unknown error"}));
}

TEST(RetryExecutorTest, MetricsAndTheLoggingSwitch)
{
    Fixture f;
    auto m = f.executor.metrics();
    EXPECT_EQ(m.totalOperations, 0);
    // With no operations the rates must be 0; a plain 0/0 would give NaN, which equals nothing.
    EXPECT_EQ(m.successRate, 0);
    EXPECT_EQ(m.averageRetries(), 0);

    f.executor.setLoggingEnabled(false);
    platform::LogCapture capture;
    const AudioEngineRetryPolicy policy(f.random);
    EXPECT_EQ(f.executor.executeSimple(policy, "ok", [] { return 1; }), 1);
    EXPECT_THROW(f.executor.executeSimple(policy, "bad", []() -> int { std::rethrow_exception(audioError()); }),
                 RetryError);
    EXPECT_TRUE(messages(capture).empty());
    // m is a copy taken earlier, so it has to be read again after the calls. "ok" adds no retry
    // and "bad" adds two over its three attempts: success rate 1/2, average retries 2/2.
    m = f.executor.metrics();
    EXPECT_EQ(m.totalOperations, 2);
    EXPECT_EQ(m.failedOperations, 1);
    EXPECT_EQ(m.totalRetries, 2);
    EXPECT_DOUBLE_EQ(m.successRate, 0.5);
    EXPECT_DOUBLE_EQ(m.averageRetries(), 1.0);

    f.executor.resetMetrics();
    m = f.executor.metrics();
    EXPECT_EQ(m.totalOperations + m.successfulOperations + m.failedOperations + m.totalRetries, 0);
    // Resetting the metrics leaves the logging switch as it was set.
    EXPECT_FALSE(f.executor.isLoggingEnabled());
}

TEST(RetryExecutorTest, ConvenienceCallsUseTheirDomainPolicies)
{
    Fixture f;
    int calls = 0;
    // The video decoder policy allows two attempts.
    EXPECT_THROW(f.executor.executeVideoDecoderOperation("decode",
                                                         [&] {
                                                             ++calls;
                                                             throw platform::PlatformError("com.apple.VideoToolbox", -12911);
                                                         }),
                 RetryError);
    EXPECT_EQ(calls, 2);
    calls = 0;
    // A missing file is not retried on load.
    EXPECT_THROW(f.executor.executeMediaLoad("load",
                                             [&] {
                                                 ++calls;
                                                 throw platform::PlatformError::fromErrno(ENOENT, "/missing");
                                             }),
                 RetryError);
    EXPECT_EQ(calls, 1);
    calls = 0;
    EXPECT_EQ(f.executor.executeReaderCreation("reader",
                                               [&] {
                                                   // Only the first call fails, so getting 7 back
                                                   // proves that this error was retried.
                                                   if (++calls == 1)
                                                       throw platform::PlatformError("AVFoundationErrorDomain", -11847);
                                                   return 7;
                                               }),
              7);
    EXPECT_EQ(f.executor.executeAudioOperation("audio", [] { return 3; }), 3);
}

TEST(RetryExecutorTest, CancellingDuringTheRealWaitEndsTheCallWithoutCountingAFailure)
{
    RetryExecutor executor;  // the real clock and sleeper
    executor.setLoggingEnabled(false);
    // A back-off of a minute that only the cancellation can end.
    const ExponentialBackoffPolicy policy(3, 60, 60, [](const std::exception_ptr&) { return true; });
    std::stop_source stop;
    // Signals from the worker that the first attempt has failed. It can be set only once, which
    // holds because the cancelled wait prevents a second retry.
    std::promise<void> retrying;
    // The async policy forces a separate thread; a deferred call would not start until get(), and
    // the wait below would hang. The future is declared after everything the lambda captures, so
    // its destructor joins the worker while those objects still exist.
    auto call = std::async(std::launch::async, [&] {
        executor.execute(
            policy, "op", []() -> int { throw platform::PlatformError("x", 1); },
            [&](const std::exception_ptr&, std::int64_t) { retrying.set_value(); }, stop.get_token());
    });
    // Relies on the callback running before the back-off; if it came afterwards, this would block
    // for the full minute.
    retrying.get_future().wait();
    stop.request_stop();
    // get() rethrows the worker's exception here and also ensures the call has ended before the
    // metrics are read.
    EXPECT_THROW(call.get(), QVRMediaHolder::CancellationError);
    const auto m = executor.metrics();
    EXPECT_EQ(m.totalOperations, 1);
    // The retry is counted before its wait, so it stays counted although the second attempt never
    // ran.
    EXPECT_EQ(m.totalRetries, 1);
    EXPECT_EQ(m.failedOperations, 0);
    EXPECT_EQ(m.successfulOperations, 0);

    // Already cancelled: the first wait ends at once.
    std::stop_source cancelled;
    cancelled.request_stop();
    int calls = 0;
    EXPECT_THROW(executor.execute(policy, "op", [&]() -> int { ++calls; throw platform::PlatformError("x", 1); },
                                  {}, cancelled.get_token()),
                 QVRMediaHolder::CancellationError);
    // A token that is already stopped does not prevent the first attempt; it takes effect at the
    // wait that follows the failure.
    EXPECT_EQ(calls, 1);
}

TEST(RetryExecutorTest, DelaysThatAreNotWaitsAreTruncatedSafely)
{
    // A policy whose back-off is negative or not a number waits nothing.
    struct OddPolicy final : RetryPolicy {
        double value;
        explicit OddPolicy(double v) : value(v) {}
        // Two attempts give exactly one wait to inspect.
        std::int64_t maxAttempts() const override { return 2; }
        double baseDelay() const override { return 0; }
        // A maximum of 0 does not cap the wait: the executor uses what delay() returns, as the 1
        // ns case shows.
        double maxDelay() const override { return 0; }
        bool shouldRetry(const std::exception_ptr&, std::int64_t) const override { return true; }
        double delay(std::int64_t) const override { return value; }
    };
    // 1.5e-9 s is 1.5 ns and is cut to 1. Converting a negative number or NaN to an unsigned
    // integer is undefined in C++, so those two have to become 0 before the cast.
    for (double value : {-0.5, std::nan(""), 1.5e-9}) {
        Fixture f;
        f.executor.setLoggingEnabled(false);
        int calls = 0;
        EXPECT_EQ(f.executor.executeSimple(OddPolicy(value), "op",
                                           [&] {
                                               if (++calls == 1)
                                                   throw platform::PlatformError("x", 1);
                                               return 1;
                                           }),
                  1);
        // The sleeper is called even for a wait of zero. The assertion also guards the index
        // below.
        ASSERT_EQ(f.sleeper.waits.size(), 1u);
        // NaN > 0 is false, so NaN shares the expected 0 with the negative value.
        EXPECT_EQ(f.sleeper.waits[0], value > 0 ? 1u : 0u) << value;
    }
}
