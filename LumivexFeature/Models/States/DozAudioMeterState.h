/*
 * Defines a QObject that holds one set of stereo meter and loudness values for bindings. Data
 * flows in through update() or a single setter, and out through the change signals and getters.
 * Reset requests run the other way: they call an installed function before the displayed values
 * are cleared. A new object and one after reset() hold the same meter values.
 */
#pragma once

#include <QObject>

#include <functional>
#include <limits>

#include "LumivexFeature/Engine/AudioMeterData.h"

namespace LumivexFeature {

// The window's model of the professional meter panel. Levels that were never
// measured read negative infinity (not the processor's -100 dB floor).
class DozAudioMeterState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(float leftPeakDB READ leftPeakDB WRITE setLeftPeakDB NOTIFY leftPeakDBChanged)
    Q_PROPERTY(float rightPeakDB READ rightPeakDB WRITE setRightPeakDB NOTIFY rightPeakDBChanged)
    Q_PROPERTY(float leftPeakHoldDB READ leftPeakHoldDB WRITE setLeftPeakHoldDB NOTIFY leftPeakHoldDBChanged)
    Q_PROPERTY(float rightPeakHoldDB READ rightPeakHoldDB WRITE setRightPeakHoldDB NOTIFY rightPeakHoldDBChanged)
    Q_PROPERTY(float leftRmsDB READ leftRmsDB WRITE setLeftRmsDB NOTIFY leftRmsDBChanged)
    Q_PROPERTY(float rightRmsDB READ rightRmsDB WRITE setRightRmsDB NOTIFY rightRmsDBChanged)
    Q_PROPERTY(bool leftClipping READ leftClipping WRITE setLeftClipping NOTIFY leftClippingChanged)
    Q_PROPERTY(bool rightClipping READ rightClipping WRITE setRightClipping NOTIFY rightClippingChanged)
    Q_PROPERTY(qint64 leftClipCount READ leftClipCount WRITE setLeftClipCount NOTIFY leftClipCountChanged)
    Q_PROPERTY(qint64 rightClipCount READ rightClipCount WRITE setRightClipCount NOTIFY rightClipCountChanged)
    Q_PROPERTY(float stereoCorrelation READ stereoCorrelation WRITE setStereoCorrelation NOTIFY stereoCorrelationChanged)
    Q_PROPERTY(float lufsIntegrated READ lufsIntegrated WRITE setLufsIntegrated NOTIFY lufsIntegratedChanged)
    Q_PROPERTY(float lufsShortTerm READ lufsShortTerm WRITE setLufsShortTerm NOTIFY lufsShortTermChanged)
    Q_PROPERTY(float lufsMomentary READ lufsMomentary WRITE setLufsMomentary NOTIFY lufsMomentaryChanged)
    Q_PROPERTY(float loudnessRange READ loudnessRange WRITE setLoudnessRange NOTIFY loudnessRangeChanged)

public:
    using Callback = std::function<void()>;

    // A parent takes ownership in the usual Qt way; without one the creator manages the object's
    // lifetime.
    explicit DozAudioMeterState(QObject* parent = nullptr) : QObject(parent) {}

    // Levels may be negative infinity, so check before doing arithmetic: subtracting one
    // unmeasured level from another gives NaN.
    float leftPeakDB() const { return leftPeakDB_; }
    float rightPeakDB() const { return rightPeakDB_; }
    float leftPeakHoldDB() const { return leftPeakHoldDB_; }
    float rightPeakHoldDB() const { return rightPeakHoldDB_; }
    float leftRmsDB() const { return leftRmsDB_; }
    float rightRmsDB() const { return rightRmsDB_; }
    bool leftClipping() const { return leftClipping_; }
    bool rightClipping() const { return rightClipping_; }
    qint64 leftClipCount() const { return leftClipCount_; }
    qint64 rightClipCount() const { return rightClipCount_; }
    float stereoCorrelation() const { return stereoCorrelation_; }
    float lufsIntegrated() const { return lufsIntegrated_; }
    float lufsShortTerm() const { return lufsShortTerm_; }
    float lufsMomentary() const { return lufsMomentary_; }
    float loudnessRange() const { return loudnessRange_; }

    // No setter clamps its value or adjusts a related one: raising the peak above the hold leaves
    // the hold as it is.
    void setLeftPeakDB(float value);
    void setRightPeakDB(float value);
    void setLeftPeakHoldDB(float value);
    void setRightPeakHoldDB(float value);
    void setLeftRmsDB(float value);
    void setRightRmsDB(float value);
    void setLeftClipping(bool value);
    void setRightClipping(bool value);
    void setLeftClipCount(qint64 value);
    void setRightClipCount(qint64 value);
    void setStereoCorrelation(float value);
    void setLufsIntegrated(float value);
    void setLufsShortTerm(float value);
    void setLufsMomentary(float value);
    void setLoudnessRange(float value);

    // Returns a reference to the member, so it shows a later replacement; copy it before a call
    // that may replace it.
    const Callback& onResetPeakHold() const { return onResetPeakHold_; }
    const Callback& onResetClipCount() const { return onResetClipCount_; }
    void setOnResetPeakHold(Callback callback);
    void setOnResetClipCount(Callback callback);

    // Writes the fifteen values from the reading, in field order.
    void update(const DozAudioMeterData& data);
    // Runs the callback first (so the processor resets before the display), then clears.
    void resetPeakHold();
    // Works in the same order as resetPeakHold(): callback, then both counts to zero. The clipping
    // flags stay unchanged.
    void resetClipCount();
    // Initial values; callbacks neither run nor cleared.
    void reset();

Q_SIGNALS:
    // The signals carry no value; a listener reads the getter, which may already hold a newer
    // value when the connection is queued.
    void leftPeakDBChanged();
    void rightPeakDBChanged();
    void leftPeakHoldDBChanged();
    void rightPeakHoldDBChanged();
    void leftRmsDBChanged();
    void rightRmsDBChanged();
    void leftClippingChanged();
    void rightClippingChanged();
    void leftClipCountChanged();
    void rightClipCountChanged();
    void stereoCorrelationChanged();
    void lufsIntegratedChanged();
    void lufsShortTermChanged();
    void lufsMomentaryChanged();
    void loudnessRangeChanged();
    // These two belong to no Q_PROPERTY and are sent on every assignment of a callback, even an
    // equal one.
    void onResetPeakHoldChanged();
    void onResetClipCountChanged();

private:
    // Negative infinity compares below every finite level, so the first finite reading is above
    // it, and as a linear amplitude it is 0: 10^(-inf/20) = 0.
    float leftPeakDB_ = -std::numeric_limits<float>::infinity();
    float rightPeakDB_ = -std::numeric_limits<float>::infinity();
    float leftPeakHoldDB_ = -std::numeric_limits<float>::infinity();
    float rightPeakHoldDB_ = -std::numeric_limits<float>::infinity();
    float leftRmsDB_ = -std::numeric_limits<float>::infinity();
    float rightRmsDB_ = -std::numeric_limits<float>::infinity();
    bool leftClipping_ = false;
    bool rightClipping_ = false;
    qint64 leftClipCount_ = 0;
    qint64 rightClipCount_ = 0;
    // Starts at 1, the value for fully correlated channels, not at 0 like the counts and the
    // loudness range.
    float stereoCorrelation_ = 1.0f;
    float lufsIntegrated_ = -std::numeric_limits<float>::infinity();
    float lufsShortTerm_ = -std::numeric_limits<float>::infinity();
    float lufsMomentary_ = -std::numeric_limits<float>::infinity();
    float loudnessRange_ = 0.0f;
    // Empty until set; the resets then clear just the displayed values.
    Callback onResetPeakHold_;
    Callback onResetClipCount_;
};

} // namespace LumivexFeature
