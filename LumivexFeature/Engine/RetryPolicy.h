#pragma once

#include <cstdint>
#include <exception>
#include <functional>

namespace LumivexFeature {

// A source of uniformly distributed 64-bit integers; used for back-off jitter.
// Implementations must be safe to use from several threads at once.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual std::uint64_t next() = 0;
};

// The process's random source (a generator per thread, seeded from the system).
RandomSource& systemRandomSource();

// Decides, for an operation that has just failed, whether another attempt is
// worth making and how long to wait before it. Policies are small immutable
// values, safe to copy and use from any thread.
class RetryPolicy {
public:
    explicit RetryPolicy(RandomSource& random = systemRandomSource()) : random_(&random) {}
    virtual ~RetryPolicy() = default;

    // The most attempts an operation may get, the first included.
    virtual std::int64_t maxAttempts() const = 0;
    // Back-off after the first failed attempt, before jitter (seconds).
    virtual double baseDelay() const = 0;
    // Upper bound of every back-off (seconds).
    virtual double maxDelay() const = 0;
    // Whether to try again after attempt number `attempt` (1 for the first)
    // failed with `error`.
    virtual bool shouldRetry(const std::exception_ptr& error, std::int64_t attempt) const = 0;
    // Seconds to wait after attempt number `attempt` failed: baseDelay ×
    // 2^(attempt − 1), plus a jitter of 0 to 30 % of that, at most maxDelay.
    virtual double delay(std::int64_t attempt) const;

protected:
    RandomSource& random() const { return *random_; }

private:
    RandomSource* random_;
};

// Starting and configuring the audio engine: 3 attempts, 0.1 s … 1 s.
class AudioEngineRetryPolicy final : public RetryPolicy {
public:
    using RetryPolicy::RetryPolicy;
    std::int64_t maxAttempts() const override { return 3; }
    double baseDelay() const override { return 0.1; }
    double maxDelay() const override { return 1.0; }
    bool shouldRetry(const std::exception_ptr& error, std::int64_t attempt) const override;
};

// Video decompression: 2 attempts, 0.2 s … 2 s.
class VideoDecoderRetryPolicy final : public RetryPolicy {
public:
    using RetryPolicy::RetryPolicy;
    std::int64_t maxAttempts() const override { return 2; }
    double baseDelay() const override { return 0.2; }
    double maxDelay() const override { return 2.0; }
    bool shouldRetry(const std::exception_ptr& error, std::int64_t attempt) const override;
};

// Creating an asset reader: 3 attempts, 0.15 s … 1.5 s.
class ReaderCreationRetryPolicy final : public RetryPolicy {
public:
    using RetryPolicy::RetryPolicy;
    std::int64_t maxAttempts() const override { return 3; }
    double baseDelay() const override { return 0.15; }
    double maxDelay() const override { return 1.5; }
    bool shouldRetry(const std::exception_ptr& error, std::int64_t attempt) const override;
};

// Loading a media file: 3 attempts, 0.3 s … 3 s.
class MediaLoadRetryPolicy final : public RetryPolicy {
public:
    using RetryPolicy::RetryPolicy;
    std::int64_t maxAttempts() const override { return 3; }
    double baseDelay() const override { return 0.3; }
    double maxDelay() const override { return 3.0; }
    bool shouldRetry(const std::exception_ptr& error, std::int64_t attempt) const override;
};

// Operations that must not be repeated: one attempt, no wait.
class NoRetryPolicy final : public RetryPolicy {
public:
    using RetryPolicy::RetryPolicy;
    std::int64_t maxAttempts() const override { return 1; }
    double baseDelay() const override { return 0; }
    double maxDelay() const override { return 0; }
    bool shouldRetry(const std::exception_ptr&, std::int64_t) const override { return false; }
    double delay(std::int64_t) const override { return 0; }
};

// A policy whose constants and error test its creator gives. The check may
// be called from any thread.
class ExponentialBackoffPolicy final : public RetryPolicy {
public:
    using RetryableCheck = std::function<bool(const std::exception_ptr& error)>;

    ExponentialBackoffPolicy(std::int64_t maxAttempts, double baseDelay, double maxDelay,
                             RetryableCheck retryableCheck, RandomSource& random = systemRandomSource());

    std::int64_t maxAttempts() const override { return maxAttempts_; }
    double baseDelay() const override { return baseDelay_; }
    double maxDelay() const override { return maxDelay_; }
    const RetryableCheck& retryableCheck() const { return retryableCheck_; }
    // False once the budget is spent, without asking the check.
    bool shouldRetry(const std::exception_ptr& error, std::int64_t attempt) const override;

private:
    std::int64_t maxAttempts_;
    double baseDelay_;
    double maxDelay_;
    RetryableCheck retryableCheck_;
};

} // namespace LumivexFeature
