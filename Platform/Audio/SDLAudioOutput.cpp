#include "Platform/Audio/SDLAudioOutput.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Logger.h"

namespace platform::audio {

namespace {

constexpr int preferredRate = 48000;
constexpr int preferredChannels = 2;
constexpr int framesPerCallback = 1024;

// SDL's subsystem set-up is not thread-safe; every call that opens or closes
// goes through this lock.
std::mutex& sdlMutex()
{
    static std::mutex mutex;
    return mutex;
}

const Logger& logger()
{
    static const Logger logger("Lumivex", "AudioEngine");
    return logger;
}

PlatformError outputError(std::int64_t code, const std::string& text)
{
    return PlatformError("platform.audio.AudioOutput", code, {{std::string(NSLocalizedDescriptionKey), text}});
}

} // namespace

SDLAudioOutput::SDLAudioOutput() = default;

SDLAudioOutput::~SDLAudioOutput() { stop(); }

AudioFormat SDLAudioOutput::format() const
{
    std::lock_guard lock(mutex_);
    return *AudioFormat::make(CommonFormat::pcmFormatFloat32, sampleRate_, channels_, false);
}

void SDLAudioOutput::open()
{
    std::lock_guard lock(mutex_);
    if (device_ != 0)
        return;
    std::lock_guard sdlLock(sdlMutex());
    // SDL would take SIGINT and SIGTERM for itself and turn them into quit
    // events of an event queue nobody reads; the application handles them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        throw outputError(1, std::string("No audio output could be opened: ") + SDL_GetError());
    SDL_AudioSpec wanted {};
    wanted.freq = preferredRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = preferredChannels;
    wanted.samples = framesPerCallback;
    wanted.callback = &SDLAudioOutput::callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained {};
    const SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) {
        std::string reason = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        throw outputError(1, "No audio output could be opened: " + reason);
    }
    device_ = device;
    // A device rate outside what the mixer converts to is left to SDL.
    sampleRate_ = obtained.freq >= 8000 && obtained.freq <= 384000 ? obtained.freq : preferredRate;
    channels_ = preferredChannels;
    if (obtained.freq != static_cast<int>(sampleRate_)) {
        SDL_CloseAudioDevice(device);
        wanted.freq = preferredRate;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (device_ == 0) {
            std::string reason = SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            throw outputError(1, "No audio output could be opened: " + reason);
        }
    }
    bufferFrames_ = obtained.samples;
    logger().info("Audio output opened: %s driver, %d Hz, %d channels, %d frames per callback",
                  SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "unknown", obtained.freq,
                  static_cast<int>(obtained.channels), static_cast<int>(obtained.samples));
}

void SDLAudioOutput::start(AudioOutputClient& client)
{
    open();
    std::lock_guard lock(mutex_);
    AudioOutputClient* current = client_.load();
    if (current != nullptr && current != &client)
        throw outputError(2, "The audio output is in use by another engine");
    client_.store(&client);
    running_ = true;
    SDL_PauseAudioDevice(device_, 0);
}

void SDLAudioOutput::stop()
{
    std::lock_guard lock(mutex_);
    close();
}

void SDLAudioOutput::close()
{
    if (device_ == 0) {
        client_.store(nullptr);
        running_ = false;
        return;
    }
    std::lock_guard sdlLock(sdlMutex());
    // Closing waits for a callback in progress and ends the device's thread.
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_ = 0;
    client_.store(nullptr);
    running_ = false;
}

double SDLAudioOutput::latency() const
{
    std::lock_guard lock(mutex_);
    return sampleRate_ > 0 ? static_cast<double>(bufferFrames_) / sampleRate_ : 0;
}

bool SDLAudioOutput::isRunning() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

void SDLAudioOutput::callback(void* userdata, std::uint8_t* stream, int length)
{
    auto* self = static_cast<SDLAudioOutput*>(userdata);
    AudioOutputClient* client = self->client_.load();
    // The channel count is fixed for the life of the device.
    const std::uint32_t channels = preferredChannels;
    const auto frames = static_cast<std::uint32_t>(length / static_cast<int>(sizeof(float) * channels));
    if (client == nullptr || frames == 0) {
        std::memset(stream, 0, static_cast<std::size_t>(length));
        return;
    }
    auto* samples = reinterpret_cast<float*>(stream);
    client->renderInterleaved(samples, channels, frames);
    // The mix may go beyond full scale (a volume above 0 dB); the device
    // takes -1 … 1, so a sample beyond is limited to full scale here, where
    // the mix becomes the device's sound.
    for (std::size_t i = 0, n = std::size_t {frames} * channels; i < n; ++i)
        samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
    // A partial frame at the end (SDL never asks for one) is silence, not stale bytes.
    const std::size_t rendered = std::size_t {frames} * channels * sizeof(float);
    if (rendered < static_cast<std::size_t>(length))
        std::memset(stream + rendered, 0, static_cast<std::size_t>(length) - rendered);
}

} // namespace platform::audio
