#pragma once

#include <QPushButton>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "LumivexFeature/Views/MediaOpenPanel.h"

namespace LumivexFeature {

// What an empty player window shows: a dashed outline inviting a file drop,
// an "Open file" button and the kinds of file the player takes. The drop
// itself is the window's business; the button asks for a file with the media
// open panel and posts addToRecentFiles, then openMediaFile.
class DropZoneView : public QWidget {
    Q_OBJECT
public:
    static constexpr double outlineInset = 40;
    static constexpr double outlineCornerRadius = 16;
    static constexpr double outlineWidth = 2;
    static constexpr double dashLength = 10;

    // The kinds named under the button, in order: "Video", "Audio", "Image".
    static const QStringList& fileKinds();
    // "film", "waveform", "photo" for the three kinds; "doc" for anything else.
    static QString iconForType(const QString& type);
    // The rectangle the outline is stroked inside of, for an area.
    static QRectF outlineRect(const QRectF& area);

    // `picker` chooses the file (the file dialog when empty).
    explicit DropZoneView(MediaOpenPanel::Picker picker = {}, QWidget* parent = nullptr);

    QPushButton* openButton() const { return openButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openFile();

    MediaOpenPanel panel_;
    QPushButton* openButton_ = nullptr;
};

} // namespace LumivexFeature
