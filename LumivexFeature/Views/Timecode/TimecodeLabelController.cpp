/*
 * Turns a timecode display state into the text, colour, tooltip and visibility of a QLabel.
 * Changes pass through setDisplayState, which stores the state and refreshes the label from the
 * static look mapping. The state arrives either from an external view model over queued calls or
 * from the controller's own model, whose result is adopted after its source is set or cleared. The
 * label's state is kept apart from that model's state, so the two can differ, for instance after
 * setLoading. The wrapper widget at the end puts such a label in a layout.
 */
#include "LumivexFeature/Views/Timecode/TimecodeLabelController.h"

#include <QVBoxLayout>

#include "LumivexFeature/Views/Timecode/TimecodeView.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

using platform::ui::SystemColors;

TimecodeLabelController::Look TimecodeLabelController::look(const TimecodeDisplayState& state)
{
    Look look;
    look.hidden = !state.isVisible();
    switch (state.kind()) {
    case TimecodeDisplayState::Kind::ready:
        look.text = QString::fromStdString(state.text());
        look.color = SystemColors::label();
        break;
    case TimecodeDisplayState::Kind::inferred:
        // The mark is part of the label's text here, so "01:00:00:00" reads "01:00:00:00*",
        // whereas TimecodeView paints it separately.
        look.text = QString::fromStdString(state.text()) + QLatin1Char('*');
        look.color = SystemColors::secondaryLabel();
        look.toolTip = QString::fromUtf8(estimatedTimecodeToolTip);
        break;
    case TimecodeDisplayState::Kind::loading:
        look.text = QString::fromUtf8(TimecodeDisplayState::placeholder);
        look.color = SystemColors::withOpacity(SystemColors::secondaryLabel(), 0.5);
        break;
    // Text stays empty and the colour stays invalid, which refresh takes as a sign to keep the
    // previous colour.
    case TimecodeDisplayState::Kind::hidden:
        break;
    }
    return look;
}

TimecodeLabelController::TimecodeLabelController(QRect frame, QObject* parent)
    : QObject(parent)
    , view_(new QLabel)
{
    view_->setGeometry(frame);
    view_->setTextInteractionFlags(Qt::NoTextInteraction);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setAutoFillBackground(false);
    view_->setAttribute(Qt::WA_TranslucentBackground);
    view_->setAlignment(Qt::AlignCenter);
    view_->setFont(platform::ui::systemFont(fontSize, QFont::Normal, platform::ui::FontDesign::monospaced));
    QPalette palette = view_->palette();
    palette.setColor(QPalette::WindowText, SystemColors::secondaryLabel());
    view_->setPalette(palette);
    refresh();
}

TimecodeLabelController::TimecodeLabelController(TimecodeViewModel* viewModel, QRect frame, QObject* parent)
    : TimecodeLabelController(frame, parent)
{
    if (!viewModel)
        return;
    // States are taken on a later turn of the event loop, the current one
    // first; the connection ends with this controller, so nothing reaches a
    // controller that is gone.
    connect(viewModel, &TimecodeViewModel::displayStateChanged, this,
            [this](const TimecodeDisplayState& state) { setDisplayState(state); }, Qt::QueuedConnection);
    // The state is copied now, so it still arrives if the model is destroyed before the queued
    // call runs. Changes emitted later queue up behind it, which keeps the order.
    QMetaObject::invokeMethod(
        this, [this, state = viewModel->displayState()] { setDisplayState(state); }, Qt::QueuedConnection);
}

TimecodeLabelController::~TimecodeLabelController()
{
    // A label with a parent is left to that parent, and the QPointer is already null if the parent
    // has deleted it. Deleting without these checks could free the label twice.
    if (view_ && !view_->parent())
        delete view_.data();
}

void TimecodeLabelController::setDisplayState(TimecodeDisplayState state)
{
    displayState_ = std::move(state);
    refresh();
}

void TimecodeLabelController::refresh()
{
    if (!view_)
        return;
    const Look current = look(displayState_);
    view_->setText(current.text);
    QPalette palette = view_->palette();
    if (current.color.isValid())
        palette.setColor(QPalette::WindowText, current.color);
    view_->setPalette(palette);
    view_->setToolTip(current.toolTip);
    view_->setHidden(current.hidden);
}

void TimecodeLabelController::adoptTimecodeState()
{
    setDisplayState(timecode_.displayState());
}

void TimecodeLabelController::setLoading()
{
    setDisplayState(TimecodeDisplayState::loading());
}

void TimecodeLabelController::setHolder(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder)
{
    timecode_.setHolder(std::move(holder));
    adoptTimecodeState();
}

void TimecodeLabelController::setProvider(std::shared_ptr<const TimecodeProvider> provider)
{
    timecode_.setProvider(std::move(provider));
    adoptTimecodeState();
}

void TimecodeLabelController::updatePlaybackTime(double seconds)
{
    // The model assigns its current text only when the update succeeds; what
    // the label then shows depends on the label's own state, which its owner
    // may have set directly.
    std::optional<std::string> text;
    // Without a receiver object the lambda runs directly inside the emit, so text is filled before
    // updatePlaybackTime returns. It refers to a local variable and therefore has to be
    // disconnected before this method ends.
    const auto connection = connect(&timecode_, &TimecodeViewModel::currentTimecodeChanged,
                                    [&text](const std::string& value) { text = value; });
    timecode_.updatePlaybackTime(seconds);
    disconnect(connection);
    if (!text)
        return;
    // The new text keeps the kind already on show: an inferred label stays inferred and keeps its
    // asterisk.
    switch (displayState_.kind()) {
    case TimecodeDisplayState::Kind::ready:
        setDisplayState(TimecodeDisplayState::ready(std::move(*text)));
        break;
    case TimecodeDisplayState::Kind::inferred:
        setDisplayState(TimecodeDisplayState::inferred(std::move(*text)));
        break;
    case TimecodeDisplayState::Kind::hidden:
    // A playback tick does not reveal a hidden label or end the loading placeholder.
    case TimecodeDisplayState::Kind::loading:
        break;
    }
}

void TimecodeLabelController::clearTimecode()
{
    timecode_.clearTimecode();
    adoptTimecodeState();
}

TimecodeLabelView::TimecodeLabelView(TimecodeViewModel* viewModel, QWidget* parent)
    : QWidget(parent)
    , controller_(std::make_unique<TimecodeLabelController>(viewModel, QRect()))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the label to the layout makes this widget its parent. On destruction the controller
    // goes first and leaves the parented label alone, then the QWidget base deletes it.
    layout->addWidget(controller_->view());
}

TimecodeLabelView::~TimecodeLabelView() = default;

} // namespace LumivexFeature
