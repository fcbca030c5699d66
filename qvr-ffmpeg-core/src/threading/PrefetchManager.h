#pragma once

#include "qvr-ffmpeg-core/src/cache/Cache.h"
#include "qvr-ffmpeg-core/src/decoder/DecoderConfig.h"
#include "qvr-ffmpeg-core/src/threading/Channel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvr_ffmpeg_core::decoder {
class FFmpegContext;
}

namespace qvr_ffmpeg_core::threading {

// What the workers share, read-only.
struct PrefetchContext {
    std::string path;
    std::shared_ptr<cache::Cache> cache;
    double frameRate = 30.0;
    int64_t durationUs = 0;
    decoder::DecoderConfig config;
};

struct PrefetchCommand {
    enum class Kind { Start, Stop, Shutdown };
    Kind kind = Kind::Stop;
    int32_t direction = 0;
    double velocity = 0.0;
    int64_t startUs = 0;
};

struct PrefetchResult {
    enum class Kind { FrameDecoded, Stopped, Error };
    Kind kind = Kind::Stopped;
    int64_t ptsUs = 0;
    std::string text;
};

// Decoding contexts of workers that ended, kept for the next generation:
// a restart neither opens the file again nor loses its position in it.
struct ContextPool {
    std::mutex mutex;
    std::vector<std::unique_ptr<decoder::FFmpegContext>> spare;
    std::unique_ptr<decoder::FFmpegContext> take();
    void give(std::unique_ptr<decoder::FFmpegContext> ctx);
    ~ContextPool();
};

// Two background workers that decode frames around the current position
// into the cache's third tier, each on its own decoding context.
class PrefetchManager {
public:
    static constexpr size_t kCommandCapacity = 16;
    static constexpr size_t kResultCapacity = 64;
    static constexpr size_t kWorkerCount = 2;
    static constexpr int kMaxFramesPerCycle = 30;
    // Decoded pictures a worker keeps for its next targets.
    static constexpr size_t kWorkerPictureBudget = size_t{64} << 20;
    // How long a cycle whose target does not move waits for a command
    // between probes, as an idle worker does.
    static constexpr std::chrono::milliseconds kIdleWait{100};

    explicit PrefetchManager(std::shared_ptr<const PrefetchContext> context);
    ~PrefetchManager();
    PrefetchManager(const PrefetchManager&) = delete;
    PrefetchManager& operator=(const PrefetchManager&) = delete;

    // Stops any running generation, then starts two workers and hands one of
    // them the start command.
    void start(int64_t startUs, int32_t direction, double velocity);
    // Stops and joins the workers; nothing when not running.
    void stop();

    bool running() const { return running_.load(std::memory_order_acquire); }
    size_t worker_count() const;
    Channel<PrefetchResult>& results() { return *results_; }
    // Pictures the workers' decoders produced since the manager was built.
    uint64_t pictures_decoded() const { return shared_->picturesDecoded.load(std::memory_order_relaxed); }
    const PrefetchContext& context() const { return *context_; }

    // Pause after a decode attempt at the given velocity, in milliseconds.
    static int pause_ms(double velocity);
    // Time step and tolerance for a frame rate.
    static int64_t step_us(double frameRate);

private:
    // What the manager shares with its workers besides the queues.
    struct Shared {
        // Set by stop and the manager's end: a worker's decoding gives up
        // before its next picture, so a stop waits for one picture at most.
        // Declared before the pool, whose contexts refer to it.
        std::atomic<bool> stopping{false};
        std::atomic<uint64_t> picturesDecoded{0};
        ContextPool pool;
    };

    static void worker_loop(size_t index, std::shared_ptr<Channel<PrefetchCommand>> commands,
                            std::shared_ptr<Channel<PrefetchResult>> results,
                            std::shared_ptr<const PrefetchContext> context, std::shared_ptr<Shared> shared);
    // Returns false when the worker must end.
    static bool run_cycle(const PrefetchCommand& cmd, decoder::FFmpegContext& ctx, Channel<PrefetchCommand>& commands,
                          Channel<PrefetchResult>& results, const PrefetchContext& context, Shared& shared);

    std::shared_ptr<Channel<PrefetchCommand>> commands_;
    std::shared_ptr<Channel<PrefetchResult>> results_;
    mutable std::mutex workersMutex_;
    std::vector<std::thread> workers_;
    std::shared_ptr<const PrefetchContext> context_;
    std::shared_ptr<Shared> shared_;
    std::atomic<bool> running_{false};
};

} // namespace qvr_ffmpeg_core::threading
