/*
 * Answers timecode queries either from a media holder or from fixed values given at construction.
 * The holder-backed provider stores no timecode of its own: each call asks the holder again. A
 * null holder counts as having no timecode.
 */
#include "LumivexFeature/Models/TimecodeProvider.h"

namespace LumivexFeature {

using QVRMediaHolder::TimecodeAvailability;

MediaHolderTimecodeProvider::MediaHolderTimecodeProvider(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder)
    : holder_(std::move(holder))
{
}

TimecodeAvailability MediaHolderTimecodeProvider::timecodeAvailability() const
{
    return holder_ ? holder_->timecodeAvailability() : TimecodeAvailability::unavailable;
}

std::optional<std::string> MediaHolderTimecodeProvider::timecodeStart() const
{
    // The holder is tested first because the second test calls through it.
    if (!holder_ || !holder_->timecode())
        return std::nullopt;
    return holder_->timecode()->start;
}

std::optional<double> MediaHolderTimecodeProvider::timecodeRate() const
{
    if (!holder_ || !holder_->timecode())
        return std::nullopt;
    return holder_->timecode()->rate;
}

bool MediaHolderTimecodeProvider::timecodeDropFrame() const
{
    // False also stands for a missing holder or timecode, so it does not by itself show that a
    // timecode exists.
    return holder_ && holder_->timecode() && holder_->timecode()->dropFrame;
}

MockTimecodeProvider::MockTimecodeProvider(TimecodeAvailability availability, std::optional<std::string> start,
                                           std::optional<double> rate, bool dropFrame)
    : availability_(availability)
    , start_(std::move(start))
    , rate_(rate)
    , dropFrame_(dropFrame)
{
}

MockTimecodeProvider MockTimecodeProvider::available(std::string start, double rate, bool dropFrame)
{
    return MockTimecodeProvider(TimecodeAvailability::available, std::move(start), rate, dropFrame);
}

MockTimecodeProvider MockTimecodeProvider::inferred(std::string start, double rate)
{
    // Drop-frame is fixed to false here, whatever the rate, even at 29.97.
    return MockTimecodeProvider(TimecodeAvailability::inferable, std::move(start), rate, false);
}

MockTimecodeProvider MockTimecodeProvider::unavailable()
{
    return MockTimecodeProvider(TimecodeAvailability::unavailable, std::nullopt, std::nullopt, false);
}

} // namespace LumivexFeature
