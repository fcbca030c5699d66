#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Core/TimecodeAvailability.h"

namespace LumivexFeature {

// Where a timecode model gets its start timecode, rate and drop-frame flag.
class TimecodeProvider {
public:
    virtual ~TimecodeProvider() = default;

    virtual QVRMediaHolder::TimecodeAvailability timecodeAvailability() const = 0;
    virtual std::optional<std::string> timecodeStart() const = 0;
    // Frames per second.
    virtual std::optional<double> timecodeRate() const = 0;
    virtual bool timecodeDropFrame() const = 0;
};

// The timecode a media item was probed with: "available" for a timecode
// track or timecode metadata (always with a start text), "inferable" for the
// default start, "unavailable" without a timecode result.
class MediaHolderTimecodeProvider final : public TimecodeProvider {
public:
    explicit MediaHolderTimecodeProvider(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder);

    const std::shared_ptr<const QVRMediaHolder::MediaHolder>& holder() const { return holder_; }

    QVRMediaHolder::TimecodeAvailability timecodeAvailability() const override;
    std::optional<std::string> timecodeStart() const override;
    std::optional<double> timecodeRate() const override;
    bool timecodeDropFrame() const override;

private:
    std::shared_ptr<const QVRMediaHolder::MediaHolder> holder_;
};

// Fixed values, for tests and previews.
class MockTimecodeProvider final : public TimecodeProvider {
public:
    MockTimecodeProvider(QVRMediaHolder::TimecodeAvailability availability, std::optional<std::string> start,
                         std::optional<double> rate, bool dropFrame);

    // A timecode read from the media.
    static MockTimecodeProvider available(std::string start, double rate, bool dropFrame);
    // An estimated timecode, never drop-frame.
    static MockTimecodeProvider inferred(std::string start, double rate);
    // No timecode: no start, no rate.
    static MockTimecodeProvider unavailable();

    QVRMediaHolder::TimecodeAvailability timecodeAvailability() const override { return availability_; }
    std::optional<std::string> timecodeStart() const override { return start_; }
    std::optional<double> timecodeRate() const override { return rate_; }
    bool timecodeDropFrame() const override { return dropFrame_; }

private:
    QVRMediaHolder::TimecodeAvailability availability_;
    std::optional<std::string> start_;
    std::optional<double> rate_;
    bool dropFrame_;
};

} // namespace LumivexFeature
