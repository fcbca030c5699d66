/*
 * Builds the About dialog and opens the licences dialog from it. The constructor fixes the window
 * size first, then stacks icon, texts, divider and licences button in one column, with the close
 * button placed by hand on top. The version line is made from two static readers that return
 * nullopt for unset values, leaving the fallback texts to aboutVersionLine.
 */
#include "LumivexFeature/Views/AboutView.h"

#include "LumivexFeature/Theme/AppIcon.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "LumivexFeature/Views/ThirdPartyLicensesView.h"
#include "LumivexFeature/Views/ViewParts.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"
#include "Platform/UI/Labels.h"

namespace LumivexFeature {

namespace {

QLabel* label(const QString& text, platform::ui::TextStyle style, const QColor& color, QWidget* parent)
{
    QLabel* l = platform::ui::coloredLabel(text, platform::ui::font(style), color, parent);
    l->setAlignment(Qt::AlignHCenter);
    return l;
}

} // namespace

// Both values go into a single arg call, which substitutes in one pass, so a "%2" inside the
// version text is not replaced by the build. Only nullopt triggers a fallback; an empty string
// would be shown as it is.
QString aboutVersionLine(const std::optional<QString>& version, const std::optional<QString>& build)
{
    return QStringLiteral("Version %1 (%2)")
        .arg(version.value_or(QStringLiteral("1.0")), build.value_or(QStringLiteral("1")));
}

std::optional<QString> AboutView::appVersion()
{
    const QString v = QCoreApplication::applicationVersion();
    // Qt reports an unset version as an empty string; nullopt lets the "1.0" fallback apply.
    if (v.isEmpty())
        return std::nullopt;
    return v;
}

std::optional<QString> AboutView::buildNumber()
{
    // The property lives on the application object, so without one there is nothing to read.
    if (!qApp)
        return std::nullopt;
    const QVariant v = qApp->property("buildNumber");
    // Only a non-empty QString counts. A build number stored as the integer 34 is ignored, and the
    // line then shows "1".
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty())
        return std::nullopt;
    return v.toString();
}

AboutView::AboutView(QWidget* parent)
    : QDialog(parent)
{
    using namespace platform::ui;
    setWindowTitle(QStringLiteral("About Lumivex"));
    setFixedSize(340, 300);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel(this);
    // The window icon is reused when set, which avoids drawing the vector picture again. If both
    // sources are null, the label stays blank but keeps its 80 × 80 space.
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull())
        appIcon = Theme::applicationIcon();
    if (!appIcon.isNull())
        icon->setPixmap(appIcon.pixmap(80, 80));
    icon->setFixedSize(80, 80);
    // The pixmap can come back in a size other than 80 × 80, so it is scaled to the label.
    icon->setScaledContents(true);
    header->addWidget(icon, 0, Qt::AlignHCenter);
    auto* name = label(QStringLiteral("Lumivex"), TextStyle::title2, SystemColors::label(), this);
    // The helper takes a style without a weight, so the heavier font replaces the one it set.
    name->setFont(platform::ui::font(TextStyle::title2, QFont::DemiBold));
    header->addWidget(name);
    header->addWidget(
        label(aboutVersionLine(appVersion(), buildNumber()), TextStyle::subheadline, SystemColors::secondaryLabel(), this));
    column->addLayout(header);

    auto* description = label(QStringLiteral("Professional media player for Linux\nwith advanced playback features."),
                              TextStyle::body, SystemColors::secondaryLabel(), this);
    description->setObjectName(QStringLiteral("description"));
    description->setWordWrap(true);
    column->addWidget(description);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    // HexArgb keeps the colour's alpha, which the default name format drops.
    divider->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(SystemColors::divider().name(QColor::HexArgb)));
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(40, 0, 40, 0);
    dividerRow->addWidget(divider);
    column->addLayout(dividerRow);

    auto* legal = new QVBoxLayout;
    legal->setSpacing(4);
    legal->addWidget(label(QStringLiteral("© 2026 The Lumivex developers"), TextStyle::footnote, SystemColors::label(), this));
    legal->addWidget(label(QStringLiteral("All rights reserved."), TextStyle::footnote, SystemColors::secondaryLabel(), this));
    column->addLayout(legal);

    licensesButton_ = new QPushButton(QStringLiteral("Open Source Licenses"), this);
    licensesButton_->setFlat(true);
    licensesButton_->setFont(platform::ui::font(TextStyle::caption));
    licensesButton_->setCursor(Qt::PointingHandCursor);
    licensesButton_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }")
                                       .arg(SystemColors::link().name(QColor::HexArgb)));
    licensesButton_->setFocusPolicy(Qt::NoFocus);
    column->addWidget(licensesButton_, 0, Qt::AlignHCenter);
    connect(licensesButton_, &QPushButton::clicked, this, &AboutView::showThirdPartyLicenses);

    // Escape closes the dialog (QDialog's reject); the round button does too.
    closeButton_ = dialogCloseButton(this);
    closeButton_->setFixedSize(24, 24);
    // The button is outside the layout, so it is placed by coordinates: 340 - 12 - 24 = 304 puts
    // it 12 pixels from the right edge. This relies on setFixedSize having already given width()
    // its final value.
    closeButton_->move(width() - 12 - 24, 12);
}

void AboutView::showThirdPartyLicenses()
{
    // One licences dialog at a time; further calls do nothing while it exists.
    if (licensesView_)
        return;
    licensesView_ = new ThirdPartyLicensesView(this);
    // Closing deletes the dialog, and the destroyed handler clears the pointer so that the next
    // call can create a new one.
    licensesView_->setAttribute(Qt::WA_DeleteOnClose);
    connect(licensesView_, &QObject::destroyed, this, [this] { licensesView_ = nullptr; });
    // open() returns at once, so the pointer stays set while the dialog is on screen.
    licensesView_->open();
}

} // namespace LumivexFeature
