/*
 * Builds a foldable section whose content widget exists only while the section is open, apart from
 * a closing one still sliding away. A click on the header asks the view model to flip the state;
 * the view itself changes in refresh, which runs on the model's changed signal. Refresh compares
 * the new state with the one it saw last to tell opening and closing from a plain update, and only
 * the first two slide. Subclasses fill in the title and content through virtual methods that
 * refresh calls.
 */
#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"

#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "LumivexFeature/Inspector/Components/InspectorDivider.h"
#include "LumivexFeature/Inspector/Components/InspectorTheme.h"
#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/Symbol.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

using platform::ui::TextStyle;

namespace {
QFont titleFont()
{
    return platform::ui::font(TextStyle::subheadline, QFont::DemiBold);
}
} // namespace

InspectorSectionHeader::InspectorSectionHeader(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void InspectorSectionHeader::setExpanded(bool expanded)
{
    if (expanded_ != expanded) {
        expanded_ = expanded;
        update();
    }
}

QString InspectorSectionHeader::chevronName() const
{
    return expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
}

QSize InspectorSectionHeader::sizeHint() const
{
    const QFontMetrics metrics(titleFont());
    // From left to right: margin 16, chevron column 12, gap 8, the title, margin 16. A title 80
    // wide asks for 132. paintEvent repeats these numbers, so change both together.
    return {16 + 12 + 8 + metrics.horizontalAdvance(text()) + 16, 8 + metrics.height() + 8};
}

void InspectorSectionHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), InspectorTheme::Colors::sectionHeader());
    // The chevron sits in a 12-point column so the title does not move when
    // it turns.
    const double chevron = platform::ui::pixelSize(TextStyle::caption);
    // Centres the icon in its column: an icon of 10 starts at 16 + 1 = 17, while the title always
    // starts at 36.
    const QRectF chevronBox(16 + (12 - chevron) / 2.0, (height() - chevron) / 2.0, chevron, chevron);
    platform::ui::Symbol(chevronName()).paint(painter, chevronBox, Theme::Colors::secondaryText());
    painter.setFont(titleFont());
    painter.setPen(Theme::Colors::primaryText());
    painter.drawText(QRectF(16 + 12 + 8, 0, width() - (16 + 12 + 8) - 16, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

// Leaves the title empty and builds no content, because makeTitle and buildContent are pure
// virtual and cannot be reached from this constructor. Both appear with the first refresh, which
// must come after the subclass is constructed.
InspectorSectionView::InspectorSectionView(InspectorViewModel& model, InspectorSection section, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , section_(section)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new InspectorSectionHeader(this);
    layout->addWidget(header_);
    // A layout of its own between header and divider, so that content added later always lands
    // above the divider.
    bodyLayout_ = new QVBoxLayout;
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(0);
    layout->addLayout(bodyLayout_);
    layout->addWidget(new InspectorDivider(this));
    connect(header_, &QAbstractButton::clicked, this, &InspectorSectionView::toggleSection);
    connect(&model_, &InspectorViewModel::changed, this, &InspectorSectionView::refresh);
    // Starts from the model's present state, so the first refresh of a section that is already
    // open shows its content without sliding.
    wasExpanded_ = model_.isExpanded(section_);
}

bool InspectorSectionView::isExpanded() const
{
    return model_.isExpanded(section_);
}

QString InspectorSectionView::title() const
{
    return header_->text();
}

void InspectorSectionView::toggleSection()
{
    model_.toggleSection(section_);
}

void InspectorSectionView::refresh()
{
    header_->setText(makeTitle());
    header_->setExpanded(isExpanded());
    header_->updateGeometry();
    // Both flags must be worked out before wasExpanded_ is overwritten; afterwards the old state
    // is gone and neither could be true.
    const bool opening = !wasExpanded_ && isExpanded();
    const bool closing = wasExpanded_ && !isExpanded();
    wasExpanded_ = isExpanded();
    // An open section first gets the chance to update in place, which keeps its existing widgets.
    // updateContent is called only when there is content and the section is open.
    if (content_ && isExpanded() && updateContent()) {
        return;
    }
    // The old content may hold the widget whose click led here: it goes
    // later, never under its own feet. A closing section folds it away first.
    if (content_) {
        QWidget* old = content_;
        // Cleared before the slide starts, so a refresh during those 0.2 seconds does not treat
        // the departing widget as current; reopening then builds a new one.
        content_ = nullptr;
        if (closing) {
            animateHeight(old, old->height(), 0, [old] { old->deleteLater(); });
        } else {
            old->hide();
            // Taken out of the layout at once, as deletion waits for the event loop and the old
            // content would otherwise sit beside its replacement.
            bodyLayout_->removeWidget(old);
            old->deleteLater();
        }
    }
    if (!isExpanded()) {
        return;
    }
    auto* content = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 8, 16, 8);
    contentLayout->setSpacing(4);
    buildContent(*contentLayout);
    bodyLayout_->addWidget(content);
    // Shown at once, not on a later turn of the event loop, so the section
    // never draws an empty frame in between.
    content->show();
    content_ = content;
    if (opening) {
        // Once the slide ends the height limit is lifted; otherwise content that grows later would
        // stay clipped to the height it had on opening.
        animateHeight(content, 0, content->sizeHint().height(), [content] {
            content->setMaximumHeight(QWIDGETSIZE_MAX);
        });
    }
}

void InspectorSectionView::animateHeight(QWidget* widget, int from, int to, std::function<void()> done)
{
    // Opening and closing slide over 0.2 seconds, easing in and out; the
    // sections below follow.
    auto* animation = new QPropertyAnimation(widget, "maximumHeight", widget);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(from);
    animation->setEndValue(to);
    widget->setMaximumHeight(from);
    // The widget is the connection's context, so the callback cannot run after it is gone and the
    // raw pointers captured by the callers stay valid.
    connect(animation, &QPropertyAnimation::finished, widget, std::move(done));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace LumivexFeature
