// The engine's audio-meter tap: every mixed buffer of the main mixer is
// metered on the tap thread; the newest readings reach the meter delegates on
// the main executor at most thirty times a second.
#include <exception>
#include <memory>
#include <optional>

#include "LumivexFeature/Engine/AudioMeterError.h"
#include "LumivexFeature/Engine/AudioMeterState.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "Platform/Foundation/Logger.h"

namespace LumivexFeature {

namespace {

// The logger is built on the first call and shared after that; initialising a function-local
// static is thread-safe, which matters because both the tap thread and callers of the engine's
// methods log here.
const platform::Logger& meterLog()
{
    static const platform::Logger log("Lumivex", "AudioMeter");
    return log;
}

// What a tapped buffer needs; held by the tap block, which must not hold the
// engine itself (the engine would otherwise be released on the tap thread).
struct TapContext {
    // Held strongly, so the tap and the tasks it posts can still use the state while the engine is
    // going away.
    std::shared_ptr<AudioMeterState> state;
    std::weak_ptr<MediaPlayerEngine> engine;
    // The executor and the clock are plain pointers the tap doesn't own, so both must outlive its
    // last run.
    platform::Executor* executor;
    const platform::Clock* clock;
};

// The level path for a buffer that arrives while no processor is stored:
// every buffer is handed on, to the simple delegate only.
void processAudioBufferLegacy(const TapContext& context, const platform::audio::PCMBuffer& buffer)
{
    // No levels for this buffer means nothing is posted for it.
    const auto levels = legacyAudioLevels(buffer);
    if (!levels)
        return;
    context.executor->post([weak = context.engine, state = context.state, data = *levels] {
        auto engine = weak.lock();
        if (!engine)
            return;
        // The delegate is looked up when the task runs, not when it is posted, so one changed in
        // between is respected.
        if (auto delegate = state->delegate())
            delegate->engineDidUpdateAudioLevels(*engine, data);
    });
}

void processAudioBuffer(const TapContext& context, const platform::audio::PCMBuffer& buffer)
{
    // The processor stays alive for this step even when the tap is removed
    // meanwhile.
    const auto processor = context.state->processor();
    if (!processor) {
        meterLog().error("No processor available, using legacy");
        processAudioBufferLegacy(context, buffer);
        return;
    }
    const auto readings = processor->process(buffer);
    // Stored before readiness is asked, so a delivery due now can include this buffer; when none
    // is due, the readings have still been recorded.
    context.state->storeReadings(readings);
    const auto ready = context.state->getReadingsIfReady(context.clock->now());
    if (!ready)
        return;
    // Both forms come from the same readings, so the two delegates are told the same left and
    // right levels.
    const DozAudioMeterData doz {*ready};
    const AudioMeterData simple {doz.left(), doz.right()};
    context.executor->post([weak = context.engine, state = context.state, doz, simple] {
        auto engine = weak.lock();
        if (!engine)
            return;
        if (auto delegate = state->delegate())
            delegate->engineDidUpdateAudioLevels(*engine, simple);
        if (auto delegate = state->dozDelegate())
            delegate->engineDidUpdateDozAudioMeter(*engine, doz);
    });
}

} // namespace

// Returns the first problem found, or nothing for a usable format. The rate is tested first: 0 Hz
// with 0 channels reports the rate, 48000 Hz with 0 channels reports the channels.
std::optional<AudioMeterError> checkMeterFormat(double sampleRate, std::uint32_t channelCount)
{
    // Written as a negation so that NaN is refused along with zero and negative rates; a test for
    // rate <= 0 would let NaN through.
    if (!(sampleRate > 0))
        return AudioMeterError::incompatibleAudioFormat("Sample rate is zero");
    if (channelCount == 0)
        return AudioMeterError::incompatibleAudioFormat("No audio channels available");
    return std::nullopt;
}

bool MediaPlayerEngine::isAudioMeteringEnabled() const
{
    return meterState_->isInstalled();
}

// Throws an AudioMeterError for each refusal it recognises. The checks up to the processor's
// creation leave the meter state untouched, and the installed flag is set only once the mixer has
// accepted the tap.
void MediaPlayerEngine::installAudioMeterTap(std::uint32_t bufferSize)
{
    const auto& log = meterLog();
    log.info("installAudioMeterTap called, audioEngine=%{bool,public}d", audioEngine_ != nullptr);
    if (!audioEngine_) {
        log.error("Cannot install meter tap: no audio engine");
        throw AudioMeterError::audioEngineUnavailable();
    }
    // Tested before the running check, so a tap left on a stopped engine is reported as already
    // installed, not as a stopped engine.
    if (meterState_->isInstalled()) {
        log.error("Audio meter tap already installed");
        throw AudioMeterError::tapAlreadyInstalled();
    }
    if (!audioEngine_->isRunning()) {
        log.error("Cannot install meter tap: audio engine not running");
        throw AudioMeterError::engineNotRunning();
    }
    const auto& mixer = audioEngine_->mainMixerNode();
    const auto format = mixer->outputFormat(0);
    // A missing format counts as 0 Hz and 0 channels and is refused below, so the format is never
    // null where it is used later on.
    const double sampleRate = format ? format->sampleRate() : 0;
    const std::uint32_t channels = format ? format->channelCount() : 0;
    if (auto problem = checkMeterFormat(sampleRate, channels)) {
        if (!(sampleRate > 0))
            log.error("Invalid sample rate: %{public}f", sampleRate);
        else
            log.error("Invalid channel count: %{public}u", channels);
        throw *problem;
    }
    log.info("Mixer format: sampleRate=%{public}f, channels=%{public}u", sampleRate, channels);

    std::shared_ptr<QVRAudioMeter::AudioMeterProcessor> processor;
    try {
        processor = std::make_shared<QVRAudioMeter::AudioMeterProcessor>(sampleRate, *hostClock_);
    } catch (const std::exception&) {
        throw AudioMeterError::processorCreationFailed();
    }
    // A new processor starts with the mode and scale kept in the state, so settings survive
    // removing and reinstalling the tap.
    processor->setMode(meterState_->mode());
    processor->setScale(meterState_->scale());
    // Must come before installTap: a buffer arriving with no processor stored would log an error
    // and take the legacy path.
    meterState_->setProcessor(processor);

    TapContext context {meterState_, weak_from_this(), mainExecutor_, hostClock_};
    try {
        mixer->installTap(0, bufferSize, format,
                          [context](const platform::audio::PCMBuffer& buffer, const platform::audio::AudioTime&) {
                              // Asks only whether the engine is gone; locking here could make this
                              // thread the last owner and destroy the engine on it.
                              if (context.engine.expired())
                                  return;
                              processAudioBuffer(context, buffer);
                          });
    } catch (...) {
        // The mixer refused (for example a buffer size it cannot deliver):
        // nothing stays installed.
        meterState_->setProcessor(nullptr);
        // Carries the mixer's own exception along as the cause.
        throw AudioMeterError::tapInstallationFailed(std::current_exception());
    }
    meterState_->setIsInstalled(true);
    log.info("Audio meter tap installed with doz processor, format=%{public}@", format->description());
}

void MediaPlayerEngine::removeAudioMeterTap()
{
    if (!meterState_->isInstalled())
        return;
    // The tap goes before the processor, so buffers don't keep arriving with none stored. Without
    // an audio engine the state is still cleared.
    if (audioEngine_)
        audioEngine_->mainMixerNode()->removeTap(0);
    meterState_->setProcessor(nullptr);
    meterState_->setIsInstalled(false);
    meterLog().info("Audio meter tap removed");
}

void MediaPlayerEngine::resetPeakHold()
{
    // The local shared pointer keeps the processor alive through the call even if the tap is
    // removed meanwhile; with no processor the reset does nothing. The next two resets work the
    // same way.
    if (auto processor = meterState_->processor())
        processor->resetPeakHold();
}

void MediaPlayerEngine::resetClipCount()
{
    if (auto processor = meterState_->processor())
        processor->resetClipCount();
}

void MediaPlayerEngine::resetMeterState()
{
    if (auto processor = meterState_->processor())
        processor->reset();
}

QVRAudioMeter::MeterMode MediaPlayerEngine::meterMode() const
{
    return meterState_->mode();
}

void MediaPlayerEngine::setMeterMode(QVRAudioMeter::MeterMode mode)
{
    // Goes to the state, so it can be set with no tap installed; the next install reads it from
    // there.
    meterState_->setMode(mode);
}

QVRAudioMeter::MeterScale MediaPlayerEngine::meterScale() const
{
    return meterState_->scale();
}

void MediaPlayerEngine::setMeterScale(QVRAudioMeter::MeterScale scale)
{
    meterState_->setScale(scale);
}

std::shared_ptr<QVRAudioMeter::AudioMeterProcessor> MediaPlayerEngine::audioMeterProcessor() const
{
    return meterState_->processor();
}

// Makes the same checks as installing, in the same order, except for a tap already in place, and
// changes nothing.
void MediaPlayerEngine::validateAudioMetering() const
{
    if (!audioEngine_)
        throw AudioMeterError::audioEngineUnavailable();
    if (!audioEngine_->isRunning())
        throw AudioMeterError::engineNotRunning();
    const auto format = audioEngine_->mainMixerNode()->outputFormat(0);
    if (auto problem = checkMeterFormat(format ? format->sampleRate() : 0, format ? format->channelCount() : 0))
        throw *problem;
}

bool MediaPlayerEngine::isAudioMeteringReady() const
{
    try {
        validateAudioMetering();
        return true;
    } catch (const AudioMeterError&) {
        // Only meter errors count as not ready; any other exception reaches the caller.
        return false;
    }
}

bool MediaPlayerEngine::recoverAudioMetering(std::uint32_t bufferSize)
{
    const auto& log = meterLog();
    log.info("Attempting audio metering recovery");
    // Installing refuses while a tap is marked installed, so the old one goes first. If the new
    // install then fails, metering stays off.
    if (meterState_->isInstalled())
        removeAudioMeterTap();
    try {
        installAudioMeterTap(bufferSize);
        log.info("Audio metering recovery successful");
        return true;
    } catch (const AudioMeterError& error) {
        log.error("Audio metering recovery failed: %{public}s", error.localizedDescription());
        notifyDelegateOfError(error);
    } catch (...) {
        const auto error = std::current_exception();
        log.error("Audio metering recovery failed: %{public}s", platform::localizedDescription(error));
        // Wrapped, so the delegate gets an AudioMeterError whatever was thrown.
        notifyDelegateOfError(AudioMeterError::tapInstallationFailed(error));
    }
    return false;
}

// Only the doz delegate hears of errors, and only from a failed recovery; a direct install reports
// by throwing.
void MediaPlayerEngine::notifyDelegateOfError(const AudioMeterError& error)
{
    mainExecutor_->post([weak = weak_from_this(), state = meterState_, error] {
        auto engine = weak.lock();
        if (!engine)
            return;
        if (auto delegate = state->dozDelegate())
            delegate->engineDidEncounterMeterError(*engine, error);
    });
}

std::shared_ptr<AudioMeterDelegate> MediaPlayerEngine::audioMeterDelegate() const
{
    return meterState_->delegate();
}

void MediaPlayerEngine::setAudioMeterDelegate(const std::shared_ptr<AudioMeterDelegate>& delegate)
{
    meterState_->setDelegate(delegate);
}

std::shared_ptr<DozAudioMeterDelegate> MediaPlayerEngine::dozAudioMeterDelegate() const
{
    return meterState_->dozDelegate();
}

void MediaPlayerEngine::setDozAudioMeterDelegate(const std::shared_ptr<DozAudioMeterDelegate>& delegate)
{
    meterState_->setDozDelegate(delegate);
}

} // namespace LumivexFeature
