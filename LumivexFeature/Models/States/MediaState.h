#pragma once

#include <QObject>

#include <memory>
#include <optional>
#include <string>

#include "LumivexFeature/Models/MediaError.h"
#include "LumivexFeature/Models/MediaMode.h"
#include "Platform/Foundation/Url.h"
#include "ZOZEZizaz/Public/FFmpegMediaInfo.h"

namespace QVRMediaHolder {
class MediaHolder;
}

namespace LumivexFeature {

// Which media the window holds, how far loading has come, whether an engine
// exists and which failure is to be shown. Changed only through the
// transitions below, on the main thread.
class MediaState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUsingFFmpeg READ isUsingFFmpeg NOTIFY isUsingFFmpegChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY isPreparingChanged)
    Q_PROPERTY(bool hasEngine READ hasEngine NOTIFY hasEngineChanged)

public:
    explicit MediaState(QObject* parent = nullptr) : QObject(parent) {}

    const std::shared_ptr<QVRMediaHolder::MediaHolder>& currentHolder() const { return currentHolder_; }
    const std::optional<ZOZEZizaz::FFmpegMediaInfo>& ffmpegMediaInfo() const { return ffmpegMediaInfo_; }
    const std::optional<platform::Url>& currentURL() const { return currentURL_; }
    bool isUsingFFmpeg() const { return isUsingFFmpeg_; }
    MediaMode mediaMode() const { return mediaMode_; }
    double duration() const { return duration_; }
    bool isLoading() const { return isLoading_; }
    bool isPreparing() const { return isPreparing_; }
    const std::string& preparationStatus() const { return preparationStatus_; }
    bool hasEngine() const { return hasEngine_; }
    const std::optional<MediaError>& error() const { return error_; }

    // Not loading, not preparing, an engine present, a playable mode.
    bool isReadyForPlayback() const
    {
        return !isLoading_ && !isPreparing_ && hasEngine_ && mediaMode_.showsPlaybackControls();
    }

    void setLoading();
    void setPreparing(const std::string& status);
    void setEngineAvailable(bool available);
    void setHolder(std::shared_ptr<QVRMediaHolder::MediaHolder> holder, MediaMode mode, double mediaDuration);
    void setFFmpegMedia(platform::Url url, double duration, ZOZEZizaz::FFmpegMediaInfo info);
    void setReady();
    void setError(MediaError error);
    // An error met while playing media that stays: the alert shows it, and
    // the mode and the controls stay, so what can be played still plays.
    void setPlaybackError(MediaError error);
    // Also how the error alert's OK clears the error.
    void clearError();
    // Nothing describes a file any more: no item, FFmpeg information, URL or
    // duration. The error, the engine flag and the loading flags stay.
    void clearMedia();
    void clear();

Q_SIGNALS:
    void currentHolderChanged();
    void ffmpegMediaInfoChanged();
    void currentURLChanged();
    void isUsingFFmpegChanged();
    void mediaModeChanged();
    void durationChanged();
    void isLoadingChanged();
    void isPreparingChanged();
    void preparationStatusChanged();
    void hasEngineChanged();
    void errorChanged();

private:
    void assignHolder(std::shared_ptr<QVRMediaHolder::MediaHolder> holder);
    void assignInfo(std::optional<ZOZEZizaz::FFmpegMediaInfo> info);
    void assignURL(std::optional<platform::Url> url);
    void assignMode(MediaMode mode);
    void assignError(std::optional<MediaError> error);

    std::shared_ptr<QVRMediaHolder::MediaHolder> currentHolder_;
    std::optional<ZOZEZizaz::FFmpegMediaInfo> ffmpegMediaInfo_;
    std::optional<platform::Url> currentURL_;
    bool isUsingFFmpeg_ = false;
    MediaMode mediaMode_ = MediaMode::empty;
    double duration_ = 0;
    bool isLoading_ = false;
    bool isPreparing_ = false;
    std::string preparationStatus_;
    bool hasEngine_ = false;
    std::optional<MediaError> error_;
};

} // namespace LumivexFeature
