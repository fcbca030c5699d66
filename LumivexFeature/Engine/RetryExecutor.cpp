/*
 * Repeats an operation until it succeeds, its policy gives up or a stop request ends a back-off
 * wait, and counts the outcomes. The header's templates wrap the caller's function for
 * runAttempts, which after a failure asks the policy whether and how long to wait, then sleeps
 * through the RetrySleeper. A final failure leaves as RetryError, a cancelled wait as
 * CancellationError. Concurrent calls share the counters and logging switch under mutex_, while
 * the attempt number, last error and start time stay local to a call.
 */
#include "LumivexFeature/Engine/RetryExecutor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/Logger.h"
#include "QVRMediaHolder/Services/MediaAnalysisError.h"

namespace LumivexFeature {

namespace {

const platform::Logger& retryLog()
{
    static const platform::Logger log("Lumivex", "Retry");
    return log;
}

class SystemRetrySleeper final : public RetrySleeper {
public:
    void sleep(std::uint64_t nanoseconds, std::stop_token stop) override
    {
        // The mutex and condition are local and nobody notifies them: a stop request or the
        // timeout ends the wait. Concurrent sleeps on the one shared sleeper therefore never meet.
        std::mutex mutex;
        std::condition_variable_any condition;
        std::unique_lock lock(mutex);
        // Waited in slices, so a wait of centuries never overflows a deadline.
        constexpr std::uint64_t slice = 3600ull * 1000000000ull;
        std::uint64_t remaining = nanoseconds;
        // The body runs at least once, so a zero wait still throws when stop was already
        // requested.
        do {
            if (stop.stop_requested())
                throw QVRMediaHolder::CancellationError();
            const std::uint64_t step = std::min(remaining, slice);
            // The predicate stays false, so a spurious wake-up goes back to waiting instead of
            // shortening the slice. A wait of 9000 s runs as slices of 3600, 3600 and 1800 s.
            condition.wait_for(lock, stop, std::chrono::nanoseconds(step), [] { return false; });
            if (stop.stop_requested())
                throw QVRMediaHolder::CancellationError();
            remaining -= step;
        } while (remaining > 0);
    }
};

// A wait in whole nanoseconds, truncated. A policy's delay that is not a
// number or negative waits nothing; one beyond the range waits the longest
// representable time (still ended by cancellation).
std::uint64_t nanosecondsOf(double seconds)
{
    const double ns = std::trunc(seconds * 1e9);
    // Written as a negated comparison because NaN fails every ordering test and must land here
    // too.
    if (!(ns > 0))
        return 0;
    if (auto exact = platform::checkedInt64(ns))
        return static_cast<std::uint64_t>(*exact);
    return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

std::string twoDecimals(double value)
{
    return platform::format("%.2f", value);
}

} // namespace

RetrySleeper& systemRetrySleeper()
{
    static SystemRetrySleeper sleeper;
    return sleeper;
}

RetryError::RetryError(std::exception_ptr underlyingError, std::int64_t attempts, double totalDuration)
    : underlyingError_(std::move(underlyingError)), attempts_(attempts), totalDuration_(totalDuration)
{
}

std::string RetryError::description() const
{
    return platform::format("Operation failed after %ld attempt(s): %s", attempts_,
                            platform::localizedDescription(underlyingError_));
}

double RetryMetrics::averageRetries() const
{
    return totalOperations > 0 ? static_cast<double>(totalRetries) / static_cast<double>(totalOperations) : 0;
}

RetryExecutor::RetryExecutor(const platform::Clock& clock, RetrySleeper& sleeper) : clock_(clock), sleeper_(sleeper) {}

RetryExecutor& RetryExecutor::shared()
{
    // The default arguments build the system sleeper before this constructor finishes, so at exit
    // the sleeper is destroyed after the executor that refers to it.
    static RetryExecutor executor;
    return executor;
}

bool RetryExecutor::isLoggingEnabled() const
{
    std::lock_guard lock(mutex_);
    return isLoggingEnabled_;
}

void RetryExecutor::setLoggingEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    isLoggingEnabled_ = enabled;
}

RetryMetrics RetryExecutor::metrics() const
{
    // One lock spans all the reads, so the counters and the rate describe the same moment.
    // Operations still running, or cancelled in a wait, are in the total but in neither outcome: 4
    // started and 3 succeeded gives 0.75.
    std::lock_guard lock(mutex_);
    RetryMetrics m;
    m.totalOperations = totalOperations_;
    m.successfulOperations = successfulOperations_;
    m.failedOperations = failedOperations_;
    m.totalRetries = totalRetries_;
    m.successRate = totalOperations_ == 0
        ? 0
        : static_cast<double>(successfulOperations_) / static_cast<double>(totalOperations_);
    return m;
}

void RetryExecutor::resetMetrics()
{
    std::lock_guard lock(mutex_);
    totalOperations_ = 0;
    successfulOperations_ = 0;
    failedOperations_ = 0;
    totalRetries_ = 0;
}

std::pair<std::int64_t, double> RetryExecutor::runAttempts(const RetryPolicy& policy, std::string_view operationName,
                                                           const std::function<void()>& operation,
                                                           const OnRetry& onRetry, std::stop_token stop)
{
    const double start = clock_.now();
    std::exception_ptr lastError;
    std::int64_t attempt = 0;
    {
        // Counted before the first attempt, so an operation that is later cancelled stays in the
        // total.
        std::lock_guard lock(mutex_);
        ++totalOperations_;
    }
    const std::string name(operationName);
    // With a maximum of zero or less the body never runs, and control goes straight to the failure
    // path with no error stored.
    while (attempt < policy.maxAttempts()) {
        ++attempt;
        std::exception_ptr error;
        // The try block holds nothing but the operation, so an exception from the policy, the
        // logger or onRetry is not mistaken for a failed attempt and leaves this method directly.
        try {
            operation();
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            const double now = clock_.now();
            bool logging;
            {
                // The switch is copied under the lock and the message written after its release,
                // so logging never holds up other calls.
                std::lock_guard lock(mutex_);
                ++successfulOperations_;
                logging = isLoggingEnabled_;
            }
            if (attempt >= 2 && logging)
                retryLog().info("%s succeeded after %ld attempt(s) in %ss", name, attempt, twoDecimals(now - start));
            return {attempt, now - start};
        }
        lastError = error;
        // The budget is tested here as well as in the policies, so a policy that says yes on the
        // last attempt cannot cause a wait with no attempt after it. With a maximum of 3, only
        // failures 1 and 2 can lead to a retry.
        if (!(policy.shouldRetry(lastError, attempt) && attempt < policy.maxAttempts()))
            break;
        // Asked once and kept, because the policy may draw fresh jitter on each call; the logged
        // delay and the real one must agree.
        const double delay = policy.delay(attempt);
        bool logging;
        {
            std::lock_guard lock(mutex_);
            logging = isLoggingEnabled_;
        }
        if (logging)
            retryLog().error("%s failed (attempt %ld/%ld): %s. Retrying in %ss", name, attempt, policy.maxAttempts(),
                             platform::localizedDescription(lastError), twoDecimals(delay));
        {
            // The retry counts before its wait, so one cancelled during the wait is still
            // included.
            std::lock_guard lock(mutex_);
            ++totalRetries_;
        }
        if (onRetry)
            onRetry(lastError, attempt);
        sleeper_.sleep(nanosecondsOf(delay), stop);
    }
    const double now = clock_.now();
    bool logging;
    {
        std::lock_guard lock(mutex_);
        ++failedOperations_;
        logging = isLoggingEnabled_;
    }
    const std::string lastText = lastError ? platform::localizedDescription(lastError) : std::string("Unknown error");
    if (logging)
        retryLog().error("%s failed after %ld attempt(s): %s", name, attempt, lastText);
    if (!lastError) {
        lastError = std::make_exception_ptr(platform::PlatformError(
            "RetryExecutor", -1, {{std::string(platform::NSLocalizedDescriptionKey), std::string("Unknown error")}}));
    }
    // The count is of attempts really made: an error the policy refuses at once reports 1,
    // whatever the maximum.
    throw RetryError(lastError, attempt, now - start);
}

} // namespace LumivexFeature
