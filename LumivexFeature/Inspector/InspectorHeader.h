#pragma once

#include <QString>
#include <QWidget>

namespace LumivexFeature {

// The strip at the top of the inspector: a symbol for the media type, the
// display name (one line, shortened in the middle), the capitalised media
// type and, for HDR media, an "HDR" badge.
class InspectorHeader final : public QWidget {
    Q_OBJECT

public:
    InspectorHeader(const QString& displayName, const QString& mediaType, bool isHDR, QWidget* parent = nullptr);

    // "film", "waveform", "photo", or "doc" for any other type.
    static QString mediaTypeIcon(const QString& mediaType);
    const QString& displayName() const { return displayName_; }
    // The media type as shown ("Video", "Imagesequence").
    QString mediaTypeText() const;
    bool showsHDRBadge() const { return isHDR_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString displayName_;
    QString mediaType_;
    bool isHDR_;
};

// The placeholder shown while nothing is open.
class EmptyInspectorView final : public QWidget {
    Q_OBJECT

public:
    explicit EmptyInspectorView(QWidget* parent = nullptr);
};

} // namespace LumivexFeature
