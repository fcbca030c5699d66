/*
 * Produces the waveform of the current file on a worker thread and publishes waveform, progress
 * and failure through change signals. Both generate coroutines set the mode, open a numbered
 * generation, await the blocking source and hand its outcome to one finishing step. The generation
 * number is the shared guard: a result or progress report whose number is no longer current is
 * dropped, while a stop token asks the superseded worker to quit early. Sources come from the
 * constructor or, where none is given, from process-wide defaults, which must therefore be
 * installed before the state is built.
 */
#include "LumivexFeature/Models/States/WaveformState.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

#include <qcoro/qcorofuture.h>

#include "LumivexFeature/Models/ErrorText.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/PrintLine.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Services/MediaAnalysisError.h"

namespace LumivexFeature {

using QVRMediaHolder::WaveformData;

namespace {

// The mutex guards both pointers, so a state being constructed sees a matching pair and not one
// half of a replacement.
struct DefaultSources {
    std::mutex mutex;
    std::shared_ptr<WaveformAnalysisSource> analysis;
    std::shared_ptr<FFmpegWaveformSource> ffmpeg;
};

DefaultSources& defaults()
{
    // Built on the first call, which the language makes safe across threads.
    static DefaultSources sources;
    return sources;
}

// The outcome of one generation, carried back to the main thread.
struct Outcome {
    // A worker fills one of the two: data when the source returned, error when it threw.
    std::optional<WaveformData> data;
    std::exception_ptr error;
};


// The blocking generation on a worker thread. Kept out of the coroutines: the
// compiler mishandles lambdas created inside a co_await expression.
QFuture<Outcome> runAnalysis(std::shared_ptr<WaveformAnalysisSource> source,
                             std::shared_ptr<QVRMediaHolder::MediaHolder> holder, int samplesPerSecond,
                             WaveformProgress progress, std::stop_token stop)
{
    // The task owns all it uses through its captures, so it can finish after the WaveformState
    // that started it is gone.
    return QtConcurrent::run([source = std::move(source), holder = std::move(holder), samplesPerSecond,
                              progress = std::move(progress), stop]() {
        Outcome result;
        try {
            // A missing source takes the same path as a failed pass and so ends as a waveform
            // error rather than a null call.
            if (!source) {
                throw platform::PlatformError("LumivexFeature.WaveformState", 1,
                    {{std::string(platform::NSLocalizedDescriptionKey), std::string("No waveform analysis available")}});
            }
            result.data = source->generateWaveform(holder, samplesPerSecond, progress, stop);
        } catch (...) {
            // Caught here so that the awaiting coroutine receives an ordinary Outcome and treats
            // success and failure in one place.
            result.error = std::current_exception();
        }
        return result;
    });
}

// The counterpart for a file named by URL, with its own error code for a missing generator. The
// URL is moved into the task, so nothing refers back to the caller.
QFuture<Outcome> runFFmpeg(std::shared_ptr<FFmpegWaveformSource> source, platform::Url url, int samplesPerSecond,
                           WaveformProgress progress, std::stop_token stop)
{
    return QtConcurrent::run([source = std::move(source), url = std::move(url), samplesPerSecond,
                              progress = std::move(progress), stop]() {
        Outcome result;
        try {
            if (!source) {
                throw platform::PlatformError("LumivexFeature.WaveformState", 2,
                    {{std::string(platform::NSLocalizedDescriptionKey), std::string("No FFmpeg waveform generator available")}});
            }
            result.data = source->generateWaveform(url, samplesPerSecond, progress, stop);
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
}

} // namespace

// Reaches states constructed afterwards; existing ones keep the pointers they copied.
void WaveformState::setDefaultSources(std::shared_ptr<WaveformAnalysisSource> analysis,
                                      std::shared_ptr<FFmpegWaveformSource> ffmpeg)
{
    auto& d = defaults();
    std::lock_guard lock(d.mutex);
    d.analysis = std::move(analysis);
    d.ffmpeg = std::move(ffmpeg);
}

// Each source is filled in separately, so a caller can supply one and take the default for the
// other. The shared pointer to this object exists to be watched weakly: when it goes with the
// state, queued progress reports can tell.
WaveformState::WaveformState(std::shared_ptr<WaveformAnalysisSource> analysis,
                             std::shared_ptr<FFmpegWaveformSource> ffmpeg, platform::Executor& mainExecutor,
                             QObject* parent)
    : QObject(parent)
    , analysis_(std::move(analysis))
    , ffmpeg_(std::move(ffmpeg))
    , mainExecutor_(mainExecutor)
    , logger_("Lumivex", "WaveformState")
    , alive_(std::make_shared<WaveformState*>(this))
{
    auto& d = defaults();
    std::lock_guard lock(d.mutex);
    if (!analysis_) {
        analysis_ = d.analysis;
    }
    if (!ffmpeg_) {
        ffmpeg_ = d.ffmpeg;
    }
}

WaveformState::~WaveformState()
{
    // Asks the worker to stop without waiting for it. Its coroutine then finds a null QPointer,
    // and its progress reports an expired weak pointer.
    stopSource_.request_stop();
}

void WaveformState::setWaveformData(std::optional<WaveformData> data)
{
    // The record has no equality: every assignment notifies.
    waveformData_ = std::move(data);
    Q_EMIT waveformDataChanged();
}

void WaveformState::setWaveformProgress(double value)
{
    if (waveformProgress_ != value) {
        waveformProgress_ = value;
        Q_EMIT waveformProgressChanged();
    }
}

void WaveformState::setIsGeneratingWaveform(bool value)
{
    if (isGeneratingWaveform_ != value) {
        isGeneratingWaveform_ = value;
        Q_EMIT isGeneratingWaveformChanged();
    }
}

void WaveformState::setMediaMode(MediaMode mode)
{
    if (mediaMode_ != mode) {
        mediaMode_ = mode;
        Q_EMIT mediaModeChanged();
    }
}

std::uint64_t WaveformState::beginGeneration(std::stop_token& stop)
{
    stopSource_.request_stop();
    // A stop source can't be rearmed once stopped, so each generation needs a fresh one.
    stopSource_ = std::stop_source();
    stop = stopSource_.get_token();
    setWaveformError(std::nullopt);
    // If generation 4 is running, this returns 5, and whatever still arrives for 4 fails the
    // comparison.
    return ++generation_;
}

void WaveformState::setWaveformError(std::optional<MediaError> error)
{
    // Clearing an absent error is silent; other assignments notify without comparing.
    if (!error && !waveformError_)
        return;
    waveformError_ = std::move(error);
    Q_EMIT waveformErrorChanged();
}

void WaveformState::finishGeneration(std::optional<WaveformData> data, const std::exception_ptr& error)
{
    if (!error) {
        setWaveformData(std::move(data));
        return;
    }
    // Nothing of a failed pass is kept. A stopped one was not a failure of
    // the file: it says nothing.
    bool stopped = false;
    // Rethrowing is how the stored exception's type is found. Cancellation can arrive in two
    // forms, as its own exception or as an analysis error of the cancelled kind; other exceptions
    // count as failures.
    try {
        std::rethrow_exception(error);
    } catch (const QVRMediaHolder::CancellationError&) {
        stopped = true;
    } catch (const QVRMediaHolder::MediaAnalysisError& e) {
        stopped = e.kind() == QVRMediaHolder::MediaAnalysisError::Kind::cancelled;
    } catch (...) {
    }
    setWaveformData(std::nullopt);
    if (!stopped)
        setWaveformError(MediaError::waveformGenerationFailed(error));
}

// The returned function runs on the worker, so it touches no member and just posts to the main
// executor. Life and generation are checked inside the posted task, because either may change
// while it waits in the queue. The executor is held by plain pointer and must outlive the
// reporter.
WaveformProgress WaveformState::progressReporter(std::uint64_t generation)
{
    std::weak_ptr<WaveformState*> alive = alive_;
    platform::Executor* executor = &mainExecutor_;
    return [alive, executor, generation](double fraction) {
        executor->post([alive, generation, fraction] {
            auto self = alive.lock();
            if (self && (*self)->generation_ == generation) {
                (*self)->setWaveformProgress(fraction);
            }
        });
    };
}

QCoro::Task<> WaveformState::generateWaveform(std::shared_ptr<QVRMediaHolder::MediaHolder> holder, MediaMode mode)
{
    // Set first, because the bucket rate read further down depends on the mode.
    setMediaMode(mode);
    // Without an item the mode still changes, but the waveform and a running generation are left
    // alone.
    if (!holder) {
        co_return;
    }
    if (auto stored = holder->getWaveform()) {
        std::stop_token unused;
        beginGeneration(unused); // a stored waveform supersedes any running generation
        setWaveformData(std::move(stored));
        co_return;
    }

    std::stop_token stop;
    const auto generation = beginGeneration(stop);
    setIsGeneratingWaveform(true);
    // Follows the new generation number, so a late report from the previous pass can't overwrite
    // the zero.
    setWaveformProgress(0);

    // The state may be deleted while the coroutine is suspended. What the worker needs is copied
    // into locals before that, and members are touched again only after this pointer has been
    // checked.
    QPointer<WaveformState> self(this);
    auto source = analysis_;
    auto progress = progressReporter(generation);
    // Three minutes of audio-only media ask for about 18000 buckets, the same length of other
    // media for about 3600.
    const int samplesPerSecond = waveformSamplesPerSecond();
    Outcome outcome = co_await runAnalysis(source, holder, samplesPerSecond, progress, stop);

    if (!self || self->generation_ != generation) {
        co_return; // the window moved on to another file
    }
    // A failure leaves no waveform, and the waveform area says why.
    finishGeneration(std::move(outcome.data), outcome.error);
    // Lowered last, so an observer of this flag already finds the waveform or the error in place.
    setIsGeneratingWaveform(false);
}

// Same sequence as generateWaveform, but with no stored waveform to look for first, so each call
// starts a worker.
QCoro::Task<> WaveformState::generateWaveformFFmpeg(platform::Url url, MediaMode mode)
{
    setMediaMode(mode);
    std::stop_token stop;
    const auto generation = beginGeneration(stop);
    setIsGeneratingWaveform(true);
    setWaveformProgress(0);

    const std::string name = url.lastPathComponent();
    platform::printLine("[WaveformState] Starting FFmpeg waveform generation for: " + name
                        + ", mode: " + std::string(mode.name()));
    logger_.info("Starting FFmpeg waveform generation for: %s, mode: %s", name, std::string(mode.name()));

    QPointer<WaveformState> self(this);
    auto source = ffmpeg_;
    auto progress = progressReporter(generation);
    const int samplesPerSecond = waveformSamplesPerSecond();
    Outcome outcome = co_await runFFmpeg(source, url, samplesPerSecond, progress, stop);

    // Tested before logging too, so a superseded pass leaves no completion or failure message.
    if (!self || self->generation_ != generation) {
        co_return;
    }
    if (outcome.error) {
        platform::printLine("[WaveformState] FFmpeg waveform generation failed: "
                            + plainDescription(outcome.error));
        logger_.error("FFmpeg waveform generation failed: %s", platform::localizedDescription(outcome.error));
    } else {
        // Reading data is valid here because an outcome without an error came from a source that
        // returned.
        const auto count = static_cast<long>(outcome.data->minSamples().size());
        platform::printLine("[WaveformState] FFmpeg waveform generation complete: " + std::to_string(count) + " samples");
        logger_.info("FFmpeg waveform generation complete: %ld samples", count);
    }
    finishGeneration(std::move(outcome.data), outcome.error);
    setIsGeneratingWaveform(false);
}

void WaveformState::reset()
{
    // A new file: the running generation is stopped and its late results and
    // progress are dropped.
    stopSource_.request_stop();
    stopSource_ = std::stop_source();
    // Makes both the suspended coroutine and queued progress reports stale, even if the worker
    // ignores the stop request.
    ++generation_;
    setWaveformData(std::nullopt);
    setWaveformProgress(0);
    // Cleared here because the stale coroutine returns before reaching its own clearing line.
    setIsGeneratingWaveform(false);
    setMediaMode(MediaMode::empty);
    setWaveformError(std::nullopt);
}

} // namespace LumivexFeature
