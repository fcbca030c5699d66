/*
 * Scripts the native decoder API in memory, where each opaque pointer is really a small heap
 * object that the matching destroy or release call deletes. Tests set the plain fields first and
 * calls then read them without a lock; counters are atomic, and recorded arguments and events are
 * written under the mutex. Calls that take a decoder handle run check on it, and the three video
 * requests share picture for their result. Hooks inside preparation and the next-frame call let a
 * test hold a thread there while another one acts.
 */
#pragma once

// A stand-in for the native core's C functions: every result code, record and
// text can be set, every call is counted, and a destroyed handle is freed so
// that a later use of it is a use-after-free the sanitizers report.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZOZEZizaz/Internal/NativeCoreApi.h"

namespace ZOZEZizaz::testing {

// Result codes are given as numbers: 0 is success throughout the fake, and a track listed in
// failingTrackIndices gives 99.
inline QvrResult code(std::uint32_t value) { return static_cast<QvrResult>(value); }

// A native picture whose bytes live in an allocation of exactly `size` bytes.
struct FakePicture {
    // data.data points into bytes. Moving the picture hands over the same allocation, so the
    // pointer stays valid, but it dies with the picture.
    QvrFrameData data {};
    std::unique_ptr<std::uint8_t[]> bytes;

    // size is independent of stride and height, so a picture can claim more rows than it has bytes
    // for; size 0 gives a null data pointer.
    static FakePicture make(std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t format,
                            std::size_t size, std::int64_t ptsUs = 0)
    {
        FakePicture p;
        if (size > 0) {
            p.bytes = std::make_unique<std::uint8_t[]>(size);
            // Gives 3, 10, 17 and so on; the cast wraps past 255, so byte 37 is 6.
            for (std::size_t i = 0; i < size; ++i)
                p.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        p.data.data = p.bytes.get();
        p.data.data_size = size;
        p.data.width = width;
        p.data.height = height;
        p.data.stride = stride;
        p.data.pts_us = ptsUs;
        p.data.duration_us = 40000;
        p.data.is_keyframe = false;
        p.data.frame_number = 0;
        p.data.pixel_format = format;
        return p;
    }
};

class FakeNativeCore : public NativeCoreApi {
public:
    struct Handle {
        std::uint32_t magic = 0x51a7e;
    };

    // --- settings (set before use) ---
    std::optional<std::string> lastErrorText;
    const char* version = "5.1.test";
    bool failCreate = false;
    QvrResult prepareResult = code(0);
    QvrResult mediaInfoResult = code(0);
    bool mediaInfoNull = false;
    // The track counts set here are overwritten from the vectors below when the details are
    // fetched.
    QvrMediaInfoDetails details {4.0, "matroska,webm", 0, 0, nullptr, 0, 0.0, nullptr, nullptr};
    std::vector<QvrVideoTrack> videoTracks;
    std::vector<QvrAudioTrack> audioTracks;
    // Applies to video and audio alike: index 1 here fails track 1 of both kinds.
    std::vector<std::int32_t> failingTrackIndices;
    QvrResult frameResult = code(0);       // frame at time, seek and next frame
    bool noFrame = false;                  // *out = null
    // The default picture is 4x2 with stride 16, so its two rows fill the 32 bytes exactly, and
    // the requested time becomes its timestamp.
    std::function<FakePicture(std::int64_t timeUs)> makePicture = [](std::int64_t t) {
        auto p = FakePicture::make(4, 2, 16, 0, 32, t);
        return p;
    };
    QvrResult audioResult = code(0);
    bool noAudioFrame = false;
    QvrAudioFrameData audioData {};
    // When not empty, each audio frame gets its own copy and its samples pointer is set to that
    // copy; when empty, audioData.samples is passed on as set.
    std::vector<float> audioSamples;
    QvrResult clearResult = code(0);
    std::int64_t currentTimeUs = 0;
    bool audioPresent = true;
    std::uint32_t sampleRate = 48000;
    std::uint32_t channelCount = 2;
    std::uint32_t primed = 10;
    QvrCacheStats stats {};
    // Runs inside the next-frame call, with the handle in use.
    std::function<void()> insideNextFrame;
    // Runs inside preparation.
    std::function<void()> insidePrepare;

    // --- observations ---
    std::atomic<int> initCalls {0}, createCalls {0}, destroyCalls {0}, prepareCalls {0}, startCalls {0},
        stopCalls {0}, startPrefetchCalls {0}, stopPrefetchCalls {0}, clearCalls {0}, mediaInfoCalls {0},
        frameReleases {0}, audioReleases {0}, infoReleases {0}, nextFrameCalls {0}, nextFrameReturns {0};
    // Created minus destroyed handles; 0 at the end of a test means none leaked.
    std::atomic<int> liveHandles {0};
    // Guards the writes to the last arguments, prepareThread and events. A test that reads them
    // directly must first have joined the threads that make calls.
    std::mutex mutex;
    std::string lastPath;
    QvrDecoderConfig lastConfig {};
    std::int64_t lastTimeUs = 0;
    std::int64_t lastToleranceUs = 0;
    std::int32_t lastDirection = 0;
    double lastVelocity = 0;
    std::thread::id prepareThread;
    std::vector<std::string> events;

    void event(std::string e)
    {
        std::lock_guard g(mutex);
        events.push_back(std::move(e));
    }

    // --- the C functions ---
    void init() override { ++initCalls; }
    const char* ffmpegVersion() override { return version; }
    // The pointer belongs to lastErrorText and holds only until that string is changed; no text
    // gives null.
    const char* lastError() override { return lastErrorText ? lastErrorText->c_str() : nullptr; }

    QvrDecoder* decoderCreate(const char* path, const QvrDecoderConfig* config) override
    {
        ++createCalls;
        {
            // Recorded before the failure check, so a test can inspect the arguments of a failed
            // creation as well.
            std::lock_guard g(mutex);
            lastPath = path ? path : "";
            lastConfig = config ? *config : QvrDecoderConfig {};
        }
        if (failCreate)
            return nullptr;
        ++liveHandles;
        return reinterpret_cast<QvrDecoder*>(new Handle());
    }
    void decoderDestroy(QvrDecoder* d) override
    {
        ++destroyCalls;
        event("destroy");
        // The handle is examined before the delete, so a second destroy is reported here.
        check(d);
        --liveHandles;
        delete reinterpret_cast<Handle*>(d);
    }
    QvrResult decoderPrepare(QvrDecoder* d) override
    {
        check(d);
        ++prepareCalls;
        {
            std::lock_guard g(mutex);
            prepareThread = std::this_thread::get_id();
        }
        // The mutex is already released, so a hook that blocks does not hold up other threads that
        // record arguments.
        if (insidePrepare)
            insidePrepare();
        return prepareResult;
    }
    QvrResult decoderStart(QvrDecoder* d) override
    {
        check(d);
        ++startCalls;
        return code(0);
    }
    QvrResult decoderStop(QvrDecoder* d) override
    {
        check(d);
        ++stopCalls;
        return code(0);
    }

    QvrResult decoderGetMediaInfo(QvrDecoder* d, QvrMediaInfo** out) override
    {
        check(d);
        ++mediaInfoCalls;
        // An error leaves out unwritten, while mediaInfoNull reports success with a null pointer.
        if (static_cast<std::uint32_t>(mediaInfoResult) != 0)
            return mediaInfoResult;
        *out = mediaInfoNull ? nullptr : reinterpret_cast<QvrMediaInfo*>(new int(7));
        return code(0);
    }
    void mediaInfoGetDetails(QvrMediaInfo*, QvrMediaInfoDetails* out) override
    {
        *out = details;
        out->video_track_count = static_cast<std::int32_t>(videoTracks.size());
        out->audio_track_count = static_cast<std::int32_t>(audioTracks.size());
    }
    // The failing list is looked at first, so an index in it needs no entry in videoTracks. Any
    // other index outside the vector makes at throw std::out_of_range.
    QvrResult mediaInfoGetVideoTrack(QvrMediaInfo*, std::int32_t index, QvrVideoTrack* out) override
    {
        for (auto i : failingTrackIndices)
            if (i == index)
                return code(99);
        *out = videoTracks.at(static_cast<std::size_t>(index));
        return code(0);
    }
    QvrResult mediaInfoGetAudioTrack(QvrMediaInfo*, std::int32_t index, QvrAudioTrack* out) override
    {
        for (auto i : failingTrackIndices)
            if (i == index)
                return code(99);
        *out = audioTracks.at(static_cast<std::size_t>(index));
        return code(0);
    }
    void mediaInfoRelease(QvrMediaInfo* info) override
    {
        ++infoReleases;
        // decoderGetMediaInfo allocated an int behind this pointer, so it has to be deleted as
        // one.
        delete reinterpret_cast<int*>(info);
    }

    QvrResult decoderGetFrameAt(QvrDecoder* d, std::int64_t t, std::int64_t tol, QvrFrame** out) override
    {
        check(d);
        {
            std::lock_guard g(mutex);
            lastTimeUs = t;
            lastToleranceUs = tol;
        }
        return picture(t, out);
    }
    QvrResult decoderGetNextFrame(QvrDecoder* d, QvrFrame** out) override
    {
        check(d);
        ++nextFrameCalls;
        event("next begin");
        if (insideNextFrame)
            insideNextFrame();
        // Checked again after the hook: a handle freed while this call was in progress is reported
        // here.
        check(d);
        const QvrResult r = picture(currentTimeUs, out);
        // Logged before the call returns, so a destroy that waited for the call comes after it in
        // events.
        event("next end");
        ++nextFrameReturns;
        return r;
    }
    QvrResult decoderSeekPrecise(QvrDecoder* d, std::int64_t t, QvrFrame** out) override
    {
        check(d);
        {
            std::lock_guard g(mutex);
            lastTimeUs = t;
        }
        return picture(t, out);
    }
    // The copied data pointer still refers to the picture's own bytes and ends with frameRelease.
    void frameGetData(QvrFrame* f, QvrFrameData* out) override { *out = reinterpret_cast<FakePicture*>(f)->data; }
    void frameRelease(QvrFrame* f) override
    {
        ++frameReleases;
        delete reinterpret_cast<FakePicture*>(f);
    }

    QvrResult decoderGetNextAudioFrame(QvrDecoder* d, QvrAudioFrame** out) override
    {
        check(d);
        if (static_cast<std::uint32_t>(audioResult) != 0)
            return audioResult;
        if (noAudioFrame) {
            *out = nullptr;
            return code(0);
        }
        auto* block = new AudioBlock {audioData, audioSamples};
        if (!audioSamples.empty())
            block->data.samples = block->samples.data();
        *out = reinterpret_cast<QvrAudioFrame*>(block);
        return code(0);
    }
    void audioFrameGetData(QvrAudioFrame* f, QvrAudioFrameData* out) override
    {
        *out = reinterpret_cast<AudioBlock*>(f)->data;
    }
    void audioFrameRelease(QvrAudioFrame* f) override
    {
        ++audioReleases;
        delete reinterpret_cast<AudioBlock*>(f);
    }

    std::int64_t decoderGetCurrentTime(QvrDecoder* d) override
    {
        check(d);
        return currentTimeUs;
    }
    bool decoderHasAudio(QvrDecoder* d) override
    {
        check(d);
        return audioPresent;
    }
    std::uint32_t decoderGetAudioSampleRate(QvrDecoder* d) override
    {
        check(d);
        return sampleRate;
    }
    std::uint32_t decoderGetAudioChannels(QvrDecoder* d) override
    {
        check(d);
        return channelCount;
    }
    std::uint32_t decoderPrimeAudioAfterSeek(QvrDecoder* d) override
    {
        check(d);
        return primed;
    }
    QvrResult decoderStartPrefetch(QvrDecoder* d, std::int32_t direction, double velocity) override
    {
        check(d);
        ++startPrefetchCalls;
        std::lock_guard g(mutex);
        lastDirection = direction;
        lastVelocity = velocity;
        return code(0);
    }
    QvrResult decoderStopPrefetch(QvrDecoder* d) override
    {
        check(d);
        ++stopPrefetchCalls;
        return code(0);
    }
    void decoderGetCacheStats(QvrDecoder* d, QvrCacheStats* out) override
    {
        check(d);
        *out = stats;
    }
    QvrResult decoderClearCache(QvrDecoder* d) override
    {
        check(d);
        ++clearCalls;
        return clearResult;
    }

private:
    // Keeps the frame data and the samples it points to together, so audioFrameRelease frees both
    // at once.
    struct AudioBlock {
        QvrAudioFrameData data;
        std::vector<float> samples;
    };

    // Reading the handle after it was freed is a use-after-free that
    // AddressSanitizer reports; without it the magic number tells.
    static void check(QvrDecoder* d)
    {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(reinterpret_cast<Handle*>(d)->magic, 0x51a7eu) << "native handle used after it was freed";
    }

    // frameResult wins over noFrame. An error leaves out unwritten, noFrame gives success with
    // null, and otherwise the caller owns a new picture until it passes it to frameRelease.
    QvrResult picture(std::int64_t t, QvrFrame** out)
    {
        if (static_cast<std::uint32_t>(frameResult) != 0)
            return frameResult;
        if (noFrame) {
            *out = nullptr;
            return code(0);
        }
        *out = reinterpret_cast<QvrFrame*>(new FakePicture(makePicture(t)));
        return code(0);
    }
};

} // namespace ZOZEZizaz::testing
