/*
 * Runs the life of one reading session over an asset: it is configured, started once, and then
 * ends or is cancelled. The reader and its outputs share one state object holding the status,
 * error, time range and cancel flag, and the mutex in it guards the status and the output list.
 * The time range and outputs can be set only while the status is unknown, and startReading then
 * opens each output against the shared state. Outputs hold that state themselves, so it can
 * outlive the reader.
 */
#include "Platform/Media/AssetReader.h"

#include <algorithm>

#include "Platform/Media/Asset.h"
#include "Platform/Media/FFmpegSupport.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ReaderSources.h"

namespace platform::media {

const char* statusName(AssetReader::Status status)
{
    switch (status) {
    case AssetReader::Status::unknown: return "unknown";
    case AssetReader::Status::reading: return "reading";
    case AssetReader::Status::completed: return "completed";
    case AssetReader::Status::failed: return "failed";
    case AssetReader::Status::cancelled: return "cancelled";
    }
    return "unknown";
}

std::shared_ptr<AssetReader> AssetReader::make(std::shared_ptr<const Asset> asset)
{
    if (!asset)
        throw detail::mediaError(mediaErrorUnknown, "The operation could not be completed", "No asset.");
    // Throws the load's own error, such as for a missing file. A file that opens but cannot be
    // parsed loads without error, so readability needs its own check.
    asset->load();
    if (!asset->isReadable())
        throw detail::mediaError(mediaErrorFileFormatNotRecognized, "The operation could not be completed",
                                 "The file cannot be read.");
    return std::shared_ptr<AssetReader>(new AssetReader(std::move(asset)));
}

AssetReader::AssetReader(std::shared_ptr<const Asset> asset)
    : asset_(std::move(asset))
    , state_(std::make_shared<detail::ReaderState>())
{
    state_->asset = asset_;
}

// A reader that already completed or failed keeps that status; only unknown and reading turn into
// cancelled.
AssetReader::~AssetReader()
{
    // Outputs kept by their owners stop handing out samples.
    state_->cancelled.store(true);
    std::lock_guard lock(state_->mutex);
    if (state_->status == Status::reading || state_->status == Status::unknown)
        state_->status = Status::cancelled;
}

void AssetReader::setTimeRange(const MediaTimeRange& range)
{
    // The start must be a plain number, while the duration may be zero or positive infinity;
    // negative, negative infinite and indefinite durations are refused.
    if (!range.start.isNumeric() || !range.duration.isValid() || range.duration < MediaTime::zero
        || range.duration.isNegativeInfinity() || range.duration.isIndefinite())
        throw detail::mediaError(mediaErrorOperationNotAllowed, "The operation could not be completed",
                                 "The time range is invalid.");
    std::lock_guard lock(state_->mutex);
    if (state_->status != Status::unknown)
        throw detail::mediaError(mediaErrorOperationNotAllowed, "The operation could not be completed",
                                 "The time range cannot change once reading has started.");
    state_->timeRange = range;
}

MediaTimeRange AssetReader::timeRange() const
{
    return state_->range();
}

bool AssetReader::canAddOutput(const std::shared_ptr<AssetReaderOutput>& output) const
{
    // An output that already has a state belongs to a reader, so it cannot be added twice or
    // shared between readers.
    if (!output || output->state_)
        return false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->status != Status::unknown)
            return false;
    }
    const auto tracks = output->sourceTracks();
    if (tracks.empty())
        return false;
    // Compares asset identity, not the file: a track from a second Asset made for the same path is
    // refused.
    for (const auto& t : tracks)
        if (!t || t->asset() != asset_)
            return false;
    return output->isUsable();
}

void AssetReader::addOutput(std::shared_ptr<AssetReaderOutput> output)
{
    if (!canAddOutput(output))
        throw detail::mediaError(mediaErrorOperationNotAllowed, "The operation could not be completed",
                                 "The output cannot be added to this reader.");
    std::lock_guard lock(state_->mutex);
    output->state_ = state_;
    outputs_.push_back(std::move(output));
    state_->outputCount = outputs_.size();
}

std::vector<std::shared_ptr<AssetReaderOutput>> AssetReader::outputs() const
{
    std::lock_guard lock(state_->mutex);
    return outputs_;
}

bool AssetReader::startReading()
{
    std::vector<std::shared_ptr<AssetReaderOutput>> outputs;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->status != Status::unknown || outputs_.empty())
            return false;
        // Works on a copy so that the mutex is free while outputs open, which lets status and
        // cancelReading be called from another thread meanwhile.
        outputs = outputs_;
    }
    for (const auto& output : outputs) {
        std::lock_guard outputLock(output->readMutex_);
        auto error = output->open(state_);
        if (error) {
            state_->fail(*error);
            return false;
        }
        output->opened_ = true;
    }
    std::lock_guard lock(state_->mutex);
    // The status is checked again because the mutex was released during opening; without this, a
    // cancelled reader would go back to reading.
    if (state_->status != Status::unknown)
        return false;  // cancelled while opening
    state_->status = Status::reading;
    return true;
}

void AssetReader::cancelReading()
{
    // Raised before locking, so the flag is set even while another thread holds the mutex.
    state_->cancelled.store(true);
    std::lock_guard lock(state_->mutex);
    if (state_->status == Status::reading || state_->status == Status::unknown)
        state_->status = Status::cancelled;
}

std::uint64_t AssetReader::streamAnalysisCount()
{
    return detail::streamAnalyses();
}

std::uint64_t AssetReader::videoDecoderOpenCount()
{
    return detail::videoDecoderOpens();
}

AssetReader::Status AssetReader::status() const
{
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

std::optional<PlatformError> AssetReader::error() const
{
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

} // namespace platform::media
