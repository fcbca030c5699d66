#pragma once

#include <QColor>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "LumivexFeature/Models/TimecodeDisplayState.h"
#include "LumivexFeature/Models/TimecodeViewModel.h"

namespace LumivexFeature {

// A one-line timecode with a clock symbol, for tight spaces. An estimated
// timecode is drawn in the secondary colour and followed by "~".
class CompactTimecodeView : public QWidget {
    Q_OBJECT
public:
    struct Look {
        bool visible = false;
        QString text;
        QColor symbolColor;
        QColor textColor;
        bool showsTilde = false;
    };
    static Look look(const TimecodeDisplayState& state);

    static constexpr double spacing = 4;
    static constexpr double textSize = 10;

    // Follows `viewModel` (not owned).
    explicit CompactTimecodeView(TimecodeViewModel* viewModel, QWidget* parent = nullptr);

    TimecodeViewModel* viewModel() const { return viewModel_; }
    static QFont timecodeFont();
    static QFont captionFont();
    // Side of the clock symbol's square.
    static double symbolSize();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    TimecodeDisplayState state() const;

    QPointer<TimecodeViewModel> viewModel_;
};

} // namespace LumivexFeature
