#include "Platform/Media/AssetReaderOutput.h"

#include "Platform/Foundation/StopScope.h"
#include "Platform/Media/ReaderSources.h"

namespace platform::media {

std::optional<LinearPCMFormat::SampleType> AudioOutputSettings::sampleType() const
{
    if (isBigEndian)
        return std::nullopt;
    if (isFloat && bitDepth == 32)
        return LinearPCMFormat::SampleType::float32;
    if (!isFloat && bitDepth == 16)
        return LinearPCMFormat::SampleType::int16;
    return std::nullopt;
}

AssetReaderOutput::AssetReaderOutput(MediaType mediaType)
    : mediaType_(mediaType)
{
}

AssetReaderOutput::~AssetReaderOutput() = default;

std::shared_ptr<SampleBuffer> AssetReaderOutput::copyNextSampleBuffer()
{
    // The reading thread's work was given up: no more pictures or sound for
    // it (the reader itself goes on for whoever reads next).
    if (StopScope::stopRequested())
        return nullptr;
    std::lock_guard lock(readMutex_);
    if (!state_ || !opened_ || finished_ || !state_->isReading())
        return nullptr;
    std::optional<PlatformError> error;
    auto sample = next(error);
    if (sample)
        return state_->isReading() ? sample : nullptr;
    finished_ = true;
    if (state_->cancelled.load())
        return nullptr;
    if (error)
        state_->fail(*error);
    else
        state_->outputFinished();
    return nullptr;
}

} // namespace platform::media
