/*
 * Builds the notices dialog as a fixed title row, a scrolling list with one LicenseSection per
 * entry of openSourceNotices(), and a fixed footer. The widgets are created once, in the
 * constructors; afterwards only a section's toggle changes what is shown, through setExpanded.
 * Qt's parent tree owns the widgets, so the raw pointers kept in the members are only for access
 * and must not be deleted through them.
 */
#include "LumivexFeature/Views/ThirdPartyLicensesView.h"

#include "LumivexFeature/Views/ViewParts.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "Platform/UI/Symbol.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"
#include "Platform/UI/Labels.h"

namespace LumivexFeature {

namespace {

using platform::ui::Symbol;
using platform::ui::SystemColors;
using platform::ui::TextStyle;

QLabel* text(const QString& value, TextStyle style, const QColor& color, QWidget* parent)
{
    return platform::ui::coloredLabel(value, platform::ui::font(style), color, parent);
}

// The licence name in a capsule of its colour.
class LicenseTag : public QWidget {
public:
    LicenseTag(const QString& license, QWidget* parent)
        : QWidget(parent)
        , license_(license)
        , color_(licenseColor(license))
    {
        // Set before the size is computed: font() below must already be the caption font, and the
        // painter starts with this same font, so the measured text fits the drawn text.
        setFont(platform::ui::font(TextStyle::caption));
        const QFontMetrics fm(font());
        setFixedSize(fm.horizontalAdvance(license_) + 16, fm.height() + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(SystemColors::withOpacity(color_, 0.2));
        const QRectF r = rect();
        // A radius of half the height turns the short ends into half circles: 9 for a tag 18 high.
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(color_);
        p.drawText(r, Qt::AlignCenter, license_);
    }

private:
    QString license_;
    QColor color_;
};

// Makes a flat button that looks like a link and opens its address in the system's handler; the
// tooltip shows the address beforehand.
QPushButton* linkButton(const QString& title, const QString& symbol, const QString& url, QWidget* parent)
{
    auto* b = new QPushButton(title, parent);
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(platform::ui::font(TextStyle::caption));
    b->setIcon(Symbol(symbol).icon(SystemColors::link()));
    b->setIconSize(QSize(12, 12));
    b->setToolTip(url);
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }").arg(SystemColors::link().name()));
    // The address is captured by value because the click comes long after this function has
    // returned. The button as context object ends the connection with the button.
    QObject::connect(b, &QPushButton::clicked, b, [url] { QDesktopServices::openUrl(QUrl(url)); });
    return b;
}

QFrame* divider(QWidget* parent)
{
    auto* d = new QFrame(parent);
    d->setFixedHeight(1);
    // HexArgb keeps the colour's alpha in the style sheet; the plain name() would drop it and draw
    // a translucent divider opaque.
    d->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(SystemColors::divider().name(QColor::HexArgb)));
    return d;
}

} // namespace

LicenseSection::LicenseSection(const LicenseEntry& entry, QWidget* parent)
    : QWidget(parent)
    , entry_(entry)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(text(entry_.title, TextStyle::headline, SystemColors::label(), this), 0, Qt::AlignBaseline);
    // The version is optional; without one the title stands alone and the stretch still pushes the
    // tag to the right edge.
    if (entry_.version) {
        auto* version = text(QStringLiteral("v") + *entry_.version, TextStyle::subheadline, SystemColors::secondaryLabel(), this);
        version->setObjectName(QStringLiteral("version"));
        titleRow->addWidget(version, 0, Qt::AlignBaseline);
    }
    titleRow->addStretch(1);
    titleRow->addWidget(new LicenseTag(entry_.license, this));
    column->addLayout(titleRow);

    auto* description = text(entry_.description, TextStyle::subheadline, SystemColors::secondaryLabel(), this);
    description->setWordWrap(true);
    column->addWidget(description);

    auto* links = new QHBoxLayout;
    links->setSpacing(16);
    links->addWidget(linkButton(QStringLiteral("Website"), QStringLiteral("globe"), entry_.url, this));
    if (entry_.sourceCodeURL)
        links->addWidget(linkButton(QStringLiteral("Source Code"),
                                    QStringLiteral("chevron.left.forwardslash.chevron.right"), *entry_.sourceCodeURL, this));
    links->addStretch(1);
    toggle_ = new QPushButton(this);
    toggle_->setFlat(true);
    toggle_->setFocusPolicy(Qt::NoFocus);
    toggle_->setFont(platform::ui::font(TextStyle::caption));
    toggle_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }").arg(SystemColors::blue().name()));
    toggle_->setIconSize(QSize(10, 10));
    links->addWidget(toggle_);
    column->addLayout(links);
    // The click only inverts the current state; setExpanded does the work, so clicks and calls
    // from code keep the flag, the notice and the button in step.
    connect(toggle_, &QPushButton::clicked, this, [this] { setExpanded(!expanded_); });

    // Created without a parent because setWidget below hands the label to the scroll area, which
    // then owns it.
    auto* body = new QLabel(entry_.licenseText);
    body->setFont(platform::ui::font(TextStyle::caption, QFont::Normal, platform::ui::FontDesign::monospaced));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->setContentsMargins(8, 8, 8, 8);
    QPalette bp = body->palette();
    bp.setColor(QPalette::WindowText, SystemColors::secondaryLabel());
    body->setPalette(bp);
    notice_ = new QScrollArea(this);
    notice_->setWidget(body);
    // The label follows the viewport's width, so the wrapped text reflows to it and long notices
    // scroll vertically inside the fixed height.
    notice_->setWidgetResizable(true);
    notice_->setFixedHeight(150);
    notice_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    notice_->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border-radius: 6px; border: none; }")
                               .arg(SystemColors::withOpacity(SystemColors::textBackground(), 0.5).name(QColor::HexArgb)));
    column->addWidget(notice_);
    // Must come after notice_ and toggle_ exist, since it uses both; it also gives the button its
    // first text and icon.
    setExpanded(false);
}

// A hidden notice takes no space in the column, so collapsing shortens the section and the
// sections below move up. Repeating the current value leaves the same result.
void LicenseSection::setExpanded(bool expanded)
{
    expanded_ = expanded;
    notice_->setVisible(expanded);
    toggle_->setText(expanded ? QStringLiteral("Hide License") : QStringLiteral("Show License"));
    toggle_->setIcon(Symbol(expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down")).icon(SystemColors::blue()));
}

ThirdPartyLicensesView::ThirdPartyLicensesView(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Open Source Licenses"));
    setFixedSize(600, 500);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(16, 16, 16, 16);
    auto* title = text(QStringLiteral("Open Source Licenses"), TextStyle::title2, SystemColors::label(), this);
    title->setFont(platform::ui::font(TextStyle::title2, QFont::DemiBold));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    closeButton_ = dialogCloseButton(this);
    titleRow->addWidget(closeButton_);
    stack->addLayout(titleRow);
    stack->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Has no parent until setWidget below gives it to the scroll area; its layout is in place by
    // then, as QScrollArea requires.
    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(16, 16, 16, 16);
    list->setSpacing(24);
    // Kept in a local because the footer line is made from the same entries after the list is
    // built.
    const auto entries = openSourceNotices();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A divider goes before each section but the first, so three entries get two dividers and
        // none stands at either end.
        if (i > 0)
            list->addWidget(divider(content));
        auto* section = new LicenseSection(entries[i], content);
        sections_.push_back(section);
        list->addWidget(section);
    }
    // Takes up spare height, so short content stays at the top instead of being spread out.
    list->addStretch(1);
    scroll->setWidget(content);
    // The stretch factor gives the list the height that the title row and footer leave over.
    stack->addWidget(scroll, 1);
    stack->addWidget(divider(this));

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footer->setSpacing(8);
    for (const QString& line : {noticesFooterLine(entries),
                                QStringLiteral("Source code for LGPL components is available at the links above.")}) {
        auto* l = text(line, TextStyle::footnote, SystemColors::secondaryLabel(), this);
        l->setAlignment(Qt::AlignHCenter);
        footer->addWidget(l);
    }
    stack->addLayout(footer);
}

} // namespace LumivexFeature
