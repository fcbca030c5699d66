#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/AssetReaderOutput.h"

namespace platform::media {

class Asset;

// Reads an asset's samples through one or more outputs, over a time range.
//
// Life: make a reader, optionally set its time range, add outputs, start
// reading, then take samples from the outputs. Status goes unknown → reading
// → completed (every output reached its end), failed (an output could not
// open or read; `error` says why) or cancelled. Failures of the file (damage,
// missing data, undecodable samples) only ever show as a failed reader.
//
// cancelReading() may be called from any thread at any time: a sample read in
// progress on another thread ends promptly and returns nullptr, and every
// later read returns nullptr.
class AssetReader {
public:
    enum class Status { unknown, reading, completed, failed, cancelled };

    // Throws a platform error when the asset cannot be loaded or read.
    static std::shared_ptr<AssetReader> make(std::shared_ptr<const Asset> asset);

    ~AssetReader();
    AssetReader(const AssetReader&) = delete;
    AssetReader& operator=(const AssetReader&) = delete;

    const std::shared_ptr<const Asset>& asset() const { return asset_; }

    // The part of the asset to read; the whole asset by default (zero to
    // positive infinity). Outputs of decoded media start exactly at its start
    // (the picture shown at that time), outputs of samples as stored at the
    // key frame at or before it. Throws when reading has started, or for a
    // range that is invalid or has a negative duration.
    void setTimeRange(const MediaTimeRange& range);
    MediaTimeRange timeRange() const;

    // An output can be added before reading starts, once, when its tracks
    // belong to this reader's asset and it can decode them.
    bool canAddOutput(const std::shared_ptr<AssetReaderOutput>& output) const;
    // Throws a platform error when canAddOutput is false.
    void addOutput(std::shared_ptr<AssetReaderOutput> output);
    std::vector<std::shared_ptr<AssetReaderOutput>> outputs() const;

    // Opens every output at the time range. False when the reader has already
    // started, has no output, or an output cannot open (status failed, error
    // set).
    bool startReading();
    void cancelReading();

    Status status() const;
    std::optional<PlatformError> error() const;

    // How many times outputs have analysed their file's streams to open it
    // (process-wide). Outputs of a file whose header states every stream
    // (MP4, QuickTime) take what the asset's load found instead.
    static std::uint64_t streamAnalysisCount();
    // How many video decoders outputs have opened (process-wide).
    static std::uint64_t videoDecoderOpenCount();

private:
    explicit AssetReader(std::shared_ptr<const Asset> asset);

    std::shared_ptr<const Asset> asset_;
    std::shared_ptr<detail::ReaderState> state_;
    std::vector<std::shared_ptr<AssetReaderOutput>> outputs_;  // guarded by the state's mutex
};

const char* statusName(AssetReader::Status status);

} // namespace platform::media
