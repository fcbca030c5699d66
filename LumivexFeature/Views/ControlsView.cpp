/*
 * Builds the transport bar and keeps it in step with AppState in both directions. Clicks,
 * shortcuts, slider edits and the seek callbacks go into AppState; change signals from its media,
 * playback and volume parts come back and make the views read the state again. A drag is the
 * exception: while isSeeking_ is set, the knob and the time label show seekValue_, and playback
 * updates collect in currentTime_ without being shown. The views hold AppState by reference, so it
 * has to outlive them.
 */
#include "LumivexFeature/Views/ControlsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShortcutEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "LumivexFeature/Models/AppState.h"
#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/TransportFormatting.h"
#include "Platform/UI/DoubleSlider.h"
#include "Platform/UI/Symbol.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

using platform::ui::TextStyle;

namespace {

const platform::Logger& controlsLogger()
{
    static const platform::Logger logger("Lumivex", "Controls");
    return logger;
}

// A button's own shortcut presses it and clicks only when it is released,
// a tenth of a second later: the key acts at once instead (play starts as
// the key goes down).
class ImmediateShortcut final : public QObject {
public:
    // The filter is a child of its button and is deleted with it, so callers can create one and
    // drop the pointer.
    explicit ImmediateShortcut(QAbstractButton* button)
        : QObject(button)
        , button_(button)
    {
        button->installEventFilter(this);
    }

    // Returning true ends the event here, so the button's own delayed click does not follow.
    // Returning false hands the event on unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != button_ || event->type() != QEvent::Shortcut)
            return false;
        const auto* shortcut = static_cast<QShortcutEvent*>(event);
        // When several shortcuts match the same key the event is marked ambiguous, and it is left
        // to Qt rather than letting this button win.
        if (shortcut->isAmbiguous() || shortcut->key() != button_->shortcut() || !button_->isEnabled())
            return false;
        button_->click();
        return true;
    }

private:
    QAbstractButton* button_;
};

QToolButton* makeSymbolButton(QWidget* parent, int glyphSize)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // The window content takes the keys; a button never holds focus.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(glyphSize, glyphSize));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    return button;
}

// The last name and colour are kept as properties on the button, so they must change together with
// the icon: an icon set by other means would make the next call with the same pair return early.
// The first call gets through because the icon is still null.
void setSymbol(QToolButton& button, const QString& name, const QColor& color)
{
    // The bar refreshes on every time update while playing: building the
    // icon again, and repainting the button for it, would cost that often.
    if (!button.icon().isNull() && button.property("symbol").toString() == name
        && button.property("symbolColor").value<QColor>() == color)
        return;
    button.setIcon(platform::ui::Symbol(name).icon(color));
    button.setProperty("symbol", name);
    button.setProperty("symbolColor", color);
}

} // namespace

// MARK: - SeekSlider

SeekSlider::SeekSlider(QWidget* parent) : QWidget(parent), slider_(new platform::ui::DoubleSlider(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(slider_);
    slider_->setRange(0, 0.01);
    connect(slider_, &platform::ui::DoubleSlider::valueEdited, this, &SeekSlider::valueSet);
    connect(slider_, &platform::ui::DoubleSlider::editingChanged, this, &SeekSlider::editingChanged);
    setEnabledForPlayback(false);
}

// During a drag this stores the time without moving the knob. With the drag at 40 and playback
// reporting 12, shownValue() stays 40, and 12 shows once the drag ends.
void SeekSlider::setCurrentTime(double seconds)
{
    currentTime_ = seconds;
    syncKnob();
}

void SeekSlider::setDuration(double seconds)
{
    duration_ = seconds;
    // The floor keeps the range from collapsing: a duration of 0 gives 0 to 0.01, one of 90 gives
    // 0 to 90. The range goes in before syncKnob(), so the knob is placed on the new scale.
    slider_->setRange(0, std::max(seconds, 0.01));
    syncKnob();
}

void SeekSlider::setEnabledForPlayback(bool enabled)
{
    enabled_ = enabled;
    slider_->setEnabled(enabled);
    slider_->setTint(enabled ? Theme::Colors::controlAccent() : Theme::Colors::secondaryText());
}

// A value reported outside a drag is stored but not passed to onScrub, and syncKnob() then puts
// the knob back at currentTime_.
void SeekSlider::valueSet(double value)
{
    seekValue_ = value;
    controlsLogger().debug("SeekSlider value set: %f, isSeeking=%{bool}d", value, isSeeking_);
    if (isSeeking_) {
        controlsLogger().debug("SeekSlider calling onScrub(%f)", value);
        if (onScrub)
            onScrub(value);
    }
    syncKnob();
}

void SeekSlider::editingChanged(bool editing)
{
    controlsLogger().debug("SeekSlider editing changed: %{bool}d", editing);
    if (editing) {
        isSeeking_ = true;
        // Starting from the playback position means that a press released without moving ends
        // where playback is, not where the previous drag stopped.
        seekValue_ = currentTime_;
        controlsLogger().debug("SeekSlider drag started, seekValue=%f", seekValue_);
        if (onSeekStart)
            onSeekStart();
    } else {
        // Cleared before the callback, so a refresh that onSeekEnd sets off already shows the
        // playback position. seekValue_ still holds the last drag value to pass on.
        isSeeking_ = false;
        controlsLogger().debug("SeekSlider drag ended, seekValue=%f", seekValue_);
        if (onSeekEnd)
            onSeekEnd(seekValue_);
    }
    syncKnob();
}

// Both time setters and both slider handlers end here, so the knob and the time label take their
// value from the same shownValue().
void SeekSlider::syncKnob()
{
    slider_->setValue(shownValue());
    Q_EMIT shownValueChanged();
}

// MARK: - VolumeSlider

VolumeSlider::VolumeSlider(AppState& appState, QWidget* parent)
    : QWidget(parent)
    , appState_(appState)
    , button_(makeSymbolButton(this, platform::ui::pixelSize(TextStyle::body)))
    , slider_(new platform::ui::DoubleSlider(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    button_->setFixedWidth(20);
    slider_->setFixedWidth(80);
    slider_->setRange(0, maximumVolume);
    slider_->setTint(Theme::Colors::controlAccent());
    row->addWidget(button_, 0, Qt::AlignVCenter);
    row->addWidget(slider_, 0, Qt::AlignVCenter);

    // Only the window's volume state is written: it keeps the mute flag and
    // gives the engine the effective gain, so a muted window stays silent
    // while the slider moves.
    connect(button_, &QToolButton::clicked, this,
            [this] { appState_.setVolume(appState_.volume() > 0 ? 0.0f : 1.0f); });
    connect(slider_, &platform::ui::DoubleSlider::valueEdited, this,
            [this](double v) { appState_.setVolume(static_cast<float>(v)); });
    // Neither handler above touches the controls; they change when the state signals back. The
    // button does not remember a level: at 2.5 a click gives 0, and the next click gives 1, not
    // 2.5.
    connect(&appState_.volumeState(), &VolumeState::volumeChanged, this, &VolumeSlider::refresh);
    refresh();
}

void VolumeSlider::refresh()
{
    const float volume = appState_.volume();
    setSymbol(*button_, QString::fromLatin1(volumeIcon(volume)), Theme::Colors::secondaryText());
    slider_->setValue(volume);
}

// MARK: - ControlsView

ControlsView::ControlsView(AppState& appState, bool showAudioMeter, QWidget* parent)
    : QWidget(parent)
    , appState_(appState)
    , showAudioMeter_(showAudioMeter)
    , seekSlider_(new SeekSlider(this))
    , timeLabel_(new QLabel(this))
    , playButton_(makeSymbolButton(this, platform::ui::pixelSize(TextStyle::title2)))
    , loopButton_(makeSymbolButton(this, platform::ui::pixelSize(TextStyle::body)))
    , volumeSlider_(new VolumeSlider(appState, this))
    , placeholder_(new QWidget(this))
{
    // Without this a plain child widget does not paint the Window colour set in its palette.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::Colors::secondaryBackground());
    setPalette(pal);
    // Its own height; the width follows the window.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 6, 0, 6);
    stack->setSpacing(4);
    stack->addWidget(seekSlider_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(16);
    timeLabel_->setFont(platform::ui::font(TextStyle::caption, QFont::Normal, platform::ui::FontDesign::monospaced));
    QPalette labelPalette = timeLabel_->palette();
    labelPalette.setColor(QPalette::WindowText, Theme::Colors::secondaryText());
    timeLabel_->setPalette(labelPalette);
    row->addWidget(timeLabel_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addWidget(playButton_, 0, Qt::AlignVCenter);
    buttons->addWidget(loopButton_, 0, Qt::AlignVCenter);
    row->addLayout(buttons);
    // As wide as the volume control, so the buttons keep their place when the two are swapped. The
    // zero height leaves the row's height to the other items.
    placeholder_->setFixedSize(volumePlaceholderWidth, 0);
    row->addWidget(volumeSlider_, 0, Qt::AlignVCenter);
    row->addWidget(placeholder_, 0, Qt::AlignVCenter);
    stack->addLayout(row);

    // The filters below compare each event with the button's current shortcut, so the shortcut has
    // to be set on the button itself.
    playButton_->setShortcut(QKeySequence(Qt::Key_Space));
    loopButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    new ImmediateShortcut(playButton_);
    new ImmediateShortcut(loopButton_);
    connect(playButton_, &QToolButton::clicked, this, [this] { appState_.togglePlayPause(); });
    connect(loopButton_, &QToolButton::clicked, this, [this] { appState_.toggleLoop(); });

    seekSlider_->onSeekStart = [this] { appState_.beginScrubbing(); };
    seekSlider_->onScrub = [this](double t) { appState_.scrubToTime(t); };
    // The scrub ends where the last scrubToTime left it.
    seekSlider_->onSeekEnd = [this](double) { appState_.endScrubbing(); };
    // A drag moves the label through this signal, without waiting for a change in the playback
    // state.
    connect(seekSlider_, &SeekSlider::shownValueChanged, this, &ControlsView::refreshTime);

    auto& media = appState_.media();
    // The braced list compiles only while its signals share one member-pointer type. A signal with
    // other parameters needs its own connect().
    for (auto signal : {&MediaState::durationChanged, &MediaState::isLoadingChanged, &MediaState::isPreparingChanged,
                        &MediaState::hasEngineChanged, &MediaState::mediaModeChanged}) {
        connect(&media, signal, this, &ControlsView::refresh);
    }
    auto& playback = appState_.playback();
    for (auto signal : {&PlaybackState::isPlayingChanged, &PlaybackState::isLoopingChanged,
                        &PlaybackState::currentTimeChanged}) {
        connect(&playback, signal, this, &ControlsView::refresh);
    }
    setShowAudioMeter(showAudioMeter);
    refresh();
}

// One of the two widgets is visible at a time. The layout gives a hidden widget no room, so
// showing both would widen the row.
void ControlsView::setShowAudioMeter(bool show)
{
    showAudioMeter_ = show;
    volumeSlider_->setVisible(!show);
    placeholder_->setVisible(show);
}

QString ControlsView::timeText(double currentTime, double duration)
{
    return QString::fromStdString(formatTime(currentTime) + " / " + formatTime(duration));
}

void ControlsView::refresh()
{
    const bool ready = appState_.isReadyForPlayback();
    // The duration goes first so that the slider's range already covers the new time when the knob
    // is set to it.
    seekSlider_->setDuration(appState_.duration());
    seekSlider_->setCurrentTime(appState_.currentTime());
    seekSlider_->setEnabledForPlayback(ready);

    setSymbol(*playButton_, appState_.isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
              ready ? Theme::Colors::controlForeground() : Theme::Colors::secondaryText());
    playButton_->setEnabled(ready);
    setSymbol(*loopButton_, QStringLiteral("repeat"),
              appState_.isLooping() ? Theme::Colors::controlAccent() : Theme::Colors::secondaryText());
    loopButton_->setEnabled(ready);
    refreshTime();
}

// Reads the slider's shown value rather than the playback time, so the read-out follows the knob
// during a drag.
void ControlsView::refreshTime()
{
    timeLabel_->setText(timeText(seekSlider_->shownValue(), appState_.duration()));
}

} // namespace LumivexFeature
