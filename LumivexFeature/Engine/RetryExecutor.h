#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "LumivexFeature/Engine/RetryPolicy.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Error.h"

namespace LumivexFeature {

// The back-off wait between two attempts.
class RetrySleeper {
public:
    virtual ~RetrySleeper() = default;
    // Waits `nanoseconds`. Throws QVRMediaHolder::CancellationError when
    // `stop` is requested during the wait, at once when it already was.
    virtual void sleep(std::uint64_t nanoseconds, std::stop_token stop) = 0;
};

// Really waits (ends early when stopped).
RetrySleeper& systemRetrySleeper();

// A call that succeeded: its value, the attempts it took (the successful one
// included) and the seconds from its start to the success.
template <class T>
struct RetryResult {
    T value;
    std::int64_t attempts;
    double totalDuration;
};

template <>
struct RetryResult<void> {
    std::int64_t attempts;
    double totalDuration;
};

// A call that failed for good: the error of its last attempt.
class RetryError final : public platform::Error {
public:
    RetryError(std::exception_ptr underlyingError, std::int64_t attempts, double totalDuration);

    const std::exception_ptr& underlyingError() const { return underlyingError_; }
    std::int64_t attempts() const { return attempts_; }
    double totalDuration() const { return totalDuration_; }

    // "Operation failed after <attempts> attempt(s): <underlying error>"
    std::string description() const override;

private:
    std::exception_ptr underlyingError_;
    std::int64_t attempts_;
    double totalDuration_;
};

struct RetryMetrics {
    std::int64_t totalOperations = 0;
    std::int64_t successfulOperations = 0;
    std::int64_t failedOperations = 0;
    std::int64_t totalRetries = 0;
    // successfulOperations ÷ totalOperations; 0 without operations.
    double successRate = 0;

    // totalRetries ÷ totalOperations; 0 without operations.
    double averageRetries() const;
};

// Runs an operation under a retry policy: repeats it after each failure the
// policy calls transient, waiting the policy's back-off between attempts, and
// keeps counters of operations, successes, failures and retries.
//
// execute() blocks its caller for the attempts and waits: call it off the
// main thread. Several calls may run at once (also on the shared instance);
// the counters and the logging switch are guarded by a lock that is never
// held while the operation, the retry callback or a wait runs. A call ends
// early with QVRMediaHolder::CancellationError when its stop token is
// requested during a back-off wait.
class RetryExecutor {
public:
    using OnRetry = std::function<void(const std::exception_ptr& error, std::int64_t attempt)>;

    // Durations come from `clock` (wall-clock seconds), waits from `sleeper`;
    // both must outlive the executor.
    explicit RetryExecutor(const platform::Clock& clock = platform::systemClock(),
                           RetrySleeper& sleeper = systemRetrySleeper());

    // The process-wide executor.
    static RetryExecutor& shared();

    bool isLoggingEnabled() const;
    void setLoggingEnabled(bool enabled);
    RetryMetrics metrics() const;
    // Zeroes the counters; the logging switch stays.
    void resetMetrics();

    // Throws RetryError after the last failure, or CancellationError.
    template <class F>
    auto execute(const RetryPolicy& policy, std::string_view operationName, F&& operation, OnRetry onRetry = {},
                 std::stop_token stop = {}) -> RetryResult<std::invoke_result_t<F&>>
    {
        using T = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<T>) {
            const auto [attempts, duration] = runAttempts(policy, operationName, [&] { operation(); }, onRetry, stop);
            return RetryResult<void> {attempts, duration};
        } else {
            std::optional<T> value;
            const auto [attempts, duration] =
                runAttempts(policy, operationName, [&] { value.emplace(operation()); }, onRetry, stop);
            return RetryResult<T> {std::move(*value), attempts, duration};
        }
    }

    // execute() without the retry callback, giving the value only.
    template <class F>
    auto executeSimple(const RetryPolicy& policy, std::string_view operationName, F&& operation,
                       std::stop_token stop = {}) -> std::invoke_result_t<F&>
    {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>)
            execute(policy, operationName, std::forward<F>(operation), {}, stop);
        else
            return std::move(execute(policy, operationName, std::forward<F>(operation), {}, stop).value);
    }

    // execute() for a plain function, without the retry callback.
    template <class F>
    auto executeSync(const RetryPolicy& policy, std::string_view operationName, F&& operation,
                     std::stop_token stop = {}) -> RetryResult<std::invoke_result_t<F&>>
    {
        return execute(policy, operationName, std::forward<F>(operation), {}, stop);
    }

    template <class F>
    auto executeAudioOperation(std::string_view operationName, F&& operation, std::stop_token stop = {})
    {
        return executeSimple(AudioEngineRetryPolicy(), operationName, std::forward<F>(operation), stop);
    }
    template <class F>
    auto executeVideoDecoderOperation(std::string_view operationName, F&& operation, std::stop_token stop = {})
    {
        return executeSimple(VideoDecoderRetryPolicy(), operationName, std::forward<F>(operation), stop);
    }
    template <class F>
    auto executeReaderCreation(std::string_view operationName, F&& operation, std::stop_token stop = {})
    {
        return executeSimple(ReaderCreationRetryPolicy(), operationName, std::forward<F>(operation), stop);
    }
    template <class F>
    auto executeMediaLoad(std::string_view operationName, F&& operation, std::stop_token stop = {})
    {
        return executeSimple(MediaLoadRetryPolicy(), operationName, std::forward<F>(operation), stop);
    }

private:
    // The attempt loop; `attempt` runs the operation once and throws when it
    // fails. Returns the attempts made and the seconds taken.
    std::pair<std::int64_t, double> runAttempts(const RetryPolicy& policy, std::string_view operationName,
                                                const std::function<void()>& attempt, const OnRetry& onRetry,
                                                std::stop_token stop);

    const platform::Clock& clock_;
    RetrySleeper& sleeper_;

    mutable std::mutex mutex_;
    bool isLoggingEnabled_ = true;
    std::int64_t totalOperations_ = 0;
    std::int64_t successfulOperations_ = 0;
    std::int64_t failedOperations_ = 0;
    std::int64_t totalRetries_ = 0;
};

} // namespace LumivexFeature
