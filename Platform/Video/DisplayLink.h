#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/MediaTime.h"

namespace platform::video {

// The time of one display refresh, in the display's units.
struct DisplayLinkTimeStamp {
    // Units per second of `videoTime` and `videoRefreshPeriod`.
    std::int32_t videoTimeScale = 0;
    // Refreshes since the link started, times the period: tick n has n × period.
    std::int64_t videoTime = 0;
    // One refresh period in `videoTimeScale` units.
    std::int64_t videoRefreshPeriod = 0;
    // Nanoseconds on the link's clock.
    std::uint64_t hostTime = 0;

    friend bool operator==(const DisplayLinkTimeStamp&, const DisplayLinkTimeStamp&) = default;
};

// Calls its handler once per display refresh on a thread of its own.
//
// Every elapsed refresh period gets its callback: when the thread was held up
// (a slow callback, a busy machine) the missed periods are delivered at once,
// in order, because a clock that counts ticks must not lose one. A backlog of
// more than one second is not worked off: the link logs a warning and
// resynchronises with the next tick.
class DisplayLink {
public:
    // Refresh period as a time, and the stamps of the tick (now) and of the
    // refresh it prepares (now plus one period).
    using OutputHandler = std::function<void(const MediaTime& refreshPeriod, const DisplayLinkTimeStamp& now,
                                             const DisplayLinkTimeStamp& outputTime)>;
    using Factory = std::function<std::shared_ptr<DisplayLink>()>;

    // The primary screen's refresh period; 1/60 s when it is unknown (no GUI
    // application, no screen, or asked off the application's thread).
    static MediaTime primaryScreenRefreshPeriod();
    // A link for the main display: a threaded one at the primary screen's
    // period, unless a factory was set (tests set one making manual links).
    static std::shared_ptr<DisplayLink> makeForMainDisplay();
    // An empty factory restores the threaded link.
    static void setMainDisplayFactory(Factory factory);

    // A link at `refreshPeriod` (the primary screen's when not given, or when
    // not a positive time), timed by `clock`, which must outlive the link.
    explicit DisplayLink(std::optional<MediaTime> refreshPeriod = std::nullopt,
                         const Clock& clock = steadyClock());
    // Stops the link (see stop()).
    virtual ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    // The handler for the following ticks; safe while running.
    void setOutputHandler(OutputHandler handler);
    MediaTime nominalRefreshPeriod() const { return period_; }

    // Starts ticking one period from now; nothing when running.
    virtual void start();
    // Stops ticking. Waits for a callback in progress, unless called from the
    // callback itself (the link then stops once it returns).
    virtual void stop();
    // Stops ticking for good, waiting for a callback in progress only until
    // `deadline`. A callback still under way then (held by a read the kernel
    // keeps waiting, say) is given up: it ends on its own once it returns,
    // its thread joined at the end of `main`; later stop()s return at once,
    // and the link does not start again. False when it gave one up.
    virtual bool stopWithin(std::chrono::steady_clock::time_point deadline);
    virtual bool isRunning() const;

    struct State;

protected:
    struct ManualTag {};
    DisplayLink(ManualTag, const MediaTime& refreshPeriod);
    std::shared_ptr<const OutputHandler> currentHandler() const;

private:
    MediaTime period_;
    std::shared_ptr<State> state_;
};

// A link that ticks only when told to, on the caller's thread (for tests).
class ManualDisplayLink final : public DisplayLink {
public:
    explicit ManualDisplayLink(const MediaTime& refreshPeriod = MediaTime(1, 60));

    void start() override;
    void stop() override;
    bool stopWithin(std::chrono::steady_clock::time_point deadline) override;
    bool isRunning() const override;

    // Delivers one tick with the given period (the nominal one when it is not
    // a positive time) when running; false otherwise. Host times advance by
    // the periods ticked.
    bool tick(const MediaTime& period);
    bool tick() { return tick(nominalRefreshPeriod()); }

private:
    std::atomic<bool> running_ {false};
    std::atomic<std::int64_t> ticks_ {0};
    std::atomic<std::uint64_t> hostTime_ {0};
};

} // namespace platform::video
