#include "LumivexFeature/Views/MediaOpenPanel.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>

namespace LumivexFeature {

namespace {

// Containers opened only through the FFmpeg route.
const QStringList& ffmpegRouteExtensions()
{
    static const QStringList list{"webm", "mkv", "avi", "mpg", "mpeg", "m2v", "m2ts",
                                  "mts",  "ts",  "mxf", "wmv", "asf",  "flv", "f4v"};
    return list;
}

QString filterFor(const QString& name, const QStringList& extensions)
{
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    return name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

} // namespace

const std::vector<MediaOpenPanel::ContentType>& MediaOpenPanel::allowedContentTypes()
{
    static const std::vector<ContentType> types = [] {
        // Every container the player plays, on either route: the platform
        // route reads whatever libavformat reads, so Ogg, Opus and FLAC play
        // as well as the Apple formats.
        const QStringList movies = QStringList{"mov", "qt", "mp4", "m4v", "3gp", "3g2", "ogv", "vob"}
            + ffmpegRouteExtensions();
        const QStringList sounds{"m4a", "m4b", "aac", "mp3", "wav", "aiff", "aif", "aifc", "caf", "flac",
                                 "ogg", "oga", "opus", "wma", "mka", "ac3", "eac3"};
        return std::vector<ContentType>{
            {"public.movie", "Movie", movies},
            {"public.video", "Video", movies},
            {"public.mpeg-4", "MPEG-4 Movie", {"mp4", "m4v"}},
            {"com.apple.quicktime-movie", "QuickTime Movie", {"mov", "qt"}},
            {"public.audio", "Audio", sounds},
            {"public.mp3", "MP3 Audio", {"mp3"}},
            {"com.microsoft.waveform-audio", "WAVE Audio", {"wav"}},
            {"public.aiff-audio", "AIFF Audio", {"aiff", "aif"}},
            {"public.image", "Image", {"png", "jpg", "jpeg", "tif", "tiff", "gif", "heic", "heif", "webp", "bmp", "ico"}},
            {"public.png", "PNG Image", {"png"}},
            {"public.jpeg", "JPEG Image", {"jpg", "jpeg"}},
            {"public.tiff", "TIFF Image", {"tif", "tiff"}},
            {"com.compuserve.gif", "GIF Image", {"gif"}},
        };
    }();
    return types;
}

QStringList MediaOpenPanel::nameFilters()
{
    // The platform panel offers every allowed type at once; a name filter
    // shows one at a time, so the first filter joins them all.
    QStringList all;
    for (const ContentType& type : allowedContentTypes())
        for (const QString& extension : type.extensions)
            if (!all.contains(extension))
                all << extension;
    QStringList filters{filterFor(QStringLiteral("All Media"), all)};
    for (const ContentType& type : allowedContentTypes())
        filters << filterFor(type.name, type.extensions);
    return filters;
}

MediaOpenPanel::Request MediaOpenPanel::request()
{
    Request request;
    request.nameFilters = nameFilters();
    return request;
}

void MediaOpenPanel::configure(QFileDialog& dialog, const Request& request)
{
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // Qt's own dialog matches the patterns without regard to case (*.MOV as
    // well as *.mov) on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilters(request.nameFilters);
    if (!request.nameFilters.isEmpty())
        dialog.selectNameFilter(request.nameFilters.front());
}

MediaOpenPanel::Picker MediaOpenPanel::fileDialogPicker(QWidget* parent)
{
    return [parent](const Request& request) -> std::optional<platform::Url> {
        QFileDialog dialog(parent ? parent : QApplication::activeWindow());
        configure(dialog, request);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty() || files.front().isEmpty())
            return std::nullopt;
        return platform::Url::fromFilePath(QFile::encodeName(files.front()).toStdString());
    };
}

MediaOpenPanel::MediaOpenPanel(Picker picker)
    : picker_(picker ? std::move(picker) : fileDialogPicker())
{
}

std::optional<platform::Url> MediaOpenPanel::run() const
{
    return picker_(request());
}

} // namespace LumivexFeature
