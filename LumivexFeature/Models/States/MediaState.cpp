/*
 * Holds what the window shows of its current media and keeps the fields consistent across a load.
 * Each transition writes a group of fields through small assign helpers that send the change
 * signals. A load runs from setLoading() to a media setter or setError(); the two media setters
 * exclude each other, as a holder clears the FFmpeg info and FFmpeg media clears the holder.
 * Signals go out field by field, so a slot run directly may see a transition half done.
 */
#include "LumivexFeature/Models/States/MediaState.h"

#include "LumivexFeature/Models/States/ObservedValue.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

void MediaState::assignHolder(std::shared_ptr<QVRMediaHolder::MediaHolder> holder)
{
    // Holders compare by media identity: the same item under another object
    // is no change.
    const bool same = (holder == currentHolder_) || (holder && currentHolder_ && *holder == *currentHolder_);
    // The newest object is kept even when the identity matches; only the signal is left out.
    currentHolder_ = std::move(holder);
    if (!same) {
        Q_EMIT currentHolderChanged();
    }
}

void MediaState::assignInfo(std::optional<ZOZEZizaz::FFmpegMediaInfo> info)
{
    // Compared before the move, which may leave info without its old content.
    const bool same = info == ffmpegMediaInfo_;
    ffmpegMediaInfo_ = std::move(info);
    if (!same) {
        Q_EMIT ffmpegMediaInfoChanged();
    }
}

void MediaState::assignURL(std::optional<platform::Url> url)
{
    assignNotifying(this, currentURL_, std::move(url), &MediaState::currentURLChanged);
}

void MediaState::assignMode(MediaMode mode)
{
    if (mediaMode_ != mode) {
        mediaMode_ = mode;
        Q_EMIT mediaModeChanged();
    }
}

void MediaState::assignError(std::optional<MediaError> error)
{
    // Errors have no equality: every assignment notifies.
    error_ = std::move(error);
    Q_EMIT errorChanged();
}

void MediaState::setLoading()
{
    // The previous media, mode and duration stay in place while loading; only the flags, the
    // status and the error are renewed.
    assignNotifying(this, isLoading_, true, &MediaState::isLoadingChanged);
    assignNotifying(this, isPreparing_, false, &MediaState::isPreparingChanged);
    assignNotifying(this, preparationStatus_, std::string(), &MediaState::preparationStatusChanged);
    assignError(std::nullopt);
}

void MediaState::setPreparing(const std::string& status)
{
    // isLoading_ is not touched: loading and preparing are separate flags, and setReady() ends the
    // second alone.
    assignNotifying(this, isPreparing_, true, &MediaState::isPreparingChanged);
    assignNotifying(this, preparationStatus_, status, &MediaState::preparationStatusChanged);
}

void MediaState::setEngineAvailable(bool available)
{
    assignNotifying(this, hasEngine_, available, &MediaState::hasEngineChanged);
}

void MediaState::setHolder(std::shared_ptr<QVRMediaHolder::MediaHolder> holder, MediaMode mode, double mediaDuration)
{
    // Taken while holder is still valid, since the move below empties it. With no holder or no
    // file path the URL stays unset.
    std::optional<platform::Url> url;
    if (holder) {
        if (auto path = holder->locator().filePath()) {
            url = platform::Url::fromFilePath(*path);
        }
    }
    assignHolder(std::move(holder));
    assignInfo(std::nullopt);
    assignURL(std::move(url));
    assignNotifying(this, isUsingFFmpeg_, false, &MediaState::isUsingFFmpegChanged);
    assignMode(mode);
    assignNotifying(this, duration_, mediaDuration, &MediaState::durationChanged);
    assignNotifying(this, isLoading_, false, &MediaState::isLoadingChanged);
}

void MediaState::setFFmpegMedia(platform::Url url, double duration, ZOZEZizaz::FFmpegMediaInfo info)
{
    // A file without pictures is shown as audio: a video layout would offer
    // an empty picture and frame steps that cannot show anything.
    const MediaMode mode = info.hasVideo() ? MediaMode::video : MediaMode::audioOnly;
    assignHolder(nullptr);
    // The mode had to be read above, before info is moved from.
    assignInfo(std::move(info));
    assignURL(std::move(url));
    assignNotifying(this, isUsingFFmpeg_, true, &MediaState::isUsingFFmpegChanged);
    assignMode(mode);
    assignNotifying(this, duration_, duration, &MediaState::durationChanged);
    assignNotifying(this, isLoading_, false, &MediaState::isLoadingChanged);
}

void MediaState::setReady()
{
    assignNotifying(this, isPreparing_, false, &MediaState::isPreparingChanged);
    assignNotifying(this, preparationStatus_, std::string(), &MediaState::preparationStatusChanged);
}

void MediaState::setError(MediaError error)
{
    // The holder, URL and duration are kept, though the mode turns empty; clearMedia() or clear()
    // drops them.
    assignMode(MediaMode::empty);
    assignNotifying(this, isLoading_, false, &MediaState::isLoadingChanged);
    assignNotifying(this, isPreparing_, false, &MediaState::isPreparingChanged);
    assignError(std::move(error));
}

void MediaState::setPlaybackError(MediaError error)
{
    // The mode is left alone, unlike in setError(), so the media stays current beside the error.
    assignError(std::move(error));
}

void MediaState::clearError()
{
    assignError(std::nullopt);
}

void MediaState::clearMedia()
{
    // Drops the media alone: the mode, the loading and preparing flags, the engine flag and the
    // error keep their values, which clear() resets too.
    assignHolder(nullptr);
    assignInfo(std::nullopt);
    assignURL(std::nullopt);
    assignNotifying(this, isUsingFFmpeg_, false, &MediaState::isUsingFFmpegChanged);
    assignNotifying(this, duration_, 0.0, &MediaState::durationChanged);
}

void MediaState::clear()
{
    assignHolder(nullptr);
    assignInfo(std::nullopt);
    assignURL(std::nullopt);
    assignNotifying(this, isUsingFFmpeg_, false, &MediaState::isUsingFFmpegChanged);
    assignMode(MediaMode::empty);
    assignNotifying(this, duration_, 0.0, &MediaState::durationChanged);
    assignNotifying(this, isLoading_, false, &MediaState::isLoadingChanged);
    assignNotifying(this, isPreparing_, false, &MediaState::isPreparingChanged);
    assignNotifying(this, preparationStatus_, std::string(), &MediaState::preparationStatusChanged);
    assignNotifying(this, hasEngine_, false, &MediaState::hasEngineChanged);
    // Sends errorChanged even when there was no error to clear.
    assignError(std::nullopt);
}

} // namespace LumivexFeature
