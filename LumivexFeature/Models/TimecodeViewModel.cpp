#include "LumivexFeature/Models/TimecodeViewModel.h"

#include <cmath>

#include "Platform/Foundation/CheckedInt.h"

namespace LumivexFeature {

using QVRMediaHolder::TimecodeAvailability;

namespace {

// A frame's time is frame / rate; multiplied back by the rate it may land a
// few units in the last place below the whole frame. Far less than any real
// time offset, far more than that rounding error.
constexpr double frameEpsilon = 1e-6;

// Containers that time frames in whole milliseconds (Matroska, WebM, FLV)
// round a frame's time to the nearest one, up to half a millisecond below the
// frame's exact start: a time that close to the next frame belongs to it.
constexpr double timestampRounding = 0.0005;

// Relative spacing of single-precision values (2^-23).
constexpr double singlePrecisionStep = 1.0 / 8388608.0;

constexpr const char* zeroTimecode = "00:00:00:00";

} // namespace

TimecodeViewModel::TimecodeViewModel(QObject* parent)
    : QObject(parent)
{
}

TimecodeViewModel::TimecodeViewModel(std::shared_ptr<const TimecodeProvider> provider, QObject* parent)
    : QObject(parent)
{
    setProvider(std::move(provider));
}

void TimecodeViewModel::assignDisplayState(TimecodeDisplayState state)
{
    displayState_ = std::move(state);
    Q_EMIT displayStateChanged(displayState_);
}

void TimecodeViewModel::assignCurrentTimecode(std::string timecode)
{
    currentTimecode_ = std::move(timecode);
    Q_EMIT currentTimecodeChanged(currentTimecode_);
}

void TimecodeViewModel::setLoading()
{
    pictureTime_.reset();
    pictureOrigin_ = 0;
    assignDisplayState(TimecodeDisplayState::loading());
    assignCurrentTimecode(TimecodeDisplayState::placeholder);
}

void TimecodeViewModel::setHolder(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder)
{
    if (!holder) {
        clearTimecode();
        return;
    }
    setProvider(std::make_shared<const MediaHolderTimecodeProvider>(std::move(holder)));
}

void TimecodeViewModel::setProvider(std::shared_ptr<const TimecodeProvider> provider)
{
    provider_ = provider;
    if (!provider) {
        clearTimecode();
        return;
    }
    updateFromProvider(std::move(provider));
}

void TimecodeViewModel::updateFromProvider(std::shared_ptr<const TimecodeProvider> provider)
{
    provider_ = provider;
    const TimecodeAvailability availability = provider->timecodeAvailability();
    const std::optional<std::string> start = provider->timecodeStart();
    const std::optional<double> rate = provider->timecodeRate();
    const bool dropFrame = provider->timecodeDropFrame();

    frameRate_ = rate.value_or(24);
    pictureTime_.reset();
    isDropFrame_ = dropFrame;

    switch (availability) {
    case TimecodeAvailability::unavailable:
        assignDisplayState(TimecodeDisplayState::hidden());
        baseTimecodeComponents_.reset();
        break;
    case TimecodeAvailability::inferable: {
        const std::string text = start.value_or(zeroTimecode);
        baseTimecodeComponents_ = TimecodeComponents::parse(text);
        assignCurrentTimecode(text);
        assignDisplayState(TimecodeDisplayState::inferred(text));
        break;
    }
    case TimecodeAvailability::available:
        if (start) {
            baseTimecodeComponents_ = TimecodeComponents::parse(*start);
            assignCurrentTimecode(*start);
            assignDisplayState(TimecodeDisplayState::ready(*start));
        } else {
            assignDisplayState(TimecodeDisplayState::hidden());
        }
        break;
    }
}

void TimecodeViewModel::setFFmpegMedia(double /*duration*/, double frameRate)
{
    frameRate_ = frameRate;
    pictureTime_.reset();
    isDropFrame_ = false;
    baseTimecodeComponents_ = TimecodeComponents{};
    assignDisplayState(TimecodeDisplayState::inferred(zeroTimecode));
    assignCurrentTimecode(zeroTimecode);
}

void TimecodeViewModel::setFFmpegMedia(double duration, const QVRMediaHolder::TimecodeExtractionResult& timecode)
{
    if (timecode.sourceKind != "tmcd" && timecode.sourceKind != "metadata") {
        setFFmpegMedia(duration, timecode.rate);
        return;
    }
    frameRate_ = timecode.rate;
    pictureTime_.reset();
    isDropFrame_ = timecode.dropFrame;
    baseTimecodeComponents_ = TimecodeComponents::parse(timecode.start);
    assignDisplayState(TimecodeDisplayState::ready(timecode.start));
    assignCurrentTimecode(timecode.start);
}

double TimecodeViewModel::countingRate(double frameRate)
{
    // A track's nominal rate comes in single precision: 30000/1001 arrives as
    // 29.97002983…, a little below the rate the frames are timed at,
    // and after a few seconds every frame time would count one frame short.
    // Within that precision of an n·1000/1001 rate, count at the exact ratio.
    if (!(std::isfinite(frameRate) && frameRate > 0))
        return frameRate;
    const double n = std::round(frameRate * 1.001);
    const double ntsc = n * 1000.0 / 1001.0;
    if (n >= 1 && std::isfinite(ntsc) && std::fabs(frameRate - ntsc) <= ntsc * singlePrecisionStep)
        return ntsc;
    return frameRate;
}

double TimecodeViewModel::labelRate(double frameRate)
{
    // A timecode has a whole number of labels a second. Pictures rarer than
    // one a second (a slide show, a time-lapse) would round to none, and the
    // timecode would stand at its start for the whole file: they count
    // seconds instead.
    if (std::isfinite(frameRate) && frameRate > 0 && frameRate < 1)
        return 1;
    return frameRate;
}

std::optional<std::int64_t> TimecodeViewModel::elapsedFrames(double frameRate, double seconds)
{
    const double frames = countingRate(frameRate) * (seconds + timestampRounding);
    if (!std::isfinite(frames))
        return std::nullopt;
    return platform::checkedInt64(std::floor(frames + frameEpsilon));
}

std::optional<std::int64_t> TimecodeViewModel::pictureFrame(double frameRate, double seconds, double origin)
{
    // A rule local to one time cannot tell a picture timed early from one of
    // a stream that lies late as a whole: a phone's pictures stray up to
    // nearly half a frame either way around their slots, while the pictures
    // of a Matroska copy whose sound's priming moved them on all lie half a
    // frame or more past theirs. Measured from the grid the stream's own
    // first picture sets, both are small offsets: the nearest slot there
    // names each picture once, in order, and a late stream keeps the labels
    // its times have as positions.
    const double rate = countingRate(frameRate);
    const double frames = rate * (seconds + timestampRounding) + frameEpsilon;
    const double first = rate * (origin + timestampRounding) + frameEpsilon;
    if (!std::isfinite(frames) || !std::isfinite(first))
        return std::nullopt;
    const double offset = first - std::floor(first);
    return platform::checkedInt64(std::floor(frames - offset + 0.5));
}

void TimecodeViewModel::setPictureOrigin(double seconds)
{
    pictureOrigin_ = std::isfinite(seconds) ? seconds : 0;
}

void TimecodeViewModel::updatePlaybackTime(double seconds)
{
    showTime(seconds, pictureTime_ && *pictureTime_ == seconds);
}

void TimecodeViewModel::updatePictureTime(double seconds)
{
    if (!baseTimecodeComponents_)
        return;
    pictureTime_ = seconds;
    showTime(seconds, true);
}

void TimecodeViewModel::showTime(double seconds, bool isPictureTime)
{
    if (!baseTimecodeComponents_)
        return;
    const double rate = labelRate(frameRate_);
    // Counted in seconds (pictures rarer than one a second), a picture has no
    // frame slot of its own: its time counts as any other.
    const bool ownSlot = isPictureTime && rate == frameRate_;
    const auto elapsed = ownSlot ? pictureFrame(rate, seconds, pictureOrigin_) : elapsedFrames(rate, seconds);
    if (!elapsed)
        return;
    const auto base = baseTimecodeComponents_->toTotalFrames(rate, isDropFrame_);
    std::int64_t total;
    if (!base || __builtin_add_overflow(*base, *elapsed, &total))
        return;
    const auto components = TimecodeComponents::fromTotalFrames(total, rate, isDropFrame_);
    if (!components)
        return;
    std::string text = components->toString(isDropFrame_);

    assignCurrentTimecode(text);
    switch (displayState_.kind()) {
    case TimecodeDisplayState::Kind::ready:
        assignDisplayState(TimecodeDisplayState::ready(std::move(text)));
        break;
    case TimecodeDisplayState::Kind::inferred:
        assignDisplayState(TimecodeDisplayState::inferred(std::move(text)));
        break;
    case TimecodeDisplayState::Kind::hidden:
    case TimecodeDisplayState::Kind::loading:
        break;
    }
}

void TimecodeViewModel::clearTimecode()
{
    provider_.reset();
    baseTimecodeComponents_.reset();
    pictureTime_.reset();
    pictureOrigin_ = 0;
    assignDisplayState(TimecodeDisplayState::hidden());
    assignCurrentTimecode(TimecodeDisplayState::placeholder);
}

} // namespace LumivexFeature
