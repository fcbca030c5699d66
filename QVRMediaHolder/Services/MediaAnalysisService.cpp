#include "QVRMediaHolder/Services/MediaAnalysisService.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pthread.h>

#include "Platform/Foundation/ThreadReaper.h"
#include "QVRMediaHolder/Core/CacheValidity.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Services/MediaAnalysisError.h"

namespace QVRMediaHolder {

namespace {

// One running analysis: its stop flag and, once ended, its outcome.
template <class T>
struct AnalysisTask {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable_any ended;
    bool done = false;
    std::size_t waiters = 0;
    std::optional<T> result;
    std::exception_ptr error;
};

template <class T>
using TaskMap = std::unordered_map<MediaID, std::shared_ptr<AnalysisTask<T>>>;

// Waits for the task's outcome; a stopped wait ends with CancellationError
// and leaves the task running.
template <class T>
T awaitTask(AnalysisTask<T>& task, std::stop_token stop)
{
    std::unique_lock lock(task.mutex);
    ++task.waiters;
    const bool ended = task.ended.wait(lock, stop, [&] { return task.done; });
    --task.waiters;
    if (!ended)
        throw CancellationError();
    if (task.error)
        std::rethrow_exception(task.error);
    return *task.result;
}

// Merges the parts' fractions by weight; one report to the callback at a time.
class ProgressAggregator {
public:
    ProgressAggregator(std::map<std::string, double> weights, AnalysisProgress callback)
        : weights_(std::move(weights))
        , callback_(std::move(callback))
    {
        for (const auto& [name, weight] : weights_) {
            progressValues_[name] = 0;
            totalWeight_ += weight;
        }
    }

    void update(const std::string& name, double fraction)
    {
        double sum = 0;
        {
            std::lock_guard lock(mutex_);
            progressValues_[name] = fraction;
            if (!(totalWeight_ > 0))
                return;
            for (const auto& [part, value] : progressValues_) {
                auto weight = weights_.find(part);
                if (weight != weights_.end())
                    sum += value * weight->second;
            }
        }
        if (!callback_)
            return;
        // The callback is the caller's; it runs outside the values' lock and
        // one call at a time, as reports come from several analysis threads.
        std::lock_guard calling(callMutex_);
        callback_(sum / totalWeight_);
    }

private:
    std::mutex mutex_;
    std::mutex callMutex_;
    std::map<std::string, double> progressValues_;
    const std::map<std::string, double> weights_;
    const AnalysisProgress callback_;
    double totalWeight_ = 0;
};

} // namespace

struct MediaAnalysisService::State {
    mutable std::mutex mutex;
    std::condition_variable workersEnded;
    int workers = 0;
    // Every analysis thread by number, and the numbers of those that have
    // ended their work (only returning is left), to be joined.
    std::map<std::uint64_t, std::thread> threads;
    std::vector<std::uint64_t> ended;
    std::uint64_t nextThread = 0;

    // Only when a thread registered after endAll took the others: the last
    // holder of the state may be that thread itself, which cannot join
    // itself; the end of `main` joins it.
    ~State()
    {
        for (auto& [number, thread] : threads)
            platform::adoptThread(std::move(thread));
    }

    // Takes the threads that have ended out of the map, to be joined
    // outside the lock. Called with the mutex held.
    std::vector<std::thread> takeEnded()
    {
        std::vector<std::thread> done;
        std::erase_if(ended, [&](std::uint64_t number) {
            auto entry = threads.find(number);
            if (entry == threads.end())
                return false; // not registered yet
            done.push_back(std::move(entry->second));
            threads.erase(entry);
            return true;
        });
        return done;
    }
    TaskMap<WaveformData> waveformTasks;
    TaskMap<PeakData> peakTasks;
    TaskMap<KeyframeIndex> keyframeTasks;

    TaskMap<WaveformData>& tasks(WaveformData*) { return waveformTasks; }
    TaskMap<PeakData>& tasks(PeakData*) { return peakTasks; }
    TaskMap<KeyframeIndex>& tasks(KeyframeIndex*) { return keyframeTasks; }
};

namespace {

void store(MediaStore& store, WaveformData value, CacheValidity validity)
{
    store.setWaveform(std::move(value), std::move(validity));
}
void store(MediaStore& store, PeakData value, CacheValidity validity)
{
    store.setPeak(std::move(value), std::move(validity));
}
void store(MediaStore& store, KeyframeIndex value, CacheValidity validity)
{
    store.setKeyframeIndex(std::move(value), std::move(validity));
}

// When a task ends: its entry goes only if it is still its own, and the
// pending mark only when no newer task of the kind runs for the item (after
// a cancellation a new request may already have registered one). The check
// and the store's mark are one step under the service's lock; the store's
// lock is a leaf that never calls out.
template <class T>
void finishTask(MediaAnalysisService::State& state, const std::shared_ptr<AnalysisTask<T>>& task,
                const std::shared_ptr<MediaHolder>& holder, AnalysisType type)
{
    std::lock_guard lock(state.mutex);
    auto& map = state.tasks(static_cast<T*>(nullptr));
    auto entry = map.find(holder->id());
    if (entry != map.end() && entry->second == task)
        map.erase(entry);
    if (map.find(holder->id()) == map.end())
        holder->store()->markTaskComplete(type);
}

// Registers a new task for the item and kind, or returns the one running.
template <class T, class Run>
std::shared_ptr<AnalysisTask<T>> startOrJoin(const std::shared_ptr<MediaAnalysisService::State>& state,
                                             const std::shared_ptr<MediaHolder>& holder, AnalysisType type, Run run)
{
    auto task = std::make_shared<AnalysisTask<T>>();
    std::uint64_t number = 0;
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(state->mutex);
        ended = state->takeEnded();
        auto& map = state->tasks(static_cast<T*>(nullptr));
        if (auto running = map.find(holder->id()); running != map.end())
            return running->second;
        map.emplace(holder->id(), task);
        holder->store()->markTaskPending(type);
        ++state->workers;
        number = state->nextThread++;
    }
    for (auto& thread : ended)
        thread.join();
    auto body = [state, task, holder, type, number, run = std::move(run)]() mutable {
        pthread_setname_np(pthread_self(), "analysis");
        try {
            T result = run(task->stop.get_token());
            store(*holder->store(), result, CacheValidity("1.0", "AVFoundation", std::nullopt));
            task->result.emplace(std::move(result));
        } catch (...) {
            task->error = std::current_exception();
        }
        finishTask(*state, task, holder, type);
        {
            std::lock_guard lock(task->mutex);
            task->done = true;
        }
        task->ended.notify_all();
        std::lock_guard lock(state->mutex);
        --state->workers;
        state->ended.push_back(number);
        state->workersEnded.notify_all();
    };
    try {
        std::thread thread(std::move(body));
        std::lock_guard lock(state->mutex);
        state->threads.emplace(number, std::move(thread));
    } catch (...) {
        // No thread: undo the registration so nothing waits forever.
        task->error = std::current_exception();
        finishTask(*state, task, holder, type);
        {
            std::lock_guard lock(task->mutex);
            task->done = true;
        }
        std::lock_guard lock(state->mutex);
        --state->workers;
        state->workersEnded.notify_all();
    }
    return task;
}

// The stop sources of cancelled tasks: stopping runs the analyzers' stop
// callbacks (a reader's cancellation), outside the service's lock.
using Stops = std::vector<std::stop_source>;

template <class T>
void cancelEntry(TaskMap<T>& map, const MediaID& id, Stops& stops)
{
    if (auto entry = map.find(id); entry != map.end()) {
        stops.push_back(entry->second->stop);
        map.erase(entry);
    }
}

template <class T>
void cancelEvery(TaskMap<T>& map, Stops& stops)
{
    for (auto& [id, task] : map)
        stops.push_back(task->stop);
}

void requestStops(Stops& stops)
{
    for (auto& stop : stops)
        stop.request_stop();
}

std::shared_ptr<MediaHolder> requireHolder(const std::shared_ptr<MediaHolder>& holder)
{
    if (!holder)
        throw std::invalid_argument("MediaAnalysisService: no media item");
    return holder;
}

} // namespace

MediaAnalysisService& MediaAnalysisService::shared()
{
    // The application ends its analyses (endAll) before `main` returns.
    static MediaAnalysisService service(std::make_shared<WaveformAnalyzer>(), std::make_shared<PeakAnalyzer>(),
                                        std::make_shared<KeyframeIndexer>());
    return service;
}

MediaAnalysisService::MediaAnalysisService(std::shared_ptr<const WaveformAnalyzer> waveformAnalyzer,
                                           std::shared_ptr<const PeakAnalyzer> peakAnalyzer,
                                           std::shared_ptr<const KeyframeIndexer> keyframeIndexer)
    : state_(std::make_shared<State>())
    , waveformAnalyzer_(std::move(waveformAnalyzer))
    , peakAnalyzer_(std::move(peakAnalyzer))
    , keyframeIndexer_(std::move(keyframeIndexer))
{
}

MediaAnalysisService::~MediaAnalysisService()
{
    endAll();
}

bool MediaAnalysisService::endAll(std::chrono::milliseconds bound)
{
    cancelAll();
    std::vector<std::thread> ended;
    std::map<std::uint64_t, std::thread> running;
    {
        std::unique_lock lock(state_->mutex);
        state_->workersEnded.wait_for(lock, bound, [&] { return state_->workers == 0; });
        ended = state_->takeEnded();
        running.swap(state_->threads);
    }
    for (auto& thread : ended)
        thread.join();
    // An analyzer that has not noticed its stop within the bound: its thread
    // holds only the shared state and the item, and the end of `main` joins
    // it (within its own bound).
    for (auto& [number, thread] : running)
        platform::adoptThread(std::move(thread));
    return running.empty();
}

WaveformData MediaAnalysisService::generateWaveform(const std::shared_ptr<MediaHolder>& holder,
                                                    std::int64_t samplesPerSecond, AnalysisProgress progress,
                                                    std::stop_token stop)
{
    auto item = requireHolder(holder);
    auto task = startOrJoin<WaveformData>(
        state_, item, AnalysisType::waveform,
        [analyzer = waveformAnalyzer_, item, samplesPerSecond, progress = std::move(progress)](std::stop_token s) {
            return analyzer->analyze(item, samplesPerSecond, progress, s);
        });
    return awaitTask(*task, stop);
}

PeakData MediaAnalysisService::generatePeak(const std::shared_ptr<MediaHolder>& holder, std::int64_t windowSize,
                                            AnalysisProgress progress, std::stop_token stop)
{
    auto item = requireHolder(holder);
    auto task = startOrJoin<PeakData>(
        state_, item, AnalysisType::peak,
        [analyzer = peakAnalyzer_, item, windowSize, progress = std::move(progress)](std::stop_token s) {
            return analyzer->analyze(item, windowSize, progress, s);
        });
    return awaitTask(*task, stop);
}

KeyframeIndex MediaAnalysisService::generateKeyframeIndex(const std::shared_ptr<MediaHolder>& holder,
                                                          AnalysisProgress progress, std::stop_token stop)
{
    auto item = requireHolder(holder);
    auto task = startOrJoin<KeyframeIndex>(
        state_, item, AnalysisType::keyframeIndex,
        [analyzer = keyframeIndexer_, item, progress = std::move(progress)](std::stop_token s) {
            return analyzer->analyze(item, progress, s);
        });
    return awaitTask(*task, stop);
}

AnalysisState MediaAnalysisService::generateAllAnalysis(const std::shared_ptr<MediaHolder>& holder,
                                                        AnalysisOptions options, AnalysisProgress progress,
                                                        std::stop_token stop)
{
    auto item = requireHolder(holder);
    const bool hasAudio = !item->descriptor().audioTracks().empty();
    const bool hasVideo = !item->descriptor().videoTracks().empty();
    const bool doWaveform = hasAudio && options.contains(AnalysisOptions::waveform);
    const bool doPeak = hasAudio && options.contains(AnalysisOptions::peak);
    const bool doKeyframes = hasVideo && options.contains(AnalysisOptions::keyframeIndex);

    auto aggregator = std::make_shared<ProgressAggregator>(
        std::map<std::string, double> {{"waveform", doWaveform ? 0.4 : 0.0},
                                       {"peak", doPeak ? 0.3 : 0.0},
                                       {"keyframe", doKeyframes ? 0.3 : 0.0}},
        progress);
    auto part = [aggregator](std::string name) -> AnalysisProgress {
        return [aggregator, name = std::move(name)](double p) { aggregator->update(name, p); };
    };

    // The three parts start together and run side by side on their own
    // threads; this thread only waits.
    std::shared_ptr<AnalysisTask<WaveformData>> waveformTask;
    std::shared_ptr<AnalysisTask<PeakData>> peakTask;
    std::shared_ptr<AnalysisTask<KeyframeIndex>> keyframeTask;
    if (doWaveform) {
        waveformTask = startOrJoin<WaveformData>(
            state_, item, AnalysisType::waveform,
            [analyzer = waveformAnalyzer_, item, p = part("waveform")](std::stop_token s) {
                return analyzer->analyze(item, 100, p, s);
            });
    }
    if (doPeak) {
        peakTask = startOrJoin<PeakData>(state_, item, AnalysisType::peak,
                                         [analyzer = peakAnalyzer_, item, p = part("peak")](std::stop_token s) {
                                             return analyzer->analyze(item, 4800, p, s);
                                         });
    }
    if (doKeyframes) {
        keyframeTask = startOrJoin<KeyframeIndex>(
            state_, item, AnalysisType::keyframeIndex,
            [analyzer = keyframeIndexer_, item, p = part("keyframe")](std::stop_token s) {
                return analyzer->analyze(item, p, s);
            });
    }

    // Every part is waited for to its end; the first failure in this order
    // is the one reported.
    AnalysisState state;
    std::exception_ptr firstError;
    auto collect = [&](auto& task, auto& slot) {
        if (!task)
            return;
        try {
            slot = awaitTask(*task, stop);
        } catch (const CancellationError&) {
            if (stop.stop_requested())
                throw; // the caller stopped waiting
            if (!firstError)
                firstError = std::current_exception();
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    };
    collect(waveformTask, state.waveform);
    collect(peakTask, state.peak);
    collect(keyframeTask, state.keyframeIndex);
    if (firstError)
        std::rethrow_exception(firstError);
    if (progress)
        progress(1.0);
    return state;
}

void MediaAnalysisService::cancelAnalysis(const std::shared_ptr<MediaHolder>& holder)
{
    if (!holder)
        return;
    Stops stops;
    {
        std::lock_guard lock(state_->mutex);
        cancelEntry(state_->waveformTasks, holder->id(), stops);
        cancelEntry(state_->peakTasks, holder->id(), stops);
        cancelEntry(state_->keyframeTasks, holder->id(), stops);
    }
    requestStops(stops);
}

void MediaAnalysisService::cancelAll()
{
    Stops stops;
    {
        std::lock_guard lock(state_->mutex);
        cancelEvery(state_->waveformTasks, stops);
        cancelEvery(state_->peakTasks, stops);
        cancelEvery(state_->keyframeTasks, stops);
        state_->waveformTasks.clear();
        state_->peakTasks.clear();
        state_->keyframeTasks.clear();
    }
    requestStops(stops);
}

bool MediaAnalysisService::isAnalyzing(const std::shared_ptr<MediaHolder>& holder) const
{
    if (!holder)
        return false;
    std::lock_guard lock(state_->mutex);
    const auto& id = holder->id();
    return state_->waveformTasks.contains(id) || state_->peakTasks.contains(id) || state_->keyframeTasks.contains(id);
}

std::size_t MediaAnalysisService::waveformTaskCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->waveformTasks.size();
}

std::size_t MediaAnalysisService::peakTaskCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->peakTasks.size();
}

std::size_t MediaAnalysisService::keyframeTaskCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->keyframeTasks.size();
}

std::size_t MediaAnalysisService::waitingRequests(const std::shared_ptr<MediaHolder>& holder, AnalysisType type) const
{
    if (!holder)
        return 0;
    auto count = [&](const auto& map) -> std::size_t {
        std::shared_ptr<std::remove_reference_t<decltype(*map.begin()->second)>> task;
        {
            std::lock_guard lock(state_->mutex);
            auto entry = map.find(holder->id());
            if (entry == map.end())
                return 0;
            task = entry->second;
        }
        std::lock_guard lock(task->mutex);
        return task->waiters;
    };
    switch (type) {
    case AnalysisType::waveform:
        return count(state_->waveformTasks);
    case AnalysisType::peak:
        return count(state_->peakTasks);
    case AnalysisType::keyframeIndex:
        return count(state_->keyframeTasks);
    case AnalysisType::thumbnailIndex:
        return 0;
    }
    return 0;
}

} // namespace QVRMediaHolder
