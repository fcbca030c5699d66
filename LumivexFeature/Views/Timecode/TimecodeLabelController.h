#pragma once

#include <memory>

#include <QColor>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include "LumivexFeature/Models/TimecodeDisplayState.h"
#include "LumivexFeature/Models/TimecodeProvider.h"
#include "LumivexFeature/Models/TimecodeViewModel.h"

namespace LumivexFeature {

// A plain text label showing a timecode. Either its owner drives it with the
// same operations as a TimecodeViewModel, or it follows a model, receiving the
// model's states on a later turn of the main event loop.
//
// The label is created without a parent; once placed in a widget it belongs
// to that widget, otherwise the controller deletes it.
class TimecodeLabelController : public QObject {
    Q_OBJECT
public:
    struct Look {
        bool hidden = true;
        QString text;
        QColor color;
        QString toolTip;
    };
    static Look look(const TimecodeDisplayState& state);

    static constexpr double fontSize = 11;

    // A stand-alone label at `frame`, shown hidden.
    explicit TimecodeLabelController(QRect frame = {}, QObject* parent = nullptr);
    // A label that follows `viewModel` (not owned). Until the model's current
    // state arrives, on a later turn of the event loop, it shows hidden.
    TimecodeLabelController(TimecodeViewModel* viewModel, QRect frame, QObject* parent = nullptr);
    ~TimecodeLabelController() override;

    // The label; null once its parent widget deleted it.
    QLabel* view() const { return view_; }

    const TimecodeDisplayState& displayState() const { return displayState_; }
    // Every assignment refreshes the label.
    void setDisplayState(TimecodeDisplayState state);

    // The model's operations, with its rules for sources, rate, drop-frame
    // numbering and limits. setLoading() changes only the display state.
    void setLoading();
    void setHolder(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder);
    void setProvider(std::shared_ptr<const TimecodeProvider> provider);
    void updatePlaybackTime(double seconds);
    void clearTimecode();

private:
    void refresh();
    void adoptTimecodeState();

    QPointer<QLabel> view_;
    TimecodeDisplayState displayState_;
    // Keeps the source, start, rate and flag and does the arithmetic.
    TimecodeViewModel timecode_;
};

// A widget holding one timecode label that follows a model.
class TimecodeLabelView : public QWidget {
    Q_OBJECT
public:
    explicit TimecodeLabelView(TimecodeViewModel* viewModel, QWidget* parent = nullptr);
    ~TimecodeLabelView() override;

    TimecodeLabelController* controller() const { return controller_.get(); }

private:
    std::unique_ptr<TimecodeLabelController> controller_;
};

} // namespace LumivexFeature
