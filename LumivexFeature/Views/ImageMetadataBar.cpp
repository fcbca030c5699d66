/*
 * Shows a row of short facts about a still image, each an icon with a text. items() works out the
 * list from the holder and the pictureRead flag, and rebuild() turns it into widgets. The
 * constructor and both setters go through rebuild(), so shown_ and the widgets on screen match.
 * Facts that depend on the picture itself appear once setPictureRead(true) has been called.
 */
#include "LumivexFeature/Views/ImageMetadataBar.h"

#include <array>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/SymbolView.h"
#include "Platform/Foundation/CheckedInt.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

using QVRMediaHolder::ColorPrimaries;

QString colorPrimariesDisplayName(ColorPrimaries primaries)
{
    switch (primaries) {
    case ColorPrimaries::bt709: return QStringLiteral("Rec.709");
    case ColorPrimaries::bt2020: return QStringLiteral("Rec.2020");
    case ColorPrimaries::p3: return QStringLiteral("P3");
    case ColorPrimaries::bt601NTSC: return QStringLiteral("Rec.601 NTSC");
    case ColorPrimaries::bt601PAL: return QStringLiteral("Rec.601 PAL");
    case ColorPrimaries::unknown: return QStringLiteral("Unknown");
    }
    // Reached by a value outside the listed enumerators, which a cast can produce.
    return QStringLiteral("Unknown");
}

namespace {

// `value` with at most `decimals` digits after the point, trailing zeros dropped.
QString trimmedNumber(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    // Zeros are dropped only after a decimal point: "1.50" becomes "1.5" and "2.00" becomes "2",
    // while "100" must not shrink to "1".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

} // namespace

QString formatFileSize(std::uint64_t bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" bytes");
    // Units step by 1000; kilobytes show whole numbers, megabytes one
    // decimal, larger units two. A value that rounds up to 1000 moves on.
    struct Unit {
        const char* name;
        int decimals;
    };
    static constexpr std::array<Unit, 6> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t index = 0;
    // The loop stops at the last unit, so index stays inside the table: the largest 64-bit size
    // reads "18.45 EB".
    while (index + 1 < units.size()) {
        const double scale = std::pow(10.0, units[index].decimals);
        // The test uses the rounded value, so that "1000 KB" never appears: 999499 bytes read "999
        // KB", but 999500 round to 1000 and move on to "1 MB".
        if (std::round(value * scale) / scale < 1000.0)
            break;
        value /= 1000.0;
        ++index;
    }
    return trimmedNumber(value, units[index].decimals) + QLatin1Char(' ') + QLatin1String(units[index].name);
}

// The order of the pushes is the order on screen: size, file extension, colour primaries, file
// size. With a holder the extension is always listed; the others are left out when their value is
// missing. Without a holder the list is empty.
std::vector<MetadataItem> ImageMetadataBar::items(const QVRMediaHolder::MediaHolder* holder, bool pictureRead)
{
    std::vector<MetadataItem> result;
    if (!holder)
        return result;
    const auto& descriptor = holder->descriptor();
    if (const auto size = pictureRead ? holder->videoSize() : std::nullopt) {
        // A size that is not a whole number within range is left out rather than guessed.
        const auto width = platform::checkedInt64(size->width);
        const auto height = platform::checkedInt64(size->height);
        if (width && height)
            result.push_back({QStringLiteral("aspectratio"),
                              QString::number(*width) + QStringLiteral(" x ") + QString::number(*height)});
    }
    result.push_back(
        {QStringLiteral("doc.text"), QString::fromStdString(descriptor.container().fileExtension()).toUpper()});
    if (const auto track = pictureRead ? descriptor.primaryVideoTrack() : std::nullopt)
        if (const auto& primaries = track->colorInfo().primaries())
            result.push_back({QStringLiteral("paintpalette"), colorPrimariesDisplayName(*primaries)});
    if (const auto& fileSize = descriptor.fileSize())
        result.push_back({QStringLiteral("doc"), formatFileSize(*fileSize)});
    return result;
}

ImageMetadataBar::ImageMetadataBar(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder, QWidget* parent)
    : QWidget(parent)
    , holder_(std::move(holder))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(0);
    row_ = new QWidget(this);
    layout->addWidget(row_);
    layout->addStretch(1);
    rebuild();
}

// pictureRead_ keeps its value here, so a caller switching to a picture not yet read has to reset
// it with setPictureRead(false).
void ImageMetadataBar::setHolder(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder)
{
    holder_ = std::move(holder);
    rebuild();
}

void ImageMetadataBar::setPictureRead(bool read)
{
    if (read == pictureRead_)
        return;
    pictureRead_ = read;
    rebuild();
}

void ImageMetadataBar::rebuild()
{
    shown_ = items(holder_.get(), pictureRead_);
    // The row is rebuilt whole: it holds at most four small items.
    auto* layout = static_cast<QHBoxLayout*>(this->layout());
    // The new row is filled completely before it takes the old one's place. The cast above relies
    // on the constructor having installed a QHBoxLayout.
    auto* fresh = new QWidget(this);
    auto* row = new QHBoxLayout(fresh);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    const QFont caption = platform::ui::font(platform::ui::TextStyle::caption);
    for (const MetadataItem& item : shown_) {
        auto* cell = new QWidget(fresh);
        cell->setObjectName(QStringLiteral("item.") + item.icon);
        auto* cellRow = new QHBoxLayout(cell);
        cellRow->setContentsMargins(0, 0, 0, 0);
        cellRow->setSpacing(6);
        cellRow->addWidget(new SymbolView(item.icon, platform::ui::pixelSize(platform::ui::TextStyle::caption),
                                          Theme::Colors::secondaryText(), cell));
        auto* label = new QLabel(item.value, cell);
        // Plain text keeps QLabel from reading a value as markup, since the extension comes from
        // the file.
        label->setTextFormat(Qt::PlainText);
        label->setFont(caption);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Theme::Colors::primaryText());
        label->setPalette(palette);
        cellRow->addWidget(label);
        row->addWidget(cell);
    }
    // replaceWidget() puts the new row in the same slot, ahead of the stretch, and hands back the
    // old layout item, which the caller must delete. The old widget is not deleted with that item,
    // so it goes separately, before row_ is pointed at the new row.
    delete layout->replaceWidget(row_, fresh);
    delete row_;
    row_ = fresh;
}

void ImageMetadataBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::Colors::secondaryBackground());
}

} // namespace LumivexFeature
