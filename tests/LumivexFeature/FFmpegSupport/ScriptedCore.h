#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Url.h"
#include "support/FakeNativeCore.h"

namespace fftest {

// A fake native core whose audio is a script of frames (interleaved
// samples): it plays the script once, then has nothing; a seek to 0 starts
// the script again. Seeks are recorded.
class ScriptedCore : public ZOZEZizaz::testing::FakeNativeCore {
public:
    std::uint32_t scriptChannels = 2;
    // The result of an audio read past the script's end: 0 is the end of the
    // audio; another code is a read that failed (with lastErrorText).
    QvrResult scriptEnd = ZOZEZizaz::testing::code(0);
    // Once the decoder is given up, every audio read fails with this code
    // and "Read failed: Immediate exit requested" (0: reads go on as
    // scripted).
    QvrResult givenUpReads = ZOZEZizaz::testing::code(0);

    void setScript(std::vector<std::vector<float>> frames);
    // `count` stereo frames of 1024 samples; frame k holds (k+1)/100 on the
    // left and -(k+1)/100 on the right.
    void setNumberedFrames(int count);
    std::vector<std::int64_t> seeks() const;
    // The threads each seek and each audio read ran on, in call order.
    std::vector<std::thread::id> decodingThreads() const;
    int position() const;

    // While held, a current-time query waits inside the decoder (as one
    // waits behind a long decode) until released; arrivals are counted.
    void holdCurrentTime(bool hold);
    int currentTimeArrivals() const;
    std::int64_t decoderGetCurrentTime(QvrDecoder* d) override;

    QvrResult decoderGetNextAudioFrame(QvrDecoder* d, QvrAudioFrame** out) override;
    void decoderInterrupt(QvrDecoder* d) override;
    QvrResult decoderSeekPrecise(QvrDecoder* d, std::int64_t timeUs, QvrFrame** out) override;

private:
    mutable std::mutex scriptMutex_;
    std::vector<std::vector<float>> script_;
    int position_ = 0;
    bool givenUp_ = false;
    std::vector<std::int64_t> seeks_;
    std::vector<std::thread::id> decodingThreads_;
    std::mutex callMutex_;
    mutable std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    bool holding_ = false;
    int arrivals_ = 0;
};

// An existing file for the fake decoder to "open".
struct FakeFile {
    std::filesystem::path path;
    explicit FakeFile(const std::string& name);
    ~FakeFile();
    platform::Url url() const { return platform::Url::fromFilePath(path.string()); }
};

} // namespace fftest
