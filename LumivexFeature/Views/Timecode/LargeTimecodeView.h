#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "LumivexFeature/Models/TimecodeDisplayState.h"
#include "LumivexFeature/Models/TimecodeViewModel.h"

namespace LumivexFeature {

// The running timecode as a large read-out on a dark rounded plate: the
// overlay the player shows over audio and waveform views. While the model's
// state is hidden it draws nothing at all and asks for no space.
class LargeTimecodeView : public QWidget {
    Q_OBJECT
public:
    // What the read-out shows for a display state.
    struct Look {
        bool visible = false;
        QString text;
        QColor textColor;
        // Whether the "(estimated)" line stands under the timecode.
        bool showsEstimated = false;
    };
    static Look look(const TimecodeDisplayState& state);

    static constexpr double horizontalPadding = 12;
    static constexpr double verticalPadding = 6;
    static constexpr double lineSpacing = 2;
    static constexpr double cornerRadius = 6;
    static constexpr double backgroundOpacity = 0.6;

    // Follows `viewModel` (not owned) at `fontSize` points.
    explicit LargeTimecodeView(TimecodeViewModel* viewModel, double fontSize = 24, QWidget* parent = nullptr);

    TimecodeViewModel* viewModel() const { return viewModel_; }
    double fontSize() const { return fontSize_; }
    QFont timecodeFont() const;
    static QFont estimatedFont();

    // The part of a line of `font` text, drawn centred in `line`, that
    // changes from `before` to `after`: the characters that differ (and the
    // pixels their edges touch) when both are as long, else the whole line.
    // Empty when they are the same.
    static QRect changedTextArea(const QString& before, const QString& after, const QFont& font, const QRectF& line);

    // The plate's size for the current state; empty while hidden.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    TimecodeDisplayState state() const;
    // Where the plate and the timecode's line stand for a plate size.
    QRectF plateRect(const QSizeF& plateSize) const;
    QRectF timecodeLine(const QRectF& plate) const;
    // The width of `text` in the timecode's font.
    double timecodeWidth(const QString& text) const;

    QPointer<TimecodeViewModel> viewModel_;
    double fontSize_;
    // What the last refresh asked to be shown: a new time repaints only the
    // digits that changed, and asks for a new layout only when the plate's
    // size changes.
    Look shown_;
    QSize shownSize_;
    // The last width measured, for texts of one form (digits as '0') in one
    // font; digitsAlike_ says whether the font's digits are all as wide.
    mutable std::optional<QFont> measuredFont_;
    mutable bool digitsAlike_ = false;
    mutable QString measuredForm_;
    mutable double measuredWidth_ = 0;
    mutable std::optional<QFont> estimatedFont_;  // the "(estimated)" line's width, in that font
    mutable double estimatedWidth_ = 0;
};

} // namespace LumivexFeature
