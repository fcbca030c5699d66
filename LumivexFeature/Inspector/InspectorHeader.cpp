/*
 * Builds the two widgets that can head the inspector: a strip describing the open media and a
 * placeholder for when there is none. Both are laid out once in their constructors from the values
 * passed in and have no way to change them later, so new media needs a new header. The strip's
 * texts come from the shared formatting code and its colours from the themes.
 */
#include "LumivexFeature/Inspector/InspectorHeader.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "LumivexFeature/Inspector/Components/InspectorBadge.h"
#include "LumivexFeature/Inspector/Components/InspectorTheme.h"
#include "LumivexFeature/Inspector/InspectorFormatting.h"
#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/Symbol.h"
#include "Platform/UI/TextStyles.h"
#include "Platform/UI/Labels.h"

namespace LumivexFeature {

using platform::ui::TextStyle;

using platform::ui::plainLabel;

namespace {

// One line of text shortened in the middle to the width it is given.
class MiddleElidedLabel final : public QWidget {
public:
    // The font is set here because both the size hints and the shortening in paintEvent measure
    // with this widget's font metrics.
    MiddleElidedLabel(const QString& text, QWidget* parent)
        : QWidget(parent)
        , text_(text)
    {
        setFont(platform::ui::font(TextStyle::headline));
        // Ignored lets the layout give the label whatever width is left, so a long name is
        // shortened and does not widen the panel. The tooltip still carries the full name.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setToolTip(text);
    }
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
    }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(Theme::Colors::primaryText());
        // The text is shortened on every paint from the current width, so a resize needs no extra
        // handling and text_ keeps the full name.
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text_, Qt::ElideMiddle, width()));
    }

private:
    QString text_;
};

} // namespace

// The members are set before the body runs, which matters because mediaTypeText() reads mediaType_
// while the labels are being made.
InspectorHeader::InspectorHeader(const QString& displayName, const QString& mediaType, bool isHDR, QWidget* parent)
    : QWidget(parent)
    , displayName_(displayName)
    , mediaType_(mediaType)
    , isHDR_(isHDR)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto* icon = new QLabel(this);
    // The icon's side follows the title font's pixel size, so the two scale together.
    const int side = platform::ui::pixelSize(TextStyle::title3) + 4;
    // The symbol is drawn for the device pixel ratio at construction and is not redrawn if that
    // ratio changes.
    icon->setPixmap(platform::ui::Symbol(mediaTypeIcon(mediaType))
                        .pixmap(side, Theme::Colors::controlAccent(), devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new MiddleElidedLabel(displayName, this));
    auto* typeLine = new QHBoxLayout;
    typeLine->setSpacing(6);
    typeLine->addWidget(plainLabel(mediaTypeText(), platform::ui::font(TextStyle::caption),
                                   Theme::Colors::secondaryText(), this));
    if (isHDR) {
        typeLine->addWidget(new InspectorBadge(QStringLiteral("HDR"), Theme::Colors::hdrBadge(), this));
    }
    // Takes up the spare width, keeping the type and the badge together on the left.
    typeLine->addStretch(1);
    texts->addLayout(typeLine);
    // The stretch of 1 gives the text column all the width the icon leaves.
    layout->addLayout(texts, 1);
}

// Case is ignored but the whole word must match: "VIDEO" gives "film", while "imageSequence" falls
// through to "doc".
QString InspectorHeader::mediaTypeIcon(const QString& mediaType)
{
    const QString type = mediaType.toLower();
    if (type == QLatin1String("video")) {
        return QStringLiteral("film");
    }
    if (type == QLatin1String("audio")) {
        return QStringLiteral("waveform");
    }
    if (type == QLatin1String("image")) {
        return QStringLiteral("photo");
    }
    return QStringLiteral("doc");
}

QString InspectorHeader::mediaTypeText() const
{
    return capitalizedWords(mediaType_);
}

// Fills only the background; the child labels paint themselves on top of it.
void InspectorHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), InspectorTheme::Colors::sectionHeader());
}

EmptyInspectorView::EmptyInspectorView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    // This stretch and the equal one at the end centre the icon and texts vertically.
    layout->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(platform::ui::Symbol(QStringLiteral("doc.text.magnifyingglass"))
                        .pixmap(48, Theme::Colors::secondaryText(), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* title = plainLabel(QCoreApplication::translate("Localizable", "No Media Selected"),
                             platform::ui::font(TextStyle::headline), Theme::Colors::primaryText(), this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* detail = plainLabel(QCoreApplication::translate("Localizable", "Load a media file to see its properties"),
                              platform::ui::font(TextStyle::caption), Theme::Colors::secondaryText(), this);
    detail->setAlignment(Qt::AlignCenter);
    // Lets the sentence break over several lines when the panel is narrow.
    detail->setWordWrap(true);
    layout->addWidget(detail);
    layout->addStretch(1);
}

} // namespace LumivexFeature
