/*
 * Decides which failures deserve another attempt and how long the back-off before it lasts. The
 * four domain policies pass their own table of domains and codes to classify, which consults it
 * after the attempt budget and MediaError's own verdict. ExponentialBackoffPolicy asks its
 * creator's check instead. The delay calculation is shared through RetryPolicy and draws its
 * jitter from the policy's RandomSource.
 */
#include "LumivexFeature/Engine/RetryPolicy.h"

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "LumivexFeature/Models/MediaError.h"
#include "Platform/Foundation/Error.h"

namespace LumivexFeature {

namespace {

class SystemRandomSource final : public RandomSource {
public:
    std::uint64_t next() override
    {
        // The generator belongs to the thread, not to the object, so concurrent callers need no
        // lock and do not share a sequence.
        thread_local std::mt19937_64 generator = [] {
            std::random_device device;
            std::seed_seq seed {device(), device(), device(), device()};
            return std::mt19937_64(seed);
        }();
        return generator();
    }
};

// The error's MediaError judgement when it is one.
std::optional<bool> mediaErrorRetryable(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so null is answered first.
    if (!error)
        return std::nullopt;
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it lets the catch clauses test
        // its type. An empty result means "not a MediaError", which differs from a MediaError that
        // says false.
        std::rethrow_exception(error);
    } catch (const MediaError& mediaError) {
        return mediaError.isRetryable();
    } catch (...) {
        return std::nullopt;
    }
}

// The domain policies' common steps: the budget, then MediaError's own
// judgement, then the policy's table over the error's domain and code.
template <class Table>
bool classify(const RetryPolicy& policy, const std::exception_ptr& error, std::int64_t attempt, Table table)
{
    if (attempt >= policy.maxAttempts())
        return false;
    // This tests whether a verdict exists, not what it is: a MediaError that is not retryable
    // returns false here and never reaches the table.
    if (auto retryable = mediaErrorRetryable(error))
        return *retryable;
    const auto platformError = platform::toPlatformError(error);
    return table(std::string_view(platformError.domain()), platformError.code());
}

constexpr std::string_view avFoundationErrorDomain = "AVFoundationErrorDomain";
constexpr std::string_view videoToolboxErrorDomain = "com.apple.VideoToolbox";

} // namespace

RandomSource& systemRandomSource()
{
    static SystemRandomSource source;
    return source;
}

// Doubles the base per attempt, then adds jitter so that operations failing together do not all
// retry together. With a base of 0.15 s, attempt 3 gives 0.15 × 4 = 0.6 s, and jitter stretches it
// to at most 0.78 s.
double RetryPolicy::delay(std::int64_t attempt) const
{
    const double base = baseDelay();
    const double exponential = base * std::pow(2.0, static_cast<double>(attempt) - 1.0);
    // A fraction from the closed interval [0, 0.3]: 53 random bits over 2^53 − 1.
    const double unit = static_cast<double>(random().next() >> 11) / 9007199254740991.0;
    const double jitter = unit * 0.3;
    const double candidate = exponential + exponential * jitter;
    const double cap = maxDelay();
    // The cap comes after the jitter, so jitter cannot exceed it: a base of 1 s and a cap of 5 s
    // give 4 to 5.2 s at attempt 3, cut to 5 s.
    return candidate > cap ? cap : candidate;
}

bool AudioEngineRetryPolicy::shouldRetry(const std::exception_ptr& error, std::int64_t attempt) const
{
    // The listed codes are matched before the domain, so they decide for errors of any domain; the
    // domain text matters for the remaining codes.
    return classify(*this, error, attempt, [](std::string_view domain, std::int64_t code) {
        if (code == -10851)  // invalid property value
            return true;
        if (code == -10877)  // invalid element
            return false;
        if (code == -10878)  // invalid parameter
            return true;
        return domain.find("Audio") != std::string_view::npos;
    });
}

bool VideoDecoderRetryPolicy::shouldRetry(const std::exception_ptr& error, std::int64_t attempt) const
{
    // With a budget of 2, the table is consulted after the first attempt only. Its codes take
    // precedence over the domain here too.
    return classify(*this, error, attempt, [](std::string_view domain, std::int64_t code) {
        if (code == -12911)  // decoder malfunction
            return true;
        if (code == -12902)  // parameter error
            return true;
        if (code == -12903)  // invalid session
            return false;
        return domain == videoToolboxErrorDomain;
    });
}

bool ReaderCreationRetryPolicy::shouldRetry(const std::exception_ptr& error, std::int64_t attempt) const
{
    // The domain is tested first, so a foreign error is refused whatever its code. Within the
    // domain, -11828 is the one code refused.
    return classify(*this, error, attempt, [](std::string_view domain, std::int64_t code) {
        if (domain != avFoundationErrorDomain)
            return false;
        if (code == -11847)  // operation interrupted
            return true;
        if (code == -11828)  // file format not recognized
            return false;
        return true;  // unknown error (-11800) and every other code
    });
}

bool MediaLoadRetryPolicy::shouldRetry(const std::exception_ptr& error, std::int64_t attempt) const
{
    // The default is the reverse of the reader policy's: a foreign domain is retried, and just two
    // Cocoa codes, for a missing file or missing permission, end the attempts.
    return classify(*this, error, attempt, [](std::string_view domain, std::int64_t code) {
        if (domain != platform::NSCocoaErrorDomain)
            return true;
        if (code == platform::NSFileReadNoPermissionError || code == platform::NSFileReadNoSuchFileError)
            return false;
        return true;  // unknown read error (256) and every other code
    });
}

ExponentialBackoffPolicy::ExponentialBackoffPolicy(std::int64_t maxAttempts, double baseDelay, double maxDelay,
                                                   RetryableCheck retryableCheck, RandomSource& random)
    : RetryPolicy(random)
    , maxAttempts_(maxAttempts)
    , baseDelay_(baseDelay)
    , maxDelay_(maxDelay)
    , retryableCheck_(std::move(retryableCheck))
{
}

bool ExponentialBackoffPolicy::shouldRetry(const std::exception_ptr& error, std::int64_t attempt) const
{
    if (attempt >= maxAttempts_)
        return false;
    // Calling an empty std::function would throw, so a policy without a check never retries.
    // MediaError's own verdict is not consulted here; the check alone judges the error.
    return retryableCheck_ ? retryableCheck_(error) : false;
}

} // namespace LumivexFeature
