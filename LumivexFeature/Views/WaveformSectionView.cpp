/*
 * Shows one of four kinds of content in a single vertical layout: the waveform, analysis progress,
 * a placeholder or a failure text. New waveform values and playback times are stored first and
 * then pushed to the widgets. rebuild() works out the kind of content from the stored values; if
 * it is unchanged the existing widgets are updated, otherwise they are deleted and new ones built.
 * The widget pointers double as state, since a null pointer means that kind is not on show.
 */
#include "LumivexFeature/Views/WaveformSectionView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/SymbolView.h"
#include "LumivexFeature/Views/ViewParts.h"
#include "Platform/UI/TextStyles.h"
#include "Platform/UI/ThinProgressBar.h"
#include "QVRAudioWaveform/Theme/WaveformTheme.h"
#include "QVRAudioWaveform/Views/WaveformDisplayView.h"

namespace LumivexFeature {

using platform::ui::TextStyle;

WaveformSectionView::WaveformSectionView(Style style, WaveformValues waveform, double currentTime, double duration,
                                         WaveformScrubCallbacks scrub, QWidget* parent)
    : QWidget(parent)
    , style_(style)
    , waveform_(std::move(waveform))
    , currentTime_(currentTime)
    , duration_(duration)
    , scrub_(std::move(scrub))
{
    // The layout has to exist before rebuild(), which casts layout() to QVBoxLayout without a
    // check.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

// Also suits frequent progress reports: while the kind of content stays the same, rebuild() only
// refreshes the bar and its text.
void WaveformSectionView::setWaveform(WaveformValues waveform)
{
    waveform_ = std::move(waveform);
    rebuild();
}

void WaveformSectionView::setPlayback(double currentTime, double duration)
{
    currentTime_ = currentTime;
    duration_ = duration;
    // With no waveform on show the new times are just kept, and the next display is built from
    // them.
    if (display_) {
        // drawnWaveform() hands out the same cached pointer while data and duration stand still,
        // so an ordinary time update moves the playhead without setting the data again.
        if (auto drawn = drawnWaveform(); display_->waveformData() != drawn)
            display_->setWaveformData(std::move(drawn));
        display_->setDuration(duration_);
        display_->setPlayheadPosition(playheadPosition(currentTime_, duration_));
    }
}

void WaveformSectionView::clearChildren()
{
    // Pointers of content not on show are null, and deleting null does nothing. The failure label
    // is missing from the list because it is a child of placeholder_ and is deleted with it.
    for (QWidget* child : {static_cast<QWidget*>(display_), static_cast<QWidget*>(progressBar_),
                           static_cast<QWidget*>(progressLabel_), placeholder_}) {
        delete child;
    }
    display_ = nullptr;
    progressBar_ = nullptr;
    progressLabel_ = nullptr;
    placeholder_ = nullptr;
    failureLabel_ = nullptr;
    auto* box = static_cast<QVBoxLayout*>(layout());
    // Deleting a widget already takes its item out of the layout; what remains are items without a
    // widget, such as the two stretches around the progress bar. takeAt() passes ownership, so
    // each item is deleted here.
    while (QLayoutItem* item = box->takeAt(0))
        delete item;
}

std::shared_ptr<const QVRMediaHolder::WaveformData> WaveformSectionView::drawnWaveform()
{
    // Lays the data out again only when the source or the duration has changed, or when there is
    // data but the last result was null. If the duration goes from 0 to 12.5 the data is laid out
    // once more, and later calls at 12.5 return that same result. The cache survives
    // clearChildren(), so it can serve a display built later.
    if (drawnFrom_ != waveform_.data || drawnDuration_ != duration_ || (!drawn_ && waveform_.data)) {
        drawn_ = waveformAlongTimeline(waveform_.data, duration_);
        drawnFrom_ = waveform_.data;
        drawnDuration_ = duration_;
    }
    return drawn_;
}

void WaveformSectionView::rebuild()
{
    const auto content =
        waveformStripContent(waveform_.data != nullptr, waveform_.isGenerating, waveform_.failure.has_value());
    const bool strip = style_ == Style::strip;
    auto* box = static_cast<QVBoxLayout*>(layout());

    // content_ starts out as placeholder, so without built_ a first call that also yields
    // placeholder would return here with no widget made.
    if (built_ && content == content_) {
        // Same kind of content: update what it shows in place.
        if (display_) {
            setPlayback(currentTime_, duration_);
        } else if (progressBar_) {
            progressBar_->setValue(waveform_.progress);
            progressLabel_->setText(analyzingAudioText(waveform_.progress));
        } else if (failureLabel_ && waveform_.failure) {
            failureLabel_->setText(*waveform_.failure);
        }
        return;
    }
    clearChildren();
    built_ = true;
    content_ = content;
    // Progress content changes the margins and spacing of this shared layout, so they are reset
    // before other content moves in.
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    switch (content) {
    case WaveformStripContent::waveform:
        // Data wins over a generation still reporting progress.
        display_ = new QVRAudioWaveform::WaveformDisplayView(
            drawnWaveform(), playheadPosition(currentTime_, duration_), duration_, false, 0,
            QVRAudioWaveform::WaveformTheme::professional(), scrub_.onScrubStart, scrub_.onScrub, scrub_.onScrubEnd,
            this);
        box->addWidget(display_);
        display_->show();
        break;
    case WaveformStripContent::progress: {
        const int inset = strip ? 26 : 60;
        // The inset applies on both sides: a strip 400 wide leaves 400 - 2 * 26 = 348 for the bar.
        box->setContentsMargins(inset, 0, inset, 0);
        box->setSpacing(strip ? 8 : 12);
        progressBar_ = new platform::ui::ThinProgressBar(this);
        progressBar_->setTint(Theme::Colors::waveformPlayed());
        progressBar_->setValue(waveform_.progress);
        progressLabel_ = centeredLabel(analyzingAudioText(waveform_.progress),
                                   platform::ui::systemFont(strip ? 11 : 14, QFont::Medium),
                                   Theme::Colors::secondaryText(), this);
        // Equal stretches above and below keep the bar and its text vertically centred.
        box->addStretch(1);
        box->addWidget(progressBar_);
        box->addWidget(progressLabel_);
        box->addStretch(1);
        // A child created while its parent is already visible starts hidden, so it is shown
        // explicitly.
        progressBar_->show();
        progressLabel_->show();
        break;
    }
    case WaveformStripContent::placeholder: {
        placeholder_ = new QWidget(this);
        if (strip) {
            // A note to be read, not a faint mark: full secondary colour at
            // the callout size.
            const QColor color = Theme::Colors::secondaryText();
            auto* row = new QHBoxLayout(placeholder_);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            row->addWidget(new SymbolView(QStringLiteral("waveform"), platform::ui::pixelSize(TextStyle::callout) + 2,
                                          color, placeholder_));
            row->addWidget(centeredLabel(QStringLiteral("No audio waveform"), platform::ui::font(TextStyle::callout),
                                     color, placeholder_));
        } else {
            const QColor color = Theme::Colors::secondaryText();
            auto* column = new QVBoxLayout(placeholder_);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(12);
            column->addWidget(new SymbolView(QStringLiteral("waveform"), 48, color, placeholder_), 0,
                              Qt::AlignHCenter);
            column->addWidget(centeredLabel(QStringLiteral("Audio Waveform"), platform::ui::font(TextStyle::headline),
                                        color, placeholder_));
        }
        // The alignment keeps the placeholder at its preferred size in the middle instead of
        // stretching it over the whole area.
        box->addWidget(placeholder_, 0, Qt::AlignCenter);
        placeholder_->show();
        break;
    }
    case WaveformStripContent::failed: {
        // The placeholder's place and look, saying why there is no waveform.
        placeholder_ = new QWidget(this);
        const QColor color = Theme::Colors::secondaryText();
        failureLabel_ = centeredLabel(waveform_.failure.value_or(QString()),
                                      platform::ui::font(strip ? TextStyle::callout : TextStyle::headline), color,
                                      placeholder_);
        // A failure text can be of any length, so it wraps rather than forcing the section wider.
        failureLabel_->setWordWrap(true);
        if (strip) {
            auto* row = new QHBoxLayout(placeholder_);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            row->addWidget(new SymbolView(QStringLiteral("waveform"), platform::ui::pixelSize(TextStyle::callout) + 2,
                                          color, placeholder_));
            row->addWidget(failureLabel_);
        } else {
            auto* column = new QVBoxLayout(placeholder_);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(12);
            column->addWidget(new SymbolView(QStringLiteral("waveform"), 48, color, placeholder_), 0,
                              Qt::AlignHCenter);
            column->addWidget(failureLabel_);
        }
        box->addWidget(placeholder_, 0, Qt::AlignCenter);
        placeholder_->show();
        break;
    }
    }
}

} // namespace LumivexFeature
