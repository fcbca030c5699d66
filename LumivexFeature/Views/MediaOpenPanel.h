#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "Platform/Foundation/Url.h"

class QFileDialog;
class QWidget;

namespace LumivexFeature {

// The panel that asks the user for one media file, shared by the File menu's
// "Open..." and the drop zone's "Open file". The choosing itself is behind a
// picker so callers can be driven without a modal dialog.
class MediaOpenPanel {
public:
    // One allowed kind of file: its type identifier, the name the panel shows
    // and the file extensions (lower case) that belong to it.
    struct ContentType {
        QString identifier;
        QString name;
        QStringList extensions;
    };

    // What a picker is asked for.
    struct Request {
        bool allowsMultipleSelection = false;
        bool canChooseDirectories = false;
        bool canChooseFiles = true;
        // Name filters in order; the first, every allowed extension at once,
        // is the one selected.
        QStringList nameFilters;
    };

    // Shows the request and gives the chosen file; nothing when cancelled.
    using Picker = std::function<std::optional<platform::Url>(const Request&)>;

    // The thirteen allowed content types in order: movie, video, MPEG-4
    // movie, QuickTime movie, audio, MP3, WAVE, AIFF, image, PNG, JPEG,
    // TIFF, GIF. Movie and video also cover the containers only the FFmpeg
    // route plays.
    static const std::vector<ContentType>& allowedContentTypes();
    // "All Media (…)" with every extension once, then one filter per type.
    static QStringList nameFilters();
    static Request request();

    // Sets up a file dialog for the request: one existing file, open mode.
    static void configure(QFileDialog& dialog, const Request& request);
    // A modal QFileDialog over `parent` (the active window when null).
    static Picker fileDialogPicker(QWidget* parent = nullptr);

    // An empty picker means the file dialog.
    explicit MediaOpenPanel(Picker picker = {});

    // Runs the panel; the chosen file, or nothing when cancelled.
    std::optional<platform::Url> run() const;

private:
    Picker picker_;
};

} // namespace LumivexFeature
