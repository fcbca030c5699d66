#pragma once

#include <QColor>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "LumivexFeature/Models/TimecodeDisplayState.h"
#include "LumivexFeature/Models/TimecodeViewModel.h"

namespace LumivexFeature {

// The tooltip of every read-out that shows an estimated timecode.
inline constexpr const char* estimatedTimecodeToolTip = "Estimated timecode (no embedded timecode found)";

// A small caption-sized timecode read-out, either following a model or
// showing one fixed state. An estimated timecode carries a raised "*" and a
// tooltip.
class TimecodeView : public QWidget {
    Q_OBJECT
public:
    struct Look {
        bool visible = false;
        QString text;
        QColor color;
        bool showsMark = false;
        QString toolTip;
    };
    static Look look(const TimecodeDisplayState& state);

    static constexpr double markSpacing = 2;
    static constexpr double markBaselineOffset = 6;

    // Follows `viewModel` (not owned).
    explicit TimecodeView(TimecodeViewModel* viewModel, QWidget* parent = nullptr);
    // Shows `state` for good; the model it keeps is never driven.
    explicit TimecodeView(TimecodeDisplayState state, QWidget* parent = nullptr);

    bool usesViewModel() const { return usesViewModel_; }
    TimecodeViewModel* viewModel() const { return viewModel_; }
    // The state on show: the model's when following one, else the fixed one.
    TimecodeDisplayState shownState() const;

    static QFont timecodeFont();
    static QFont markFont();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    TimecodeDisplayState displayState_;
    QPointer<TimecodeViewModel> viewModel_;
    bool usesViewModel_;
};

} // namespace LumivexFeature
