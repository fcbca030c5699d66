/*
 * Fronts a native decoder bridge with state flags that decide whether a request goes through, is
 * refused with an error or gets an empty answer. Construction checks the file and makes the
 * bridge, prepare() opens it and publishes the media info, and invalidate() tears it down.
 * Requests test the atomic flags, then take their own shared copy of the bridge, so a concurrent
 * teardown cannot free the object under them. Two mutexes are in play: lock_ orders the state
 * changes and stateMutex_ guards brief member access. Where both are needed, lock_ is taken first.
 */
#include "ZOZEZizaz/Public/FFmpegDecoder.h"

#include <pthread.h>

#include <filesystem>
#include <future>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "Platform/Foundation/OpenedFile.h"
#include "ZOZEZizaz/Internal/NativeCoreApi.h"
#include "ZOZEZizaz/Internal/NativeCoreBridge.h"

namespace ZOZEZizaz {

FFmpegDecoder::FFmpegDecoder(platform::Url url, DecoderConfiguration configuration)
    : FFmpegDecoder(std::move(url), std::move(configuration), realNativeCore())
{
}

FFmpegDecoder::FFmpegDecoder(platform::Url url, DecoderConfiguration configuration,
                             std::shared_ptr<NativeCoreApi> nativeCore)
    : url_(std::move(url))
    , configuration_(std::move(configuration))
{
    // With an error code, exists() returns false instead of throwing when the check itself fails,
    // so a path that cannot be examined also ends as fileNotFound.
    std::error_code ec;
    const std::string path = url_.path();
    // Only local files are opened; a remote URL's path is not a file here.
    // A URL read through a held file reads that file, wherever its path has
    // gone since (the URL keeps it open as long as the decoder lives).
    if (!url_.isFileURL() || path.empty() || !std::filesystem::exists(url_.readingPath(), ec))
        throw FFmpegError::fileNotFound(url_);
    // An already opened file is passed on by its descriptor; -1, which is no valid descriptor,
    // stands for none.
    const auto& held = url_.openedFile();
    bridge_ = std::make_shared<NativeCoreBridge>(path, configuration_, std::move(nativeCore),
                                                 held ? held->descriptor() : -1);
}

FFmpegDecoder::~FFmpegDecoder()
{
    // Does nothing more when invalidate() was already called by hand, since that call returns
    // early the second time.
    invalidate();
}

std::shared_ptr<FFmpegDecoderDelegate> FFmpegDecoder::delegate() const
{
    // Yields null once the observer is gone, because only a weak reference is kept. A caller
    // holding the result keeps the observer alive meanwhile.
    std::lock_guard guard(stateMutex_);
    return delegate_.lock();
}

void FFmpegDecoder::setDelegate(std::weak_ptr<FFmpegDecoderDelegate> delegate)
{
    std::lock_guard guard(stateMutex_);
    delegate_ = std::move(delegate);
}

std::optional<FFmpegMediaInfo> FFmpegDecoder::mediaInfo() const
{
    // Returns a copy made under the mutex, so the caller's value is unaffected by a later
    // prepare() storing its result.
    std::lock_guard guard(stateMutex_);
    return mediaInfo_;
}

// Hands out a shared copy and releases stateMutex_ before the caller uses it, so long native calls
// do not block other readers. It must not be called with stateMutex_ held, as that mutex is not
// recursive.
std::shared_ptr<NativeCoreBridge> FFmpegDecoder::currentBridge() const
{
    std::lock_guard guard(stateMutex_);
    return bridge_;
}

void FFmpegDecoder::prepare()
{
    // Invalidation is tested first because invalidate() also clears the prepared flag; the other
    // order would go on to look for a bridge that is gone.
    if (isInvalidated())
        throw FFmpegError::alreadyInvalidated();
    if (isPrepared())
        return;
    auto bridge = currentBridge();
    if (!bridge)
        throw FFmpegError::invalidHandle();

    // Opening and indexing the file can take long; it runs on a thread of its
    // own, which keeps the bridge alive until it is done.
    auto work = std::async(std::launch::async, [bridge, url = url_] {
        // Linux limits a thread name to 15 characters plus the terminator; this one has 14.
        pthread_setname_np(pthread_self(), "ZOZEZizaz.prep");
        bridge->prepare();
        return bridge->getMediaInfo(url);
    });
    // Blocks until the worker ends. If it throws, neither the info nor the flag below is set,
    // which leaves the decoder unprepared and lets prepare() be called again.
    FFmpegMediaInfo info = work.get(); // rethrows the work's error

    std::lock_guard guard(lock_);
    {
        std::lock_guard state(stateMutex_);
        mediaInfo_ = std::move(info);
    }
    // Set after the info is stored: a thread that sees the flag through its acquire load can rely
    // on mediaInfo() being filled.
    isPrepared_.store(true, std::memory_order_release);
}

void FFmpegDecoder::requirePrepared() const
{
    if (isInvalidated())
        throw FFmpegError::alreadyInvalidated();
    if (!isPrepared()) {
        // invalidate() raises its own flag before it lowers this one, so a call
        // that races it and finds the decoder unprepared reports the invalidation.
        if (isInvalidated())
            throw FFmpegError::alreadyInvalidated();
        throw FFmpegError::notPrepared();
    }
}

std::optional<FFmpegFrame> FFmpegDecoder::getFrame(double time, double tolerance)
{
    requirePrepared();
    // invalidate() may run between the check above and this line. The bridge is then null and the
    // call ends in invalidHandle rather than a null dereference.
    auto bridge = currentBridge();
    if (!bridge)
        throw FFmpegError::invalidHandle();
    return bridge->getFrame(time, tolerance);
}

std::optional<FFmpegFrame> FFmpegDecoder::seek(double time)
{
    requirePrepared();
    auto bridge = currentBridge();
    if (!bridge)
        throw FFmpegError::invalidHandle();
    return bridge->seek(time);
}

void FFmpegDecoder::clearCache()
{
    // Unlike getFrame() and seek(), this does not ask for a prepared decoder, so it reaches the
    // bridge before prepare() too.
    if (isInvalidated())
        throw FFmpegError::alreadyInvalidated();
    auto bridge = currentBridge();
    if (!bridge)
        throw FFmpegError::invalidHandle();
    bridge->clearCache();
}

std::optional<FFmpegFrame> FFmpegDecoder::getNextFrame()
{
    // Playback reads answer with nothing where getFrame() would throw, so a loop pulling pictures
    // needs no error handling for a decoder that is unprepared or being torn down. The null test
    // below covers an invalidate() that lands after this check.
    if (isInvalidated() || !isPrepared())
        return std::nullopt;
    auto bridge = currentBridge();
    return bridge ? bridge->getNextFrame() : std::nullopt;
}

std::optional<FFmpegAudioFrame> FFmpegDecoder::getNextAudioFrame()
{
    if (isInvalidated() || !isPrepared())
        return std::nullopt;
    auto bridge = currentBridge();
    return bridge ? bridge->getNextAudioFrame() : std::nullopt;
}

std::optional<FFmpegAudioFrame> FFmpegDecoder::readNextAudioFrame()
{
    if (isInvalidated() || !isPrepared())
        return std::nullopt;
    auto bridge = currentBridge();
    return bridge ? bridge->readNextAudioFrame() : std::nullopt;
}

void FFmpegDecoder::setPlaybackPictureSize(int width, int height)
{
    // A size set before prepare() is dropped, not remembered, so the caller has to set it after
    // preparing.
    if (isInvalidated() || !isPrepared())
        return;
    if (auto bridge = currentBridge())
        bridge->setPlaybackPictureSize(width, height);
}

std::optional<double> FFmpegDecoder::skipNextFrame()
{
    if (isInvalidated() || !isPrepared())
        return std::nullopt;
    auto bridge = currentBridge();
    return bridge ? bridge->skipNextFrame() : std::nullopt;
}

void FFmpegDecoder::setSkipsNonReferencePictures(bool skip)
{
    if (isInvalidated() || !isPrepared())
        return;
    if (auto bridge = currentBridge())
        bridge->setSkipsNonReferencePictures(skip);
}

std::optional<double> FFmpegDecoder::skipToKeyFrame(double time)
{
    if (isInvalidated() || !isPrepared())
        return std::nullopt;
    auto bridge = currentBridge();
    return bridge ? bridge->skipToKeyFrame(time) : std::nullopt;
}

bool FFmpegDecoder::prefetchBehind()
{
    if (isInvalidated() || !isPrepared())
        return false;
    auto bridge = currentBridge();
    return bridge && bridge->prefetchBehind();
}

std::optional<double> FFmpegDecoder::pictureTimeAt(double time, double tolerance)
{
    if (isInvalidated() || !isPrepared())
        return std::nullopt;
    auto bridge = currentBridge();
    return bridge ? bridge->pictureTimeAt(time, tolerance) : std::nullopt;
}

std::optional<double> FFmpegDecoder::keyFrameFrom(double time)
{
    if (isInvalidated() || !isPrepared())
        return std::nullopt;
    auto bridge = currentBridge();
    return bridge ? bridge->keyFrameFrom(time) : std::nullopt;
}

std::int64_t FFmpegDecoder::primeAudioAfterSeek()
{
    // 0 is also the answer for a decoder that is unprepared or invalidated, so it does not by
    // itself show that priming took place.
    if (isInvalidated() || !isPrepared())
        return 0;
    auto bridge = currentBridge();
    return bridge ? bridge->primeAudioAfterSeek() : 0;
}

double FFmpegDecoder::currentTime() const
{
    // The bridge is taken before the flag is read; the local copy keeps the object alive whichever
    // way a race with invalidate() goes. The prepared flag is not consulted, so an unprepared
    // decoder's question goes to the bridge as well.
    auto bridge = currentBridge();
    if (!bridge || isInvalidated())
        return 0;
    return bridge->currentTime();
}

bool FFmpegDecoder::hasAudio() const
{
    auto bridge = currentBridge();
    if (!bridge || isInvalidated())
        return false;
    return bridge->hasAudio();
}

std::int64_t FFmpegDecoder::audioSampleRate() const
{
    auto bridge = currentBridge();
    if (!bridge || isInvalidated())
        return 0;
    return bridge->audioSampleRate();
}

std::int64_t FFmpegDecoder::audioChannels() const
{
    auto bridge = currentBridge();
    if (!bridge || isInvalidated())
        return 0;
    return bridge->audioChannels();
}

CacheStatistics FFmpegDecoder::cacheStatistics() const
{
    auto bridge = currentBridge();
    if (!bridge || isInvalidated())
        return CacheStatistics::empty();
    return bridge->getCacheStatistics();
}

void FFmpegDecoder::startDecoding()
{
    // Held across the native request, so two threads starting at once send one request: the second
    // finds the decoding flag set and returns.
    std::lock_guard guard(lock_);
    if (isInvalidated() || !isPrepared() || isDecoding())
        return;
    if (auto bridge = currentBridge())
        bridge->startDecoding();
    // Raised after the request, so an exception from the bridge leaves the decoder marked as not
    // decoding.
    isDecoding_.store(true, std::memory_order_release);
}

void FFmpegDecoder::stopDecoding()
{
    std::lock_guard guard(lock_);
    // After invalidate() this flag is down, so a late stop returns here without looking for the
    // bridge.
    if (!isDecoding())
        return;
    if (auto bridge = currentBridge())
        bridge->stopDecoding();
    isDecoding_.store(false, std::memory_order_release);
}

void FFmpegDecoder::startPrefetch(std::int64_t direction, double velocity)
{
    std::lock_guard guard(lock_);
    // There is no test for prefetching already under way: a repeated call passes its new direction
    // and velocity on to the bridge.
    if (isInvalidated() || !isPrepared())
        return;
    auto bridge = currentBridge();
    if (!bridge)
        return;
    // Checked before the narrowing cast, which would otherwise change the value: 2147483647
    // passes, 2147483648 throws. An unprepared or invalidated decoder has returned by now, so it
    // does not report a bad direction.
    if (direction < std::numeric_limits<std::int32_t>::min() || direction > std::numeric_limits<std::int32_t>::max())
        throw std::out_of_range("FFmpegDecoder::startPrefetch: direction does not fit 32 bits");
    bridge->startPrefetch(static_cast<std::int32_t>(direction), velocity);
    isPrefetching_.store(true, std::memory_order_release);
}

void FFmpegDecoder::stopPrefetch()
{
    std::lock_guard guard(lock_);
    if (!isPrefetching())
        return;
    auto bridge = currentBridge();
    if (!bridge)
        return;
    bridge->stopPrefetch();
    isPrefetching_.store(false, std::memory_order_release);
}

void FFmpegDecoder::invalidate()
{
    // Waits for a start or stop request in progress, then keeps new ones out until teardown is
    // finished; those find the invalidated flag and do nothing.
    std::lock_guard guard(lock_);
    if (isInvalidated())
        return;
    // The flags change before the bridge is destroyed, so requests arriving during that wait are
    // turned away at their first check instead of queueing for the native core.
    isInvalidated_.store(true, std::memory_order_release);
    isDecoding_.store(false, std::memory_order_release);
    isPrefetching_.store(false, std::memory_order_release);
    isPrepared_.store(false, std::memory_order_release);
    // Destroying the handle waits for calls still inside the native core;
    // calls that take the bridge afterwards find it destroyed.
    if (auto bridge = currentBridge())
        bridge->destroy();
    // Taken after destroy(), not around it: currentBridge() above locks the same mutex, and
    // readers would otherwise be held up for the whole wait. A call that still has its own copy
    // keeps the destroyed bridge object in memory until it returns.
    std::lock_guard state(stateMutex_);
    bridge_.reset();
}

void FFmpegDecoder::interrupt()
{
    // Takes no lock_, so it gets through while another thread holds that lock in a start, stop or
    // teardown. Once invalidate() has dropped the bridge it has no effect.
    if (auto bridge = currentBridge())
        bridge->interrupt();
}

void FFmpegDecoder::cutLongReads(bool on)
{
    if (auto bridge = currentBridge())
        bridge->cutLongReads(on);
}

std::string FFmpegDecoder::description() const
{
    // The first matching state wins: a decoder both decoding and prefetching reads "decoding". The
    // flags are read one by one without a lock, so the text suits logs, not decisions.
    const char* state = "ready";
    if (isInvalidated())
        state = "invalidated";
    else if (!isPrepared())
        state = "not prepared";
    else if (isDecoding())
        state = "decoding";
    else if (isPrefetching())
        state = "prefetching";
    return "FFmpegDecoder(" + url_.lastPathComponent() + ", " + state + ")";
}

} // namespace ZOZEZizaz
