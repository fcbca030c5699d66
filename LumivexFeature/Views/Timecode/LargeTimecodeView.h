#pragma once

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

    // The plate's size for the current state; empty while hidden.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    TimecodeDisplayState state() const;

    QPointer<TimecodeViewModel> viewModel_;
    double fontSize_;
};

} // namespace LumivexFeature
