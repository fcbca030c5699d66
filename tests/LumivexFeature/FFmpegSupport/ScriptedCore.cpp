/*
 * Plays a fixed list of audio frames through the decoder calls it overrides, so tests control what
 * each read returns and can check which threads did the work. A read takes the frame at the
 * current position, copies it into the base class's audio fields and lets the base finish the
 * call; a seek is noted and passed on. The script state, the audio fields and the current-time
 * gate each have their own mutex, and tests may query the recorded state while a decoding thread
 * runs.
 */
#include "ScriptedCore.h"

#include <unistd.h>

#include <fstream>

namespace fftest {

void ScriptedCore::setScript(std::vector<std::vector<float>> frames)
{
    std::lock_guard lock(scriptMutex_);
    script_ = std::move(frames);
    // Only the position restarts; recorded seeks, recorded threads and the given-up flag carry
    // over.
    position_ = 0;
}

void ScriptedCore::setNumberedFrames(int count)
{
    std::vector<std::vector<float>> frames;
    for (int k = 0; k < count; ++k) {
        std::vector<float> samples(2048);
        for (std::size_t i = 0; i < 1024; ++i) {
            samples[2 * i] = static_cast<float>(k + 1) / 100.0f;
            samples[2 * i + 1] = -static_cast<float>(k + 1) / 100.0f;
        }
        frames.push_back(std::move(samples));
    }
    setScript(std::move(frames));
}

std::vector<std::int64_t> ScriptedCore::seeks() const
{
    std::lock_guard lock(scriptMutex_);
    return seeks_;
}

std::vector<std::thread::id> ScriptedCore::decodingThreads() const
{
    std::lock_guard lock(scriptMutex_);
    return decodingThreads_;
}

int ScriptedCore::position() const
{
    std::lock_guard lock(scriptMutex_);
    return position_;
}

void ScriptedCore::holdCurrentTime(bool hold)
{
    std::lock_guard lock(holdMutex_);
    holding_ = hold;
    holdChanged_.notify_all();
}

int ScriptedCore::currentTimeArrivals() const
{
    std::lock_guard lock(holdMutex_);
    return arrivals_;
}

std::int64_t ScriptedCore::decoderGetCurrentTime(QvrDecoder* d)
{
    {
        std::unique_lock lock(holdMutex_);
        ++arrivals_;
        holdChanged_.notify_all();
        // Waiting releases holdMutex_, so holdCurrentTime(false) can get in and end the wait.
        holdChanged_.wait(lock, [&] { return !holding_; });
    }
    return FakeNativeCore::decoderGetCurrentTime(d);
}

QvrResult ScriptedCore::decoderGetNextAudioFrame(QvrDecoder* d, QvrAudioFrame** out)
{
    std::vector<float> next;
    int index = 0;
    {
        std::lock_guard lock(scriptMutex_);
        // Recorded before any return, so failed reads and reads past the end count too.
        decodingThreads_.push_back(std::this_thread::get_id());
        if (givenUp_ && givenUpReads != ZOZEZizaz::testing::code(0)) {
            lastErrorText = "Read failed: Immediate exit requested";
            return givenUpReads;
        }
        if (position_ >= static_cast<int>(script_.size())) {
            *out = nullptr;
            return scriptEnd;
        }
        // An exhausted script never gets here, so the position stops at script_.size().
        index = position_++;
        next = script_[static_cast<std::size_t>(index)];
    }
    // Held through the base call, since the audio fields are shared members and a concurrent read
    // could replace them halfway.
    std::lock_guard lock(callMutex_);
    const auto n = static_cast<std::uint32_t>(next.size() / scriptChannels);
    // 1024 samples at 48 kHz last 21333 whole microseconds, so frame 3 starts at 63999.
    audioData = {nullptr, n, scriptChannels, 48000, index * 21333, 21333, index};
    audioSamples = std::move(next);
    noAudioFrame = false;
    return FakeNativeCore::decoderGetNextAudioFrame(d, out);
}

void ScriptedCore::decoderInterrupt(QvrDecoder* d)
{
    {
        std::lock_guard lock(scriptMutex_);
        givenUp_ = true;
    }
    FakeNativeCore::decoderInterrupt(d);
}

QvrResult ScriptedCore::decoderSeekPrecise(QvrDecoder* d, std::int64_t timeUs, QvrFrame** out)
{
    {
        std::lock_guard lock(scriptMutex_);
        seeks_.push_back(timeUs);
        decodingThreads_.push_back(std::this_thread::get_id());
        // Other targets leave the script where it is.
        if (timeUs == 0)
            position_ = 0;
    }
    return FakeNativeCore::decoderSeekPrecise(d, timeUs, out);
}

FakeFile::FakeFile(const std::string& name)
{
    // The process id keeps test processes running side by side off each other's files.
    path = std::filesystem::temp_directory_path() / ("lumivex-ffengine-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path) << "fake";
}

FakeFile::~FakeFile()
{
    // With an error code, remove reports failure without throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

} // namespace fftest
