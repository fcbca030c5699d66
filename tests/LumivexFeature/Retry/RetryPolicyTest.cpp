/*
 * Checks the retry policies on three questions: how long to wait before an attempt, how many
 * attempts there are, and which errors deserve another one. Errors are built as exception pointers
 * and given to shouldRetry() with an attempt number, while delay() is read on its own with a fixed
 * random source, so its results are exact numbers. An error passes through two gates, the attempt
 * budget and then the policy's judgement, and the cases vary one gate while holding the other
 * open. No test waits or retries anything.
 */
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "LumivexFeature/Engine/RetryPolicy.h"
#include "LumivexFeature/Models/MediaError.h"
#include "Platform/Foundation/Error.h"

using namespace LumivexFeature;

namespace {

// Gives the same number every time.
struct FixedRandom final : RandomSource {
    std::uint64_t value;
    explicit FixedRandom(std::uint64_t v) : value(v) {}
    std::uint64_t next() override { return value; }
};

// shouldRetry() takes an exception pointer, so the error is wrapped here without being thrown. The
// domain is taken by value and moved on into the error.
std::exception_ptr platformError(std::string domain, std::int64_t code)
{
    return std::make_exception_ptr(platform::PlatformError(std::move(domain), code));
}

// The two ends of the 64-bit range stand for a jitter factor of 1.0 and 1.3. With a base of 0.1 at
// attempt 1 they give 0.1 and 0.13.
const std::uint64_t noJitter = 0;
const std::uint64_t fullJitter = std::numeric_limits<std::uint64_t>::max();

} // namespace

// The wait is base × 2^(attempt − 1), stretched by up to 30 percent and then cut to the cap. The
// cap comes last: with base 1.0 and cap 1.5, attempt 2 gives 1.5 even with full jitter, where
// capping first would give 1.95.
TEST(RetryPolicyTest, BackOffDoublesPerAttemptWithUpToThirtyPercentJitterAndACap)
{
    struct Case {
        double base;
        double cap;
        std::int64_t attempt;
        double low;   // no jitter
        double high;  // full jitter
    };
    // The third row traced: 0.3 doubled once is 0.6, and 0.6 × 1.3 is 0.78, both below the cap of
    // 3.0.
    const Case cases[] = {
        {0.1, 1.0, 1, 0.1, 0.13},  {0.1, 1.0, 2, 0.2, 0.26}, {0.3, 3.0, 2, 0.6, 0.78},
        {1.0, 1.5, 1, 1.0, 1.3},   {1.0, 1.5, 2, 1.5, 1.5},  // 2.0 … 2.6 capped
        {0.2, 2.0, 0, 0.1, 0.13},  // half the base before the first attempt
        {0.1, 1.0, 40, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        FixedRandom low(noJitter);
        FixedRandom high(fullJitter);
        // The error check is null because only delay() is asked here, which needs no error.
        const ExponentialBackoffPolicy lowPolicy(5, c.base, c.cap, nullptr, low);
        const ExponentialBackoffPolicy highPolicy(5, c.base, c.cap, nullptr, high);
        EXPECT_DOUBLE_EQ(lowPolicy.delay(c.attempt), c.low) << c.base << " " << c.attempt;
        EXPECT_DOUBLE_EQ(highPolicy.delay(c.attempt), c.high) << c.base << " " << c.attempt;
    }
    // The system source stays inside the range and varies.
    const AudioEngineRetryPolicy policy;
    // One draw that differs from the first is enough. The bounds 0.2 and 0.26 are those of base
    // 0.1 at attempt 2, so they also fix the base of the audio policy.
    bool varied = false;
    const double first = policy.delay(2);
    for (int i = 0; i < 200; ++i) {
        const double d = policy.delay(2);
        ASSERT_GE(d, 0.2);
        ASSERT_LE(d, 0.26);
        varied = varied || d != first;
    }
    EXPECT_TRUE(varied);
    // Attempt numbers out of use still give a finite wait.
    EXPECT_TRUE(std::isfinite(policy.delay(std::numeric_limits<std::int64_t>::min())));
    // A huge attempt number must end at the audio policy's cap. The cap is returned as it stands,
    // so an exact comparison holds.
    EXPECT_EQ(policy.delay(std::numeric_limits<std::int64_t>::max()), 1.0);
}

TEST(RetryPolicyTest, DomainPoliciesHaveTheirBudgets)
{
    EXPECT_EQ(AudioEngineRetryPolicy().maxAttempts(), 3);
    EXPECT_EQ(VideoDecoderRetryPolicy().maxAttempts(), 2);
    EXPECT_EQ(ReaderCreationRetryPolicy().maxAttempts(), 3);
    EXPECT_EQ(MediaLoadRetryPolicy().maxAttempts(), 3);
    EXPECT_DOUBLE_EQ(ReaderCreationRetryPolicy().baseDelay(), 0.15);
    EXPECT_DOUBLE_EQ(ReaderCreationRetryPolicy().maxDelay(), 1.5);
    // A budget of 1 leaves the first try alone. The code used below is one the audio policy
    // retries in any domain, so the refusal comes from this policy and not from the error.
    const NoRetryPolicy none;
    EXPECT_EQ(none.maxAttempts(), 1);
    for (std::int64_t attempt : {0, 1, 5}) {
        EXPECT_FALSE(none.shouldRetry(platformError("AudioDomain", -10851), attempt));
        EXPECT_EQ(none.delay(attempt), 0);
    }
}

// Every row is asked at attempt 1, below the smallest budget of 2, so the classification alone
// decides the result.
TEST(RetryPolicyTest, DomainPoliciesClassifyErrorsByTheirTables)
{
    const AudioEngineRetryPolicy audio;
    const VideoDecoderRetryPolicy video;
    const ReaderCreationRetryPolicy reader;
    const MediaLoadRetryPolicy load;
    struct Case {
        const RetryPolicy* policy;
        const char* name;
        std::string domain;
        std::int64_t code;
        bool retry;
    };
    // The rows also fix an order of precedence. Code -10877 is refused although "CoreAudio"
    // contains the word that otherwise earns a retry, so the refused codes are tested before the
    // domain. The reader rows give -11847 opposite answers in two domains, so there the code alone
    // does not decide.
    const Case cases[] = {
        {&audio, "Audio inside a longer domain", "com.example.CoreAudioThing", 5, true},
        {&audio, "invalid property value anywhere", "Elsewhere", -10851, true},
        {&audio, "other code elsewhere", "Elsewhere", 1, false},
        {&audio, "invalid element even in an Audio domain", "CoreAudio", -10877, false},
        {&audio, "invalid parameter", "Elsewhere", -10878, true},
        {&audio, "the word is case-sensitive", "coreaudio", 1, false},
        {&video, "VideoToolbox domain", "com.apple.VideoToolbox", -12909, true},
        {&video, "invalid session", "com.apple.VideoToolbox", -12903, false},
        {&video, "malfunction anywhere", "Elsewhere", -12911, true},
        {&video, "parameter error anywhere", "Elsewhere", -12902, true},
        {&video, "other code elsewhere", "Elsewhere", 7, false},
        {&reader, "Cocoa error", "NSCocoaErrorDomain", -11847, false},
        {&reader, "interrupted", "AVFoundationErrorDomain", -11847, true},
        {&reader, "format not recognized", "AVFoundationErrorDomain", -11828, false},
        {&reader, "unknown", "AVFoundationErrorDomain", -11800, true},
        {&reader, "other AVFoundation code", "AVFoundationErrorDomain", -11821, true},
        {&load, "VideoToolbox error", "com.apple.VideoToolbox", -12903, true},
        {&load, "Cocoa unknown read", "NSCocoaErrorDomain", 256, true},
        {&load, "Cocoa code 4", "NSCocoaErrorDomain", 4, true},
        {&load, "no permission", "NSCocoaErrorDomain", 257, false},
        {&load, "no such file", "NSCocoaErrorDomain", 260, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.policy->shouldRetry(platformError(c.domain, c.code), 1), c.retry) << c.name;

    // An error that is not a platform error: its what() text under the generic domain.
    EXPECT_FALSE(reader.shouldRetry(std::make_exception_ptr(std::runtime_error("boom")), 1));
    // The same error gets opposite answers: the reader policy refuses what it does not know, the
    // load policy retries it.
    EXPECT_TRUE(load.shouldRetry(std::make_exception_ptr(std::runtime_error("boom")), 1));
}

TEST(RetryPolicyTest, MediaErrorsDecideThemselvesUntilTheBudgetIsSpent)
{
    const auto retryable = std::make_exception_ptr(MediaError::seekFailed(nullptr));
    // The name is legal here, as "final" has a special meaning only in class and virtual function
    // declarations.
    const auto final = std::make_exception_ptr(MediaError::unsupportedFormat("raw"));
    const AudioEngineRetryPolicy audio;
    const VideoDecoderRetryPolicy video;
    const ReaderCreationRetryPolicy reader;
    const MediaLoadRetryPolicy load;
    for (const RetryPolicy* policy : std::initializer_list<const RetryPolicy*> {&audio, &video, &reader, &load}) {
        // A MediaError is judged by itself, whatever the policy's table says.
        EXPECT_TRUE(policy->shouldRetry(retryable, 1));
        EXPECT_FALSE(policy->shouldRetry(final, 1));
        // The budget counts attempts from 1 and the attempt that equals it is already refused.
        // With a budget of 3, attempts 1 and 2 may be followed by another.
        EXPECT_FALSE(policy->shouldRetry(retryable, policy->maxAttempts()));
        EXPECT_FALSE(policy->shouldRetry(platformError("com.apple.VideoToolbox", -12911), policy->maxAttempts()));
    }
    // The literal 2 fixes the video budget independently of maxAttempts(), which the loop relies
    // on.
    EXPECT_FALSE(video.shouldRetry(retryable, 2));
    // A load failure of a missing file is final, through MediaError's own test.
    const auto missing = std::make_exception_ptr(
        MediaError::loadFailed(platform::Url::fromFilePath("/x"), platformError("NSCocoaErrorDomain", 260)));
    EXPECT_FALSE(audio.shouldRetry(missing, 1));
}

// Attempts 1 and 2 reach the check, so the counter stands at 2. Attempts 3 and 4 are refused by
// the budget first and leave it there.
TEST(RetryPolicyTest, GeneralPolicyAsksItsCheckOnlyWithinTheBudget)
{
    std::atomic<int> calls {0};
    const ExponentialBackoffPolicy policy(3, 0.1, 1.0, [&](const std::exception_ptr&) {
        ++calls;
        return true;
    });
    EXPECT_TRUE(policy.shouldRetry(platformError("x", 1), 1));
    EXPECT_TRUE(policy.shouldRetry(platformError("x", 1), 2));
    EXPECT_EQ(calls.load(), 2);
    EXPECT_FALSE(policy.shouldRetry(platformError("x", 1), 3));
    EXPECT_FALSE(policy.shouldRetry(platformError("x", 1), 4));
    EXPECT_EQ(calls.load(), 2);
    // Budget left over does not help when the check says no.
    const ExponentialBackoffPolicy never(3, 0.1, 1.0, [](const std::exception_ptr&) { return false; });
    EXPECT_FALSE(never.shouldRetry(platformError("x", 1), 1));
}
