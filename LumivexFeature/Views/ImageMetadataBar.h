#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "QVRMediaHolder/Core/ColorPrimaries.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

// The label of a colour-primaries value: "Rec.709", "Rec.2020", "P3",
// "Rec.601 NTSC", "Rec.601 PAL", "Unknown".
QString colorPrimariesDisplayName(QVRMediaHolder::ColorPrimaries primaries);

// A byte count the way file sizes are shown: decimal units, "Zero KB",
// "1 byte", "512 bytes", "2 KB", "1.2 MB", "1.23 GB", … up to "EB".
QString formatFileSize(std::uint64_t bytes);

// One fact of the bar: a symbol and the text shown beside it.
struct MetadataItem {
    QString icon;
    QString value;
    friend bool operator==(const MetadataItem&, const MetadataItem&) = default;
};

// The line of facts under a still image: pixel size, file extension, colour
// primaries and file size, each only when known, at the leading edge.
class ImageMetadataBar : public QWidget {
    Q_OBJECT
public:
    // The items for a holder, in order; none without a holder. When no
    // picture could be read from the file (`pictureRead` false), the pixel
    // size and the primaries, which its header claimed, are left out: they
    // describe no picture.
    static std::vector<MetadataItem> items(const QVRMediaHolder::MediaHolder* holder, bool pictureRead = true);

    explicit ImageMetadataBar(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder = nullptr,
                              QWidget* parent = nullptr);

    void setHolder(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder);
    // Whether the picture could be read (the view that shows it tells);
    // true until told otherwise.
    void setPictureRead(bool read);
    const std::vector<MetadataItem>& shownItems() const { return shown_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<const QVRMediaHolder::MediaHolder> holder_;
    bool pictureRead_ = true;
    std::vector<MetadataItem> shown_;
    QWidget* row_ = nullptr;
};

} // namespace LumivexFeature
