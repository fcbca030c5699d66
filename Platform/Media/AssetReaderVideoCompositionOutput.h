#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Media/AssetReaderOutput.h"
#include "Platform/Media/VideoComposition.h"

namespace platform::media {

namespace detail {
struct CompositionPipeline;
}

// Composed pictures of an asset's video tracks: 'BGRA' pixel buffers of the
// composition's render size, on a constant grid of its frame duration from
// the reader's range start to the end of the range or of the instructions,
// whichever comes first. Each picture is the top layer's track picture shown
// at that time, drawn through the layer's transform; the track's last
// picture lasts until the track's time range ends when that comes after the
// picture's own end (as an edit list may present it), and slots past both
// are black. A last picture that no slot before the end shows (it starts
// after the last slot and ends the pictures before the next) comes out after
// the grid, at its own time, lasting until the end; a grid coarser than the
// pictures leaves it out as it leaves out others. A transform that puts the
// picture outside the render area (a turn written without its translation)
// is moved back to the origin, so orientation always lands in the render
// size.
//
// Only the top layer is drawn, and every instruction must name the same
// track (the system composes one track); the output cannot be added
// otherwise.
class AssetReaderVideoCompositionOutput : public AssetReaderOutput {
public:
    static std::shared_ptr<AssetReaderVideoCompositionOutput> make(std::vector<std::shared_ptr<AssetTrack>> videoTracks,
                                                                   VideoOutputSettings settings = {});
    ~AssetReaderVideoCompositionOutput() override;

    void setVideoComposition(VideoComposition composition) { composition_ = std::move(composition); }
    const std::optional<VideoComposition>& videoComposition() const { return composition_; }
    const std::vector<std::shared_ptr<AssetTrack>>& videoTracks() const { return tracks_; }
    // While set, pictures that no other picture refers to are not decoded
    // and the picture before them stands in at their times: a player that
    // has fallen behind its clock catches up. Safe from any thread.
    void setSkipsNonReferencePictures(bool skip) { skipsNonReference_.store(skip); }
    bool skipsNonReferencePictures() const { return skipsNonReference_.load(); }
    // Pictures larger than `width` × `height` are made smaller, keeping
    // their shape, in the same pass that converts them: a player whose view
    // is smaller than the render size neither converts nor copies the pixels
    // it would throw away when drawing. 0 × 0 (the default) keeps the render
    // size. Never enlarges. Safe from any thread; takes effect at the next
    // picture.
    void setMaximumPictureSize(int width, int height);
    // Pictures decoded so far (shown or not): grows while the reader works
    // towards its next picture. Safe from any thread.
    std::int64_t decodeProgress() const { return decodeProgress_.load(std::memory_order_relaxed); }
    // Asks the next read to leave out everything before the first key frame
    // starting at or after `time` and go on from there (its grid goes on
    // from the slot that shows the key frame): a player whose decoding is
    // slower than real time catches up with its clock. Ignored when the
    // stream's index lists no key frame there. Safe from any thread.
    void skipToKeyFrameFrom(const MediaTime& time);
    // The time of the key frame such a request for `time` would go on from,
    // as the stream's index lists it, without moving the read: how far a
    // jump would go, known before it is asked for. Nothing when the index
    // lists none there, before reading started and after the end. Safe from
    // any thread; waits for a read under way.
    std::optional<MediaTime> keyFrameFrom(const MediaTime& time) const;
    // Slots up to `time` are being passed over (a player behind its clock
    // shows only the latest slot that is due): a slot followed by another
    // that starts at or before `time` comes out without a picture (no image
    // buffer). Its picture is still decoded, for the pictures that refer to
    // it, but never converted. Invalid (the default): every slot carries its
    // picture. Safe from any thread; takes effect at the next read.
    void setPassesOverUntil(const MediaTime& time);

protected:
    std::vector<std::shared_ptr<AssetTrack>> sourceTracks() const override { return tracks_; }
    bool isUsable() const override;
    std::optional<PlatformError> open(const std::shared_ptr<detail::ReaderState>& state) override;
    std::shared_ptr<SampleBuffer> next(std::optional<PlatformError>& error) override;

private:
    AssetReaderVideoCompositionOutput(std::vector<std::shared_ptr<AssetTrack>> tracks, VideoOutputSettings settings);
    std::shared_ptr<AssetTrack> layerTrack() const;

    std::vector<std::shared_ptr<AssetTrack>> tracks_;
    VideoOutputSettings settings_;
    std::optional<VideoComposition> composition_;
    // Made by open(); used by each read and by keyFrameFrom().
    mutable std::mutex pipelineMutex_;
    std::unique_ptr<detail::CompositionPipeline> pipeline_;  // pipelineMutex_
    std::atomic<bool> skipsNonReference_ {false};
    std::atomic<std::uint64_t> maximumPictureSize_ {0};
    std::atomic<std::int64_t> decodeProgress_ {0};
    std::mutex skipMutex_;
    std::optional<MediaTime> skipRequest_;  // skipMutex_
    MediaTime passOverUntil_ = MediaTime::invalid;  // skipMutex_
};

} // namespace platform::media
