/*
 * Reports what a local media file holds: its duration, tracks, edit segments, formats and
 * metadata. The work is put off until the first question: the accessors go through load() to
 * loaded(), which checks the URL and path once and asks FileFactsCache for the file's facts. The
 * cache shares one read among the assets of an unchanged file. That read opens the file with
 * FFmpeg and, for MOV and MP4, also walks the movie's boxes for exact time scales, matrices and
 * edit lists. Each asset then builds its own track objects from the shared facts.
 */
#include "Platform/Media/Asset.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/OpenedFile.h"
#include "Platform/Media/DemuxerFacts.h"
#include "Platform/Media/FFmpegSupport.h"
#include "Platform/Media/MediaError.h"

namespace platform::media {

using namespace detail;

// ---------------------------------------------------------------------------
// Track properties

FourCharCode mediaTypeCode(MediaType type)
{
    switch (type) {
    case MediaType::video: return FormatDescription::mediaTypeVideo;
    case MediaType::audio: return FormatDescription::mediaTypeAudio;
    case MediaType::timecode: return FormatDescription::mediaTypeTimeCode;
    case MediaType::text: return FormatDescription::mediaTypeText;
    case MediaType::metadata: return FormatDescription::mediaTypeMetadata;
    case MediaType::unknown: break;
    }
    // Reached for `unknown`; describe() stores this 0 as the format's media type.
    return 0;
}

const char* mediaTypeName(MediaType type)
{
    switch (type) {
    case MediaType::video: return "video";
    case MediaType::audio: return "audio";
    case MediaType::timecode: return "timecode";
    case MediaType::text: return "text";
    case MediaType::metadata: return "metadata";
    case MediaType::unknown: break;
    }
    return "unknown";
}

// The reference back is weak because the asset's loaded state owns its tracks through shared
// pointers; a strong one would keep both alive for ever. A caller may therefore hold a track that
// has outlived its asset.
AssetTrack::AssetTrack(std::weak_ptr<const Asset> asset, Properties properties)
    : asset_(std::move(asset))
    , p_(std::move(properties))
{
}

namespace {

// ---------------------------------------------------------------------------
// A small walker over the boxes of an MP4/MOV file: the movie and media time
// scales, each track's display matrix and edit list. FFmpeg applies edit
// lists itself and keeps no copy of them, and its display matrix loses the
// translation the platform reports.

struct MovieTrackBoxes {
    // Stays 0 when no complete 'mdhd' was found; readFileFacts() then leaves the edit list unused.
    std::uint32_t mediaTimescale = 0;
    bool hasMatrix = false;
    AffineTransform matrix;
    struct Edit {
        std::int64_t segmentDuration = 0;  // movie time scale
        std::int64_t mediaTime = -1;       // media time scale; -1: empty edit
    };
    std::vector<Edit> edits;
};

struct MovieBoxes {
    std::uint32_t movieTimescale = 0;
    std::int64_t movieDuration = 0;
    // The keys are the IDs from 'tkhd', which readFileFacts() matches against FFmpeg's stream id,
    // not against the ID it gives the track.
    std::map<std::uint32_t, MovieTrackBoxes> tracks;  // by track ID
};

// A cursor over big-endian numbers. Neither read() nor skip() checks the bounds, so has() must
// have covered the bytes first; moving past the end would also make the subtraction in has() wrap
// and answer yes. One read() can carry at most 8 bytes.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    bool has(std::size_t n) const { return size_ - pos_ >= n; }
    std::uint64_t read(std::size_t n)
    {
        std::uint64_t v = 0;
        // The first byte ends up highest: 00 00 02 58 reads as 0x258, which is 600.
        for (std::size_t i = 0; i < n; ++i)
            v = (v << 8) | data_[pos_ + i];
        pos_ += n;
        return v;
    }
    void skip(std::size_t n) { pos_ += n; }
    std::size_t pos() const { return pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Signed 16.16 fixed point: 0x00010000 gives 1.0 and 0xFFFF0000 gives -1.0. The cast to a signed
// type comes first, or the negative entries of a rotation would turn into large positive ones.
double fixed16(std::uint32_t v)
{
    return static_cast<double>(static_cast<std::int32_t>(v)) / 65536.0;
}

void parseTrak(const std::uint8_t* data, std::size_t size, MovieBoxes& movie, int depth, MovieTrackBoxes& track,
               std::uint32_t& trackID);

// Calls f(type, payload, payloadSize) for each child box of a buffer.
template <typename F>
void forEachBox(const std::uint8_t* data, std::size_t size, F&& f)
{
    // `offset` never passes `size`, since a box is only stepped over once it is known to fit, so
    // the unsigned subtractions here cannot wrap. With 24 bytes holding boxes of 16 and 8, `f`
    // gets 8 payload bytes, then none, and the loop ends.
    std::size_t offset = 0;
    while (size - offset >= 8) {
        ByteReader r(data + offset, size - offset);
        std::uint64_t boxSize = r.read(4);
        const std::uint32_t type = static_cast<std::uint32_t>(r.read(4));
        std::size_t header = 8;
        // A size of 1 means that the real size follows the type as 64 bits; a size of 0 means that
        // the box runs to the end of its parent.
        if (boxSize == 1) {
            if (!r.has(8))
                return;
            boxSize = r.read(8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - offset;
        }
        // A size below the header would wrap the payload length, and a size of 0 here would never
        // advance. A box cut off by the end of the buffer is dropped whole, and the walk ends
        // there.
        if (boxSize < header || boxSize > size - offset)
            return;
        f(type, data + offset + header, static_cast<std::size_t>(boxSize) - header);
        offset += static_cast<std::size_t>(boxSize);
    }
}

// Taking an array of five characters makes the compiler refuse a literal that is not four letters
// and its terminator.
constexpr std::uint32_t box(const char (&t)[5])
{
    return FormatDescription::fourCC(std::string_view(t, 4));
}

void parseTrak(const std::uint8_t* data, std::size_t size, MovieBoxes& movie, int depth, MovieTrackBoxes& track,
               std::uint32_t& trackID)
{
    // Bounds the recursion, which otherwise goes as deep as the file nests its boxes.
    if (depth > 8)
        return;
    // A `return` inside this lambda gives up on one box only; its siblings are still visited, so a
    // short 'tkhd' does not cost the track its edit list.
    forEachBox(data, size, [&](std::uint32_t type, const std::uint8_t* p, std::size_t n) {
        ByteReader r(p, n);
        if (type == box("tkhd")) {
            if (!r.has(4))
                return;
            const auto version = r.read(1);
            r.skip(3);
            // Version 1 stores the creation and modification times as 8 bytes each, version 0 as 4
            // each. The check below covers everything read here in one go: the times, the ID with
            // 4 reserved bytes, the duration, 16 bytes before the matrix, and nine 4-byte matrix
            // entries.
            const std::size_t timesSize = version == 1 ? 16 : 8;
            const std::size_t durationSize = version == 1 ? 8 : 4;
            if (!r.has(timesSize + 8 + durationSize + 16 + 36))
                return;
            r.skip(timesSize);
            trackID = static_cast<std::uint32_t>(r.read(4));
            r.skip(4 + durationSize + 16);
            std::uint32_t m[9];
            for (auto& v : m)
                v = static_cast<std::uint32_t>(r.read(4));
            track.hasMatrix = true;
            // The file's rows are a b u, c d v, tx ty w. Entries 2, 5 and 8 are the projective
            // column, which an affine transform has no place for and which uses another
            // fixed-point format.
            track.matrix = AffineTransform {fixed16(m[0]), fixed16(m[1]), fixed16(m[3]),
                                            fixed16(m[4]), fixed16(m[6]), fixed16(m[7])};
        } else if (type == box("mdhd")) {
            if (!r.has(4))
                return;
            const auto version = r.read(1);
            r.skip(3);
            const std::size_t timesSize = version == 1 ? 16 : 8;
            if (!r.has(timesSize + 4))
                return;
            r.skip(timesSize);
            track.mediaTimescale = static_cast<std::uint32_t>(r.read(4));
        } else if (type == box("elst")) {
            if (!r.has(8))
                return;
            const auto version = r.read(1);
            r.skip(3);
            const std::uint64_t count = r.read(4);
            const std::size_t entrySize = version == 1 ? 20 : 12;
            // The count comes from the file, so it does not size anything: the loop also ends when
            // no whole entry is left. An entry is 8 + 8 + 4 bytes in version 1 and 4 + 4 + 4 in
            // version 0.
            for (std::uint64_t i = 0; i < count && r.has(entrySize) && i < 100000; ++i) {
                MovieTrackBoxes::Edit e;
                if (version == 1) {
                    e.segmentDuration = static_cast<std::int64_t>(r.read(8));
                    e.mediaTime = static_cast<std::int64_t>(r.read(8));
                } else {
                    // In version 0 the duration is unsigned and must be widened without its sign,
                    // while the media time is signed: 0xFFFFFFFF has to become -1, the mark of an
                    // empty edit, and not 4294967295.
                    e.segmentDuration = static_cast<std::int64_t>(static_cast<std::uint32_t>(r.read(4)));
                    e.mediaTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.read(4)));
                }
                r.skip(4);  // rate
                track.edits.push_back(e);
            }
        } else if (type == box("edts") || type == box("mdia")) {
            // The containers share `track` and `trackID` with their parent, so what is found in
            // them lands in the same record, whatever the order of the boxes.
            parseTrak(p, n, movie, depth + 1, track, trackID);
        }
    });
}

// A file's bytes by position: a held file's through its descriptor, any
// other file's through a descriptor of its own.
class FileBytes {
public:
    explicit FileBytes(const std::string& path)
        : held_(OpenedFile::heldAt(path))
        , own_(held_ ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY))
    {
    }
    ~FileBytes()
    {
        // Only a descriptor opened here is closed; a held file's belongs to its OpenedFile, which
        // others may still be reading.
        if (own_ >= 0)
            ::close(own_);
    }
    // A copy would close the same descriptor a second time.
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    bool isOpen() const { return held_ || own_ >= 0; }

    // Up to `count` bytes at `offset`; fewer at the end or on an error.
    std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const
    {
        const int descriptor = held_ ? held_->descriptor() : own_;
        std::size_t got = 0;
        // The bound keeps the position representable as a signed `off_t`.
        while (got < count && offset + got <= static_cast<std::uint64_t>(INT64_MAX)) {
            // pread() leaves the descriptor's file position alone, so reading a held file here
            // does not disturb another reader of the same descriptor. A short read goes round
            // again for the rest, and an interrupted one is retried.
            const ssize_t n = ::pread(descriptor, into + got, count - got, static_cast<off_t>(offset + got));
            if (n > 0)
                got += static_cast<std::size_t>(n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        return got;
    }

private:
    // Must stay declared before `own_`: members are initialised in this order, and `own_` looks at
    // `held_` to decide whether to open the path.
    std::shared_ptr<const OpenedFile> held_;
    int own_;
};

// Answers nothing when the file cannot be opened or no usable 'moov' turns up; the caller then
// keeps to what FFmpeg reports. Only the headers of the other top-level boxes are read, so a large
// 'mdat' before the 'moov' costs no more than a small one.
std::optional<MovieBoxes> readMovieBoxes(const std::string& path)
{
    const FileBytes file(path);
    if (!file.isOpen())
        return std::nullopt;
    std::optional<MovieBoxes> result;
    // Find the top-level 'moov' box by walking box headers.
    std::uint64_t offset = 0;
    // Bounds the walk over a file made of a great many tiny boxes. A size that leads past the end
    // of the file makes the next header read fall short, which ends the walk too.
    for (int guard = 0; guard < 4096; ++guard) {
        std::uint8_t header[16];
        if (file.read(offset, header, 8) != 8)
            break;
        ByteReader r(header, 8);
        std::uint64_t size = r.read(4);
        const std::uint32_t type = static_cast<std::uint32_t>(r.read(4));
        std::uint64_t headerSize = 8;
        if (size == 1) {
            if (file.read(offset + 8, header + 8, 8) != 8)
                break;
            ByteReader r64(header + 8, 8);
            size = r64.read(8);
            headerSize = 16;
        }
        // A box of size 0 runs to the end of the file, so unless it is the 'moov' itself, no
        // 'moov' can follow it.
        if (size == 0 && type != box("moov"))
            break;
        // Sizes 2 to 7, or a 64-bit size under 16, cannot hold their own header; going on would
        // make the payload length below wrap.
        if (size != 0 && size < headerSize)
            break;
        if (type == box("moov")) {
            // A movie header beyond 64 MB is not one we walk.
            std::uint64_t payload = size == 0 ? 64u << 20 : size - headerSize;
            if (payload > (64u << 20))
                break;
            std::vector<std::uint8_t> data(static_cast<std::size_t>(payload));
            // Shrinks the buffer to the bytes actually read. This matters for a truncated file,
            // and for a 'moov' of size 0, where 64 MB is only an upper limit.
            data.resize(file.read(offset + headerSize, data.data(), data.size()));
            MovieBoxes movie;
            forEachBox(data.data(), data.size(), [&](std::uint32_t t, const std::uint8_t* p, std::size_t n) {
                ByteReader br(p, n);
                if (t == box("mvhd")) {
                    if (!br.has(4))
                        return;
                    const auto version = br.read(1);
                    br.skip(3);
                    const std::size_t timesSize = version == 1 ? 16 : 8;
                    if (!br.has(timesSize + 4 + (version == 1 ? 8 : 4)))
                        return;
                    br.skip(timesSize);
                    movie.movieTimescale = static_cast<std::uint32_t>(br.read(4));
                    movie.movieDuration = version == 1 ? static_cast<std::int64_t>(br.read(8))
                                                       : static_cast<std::int64_t>(br.read(4));
                } else if (t == box("trak")) {
                    MovieTrackBoxes track;
                    std::uint32_t trackID = 0;
                    parseTrak(p, n, movie, 0, track, trackID);
                    // An ID of 0 means that no complete 'tkhd' was read, and nothing could look
                    // the track up. When two tracks claim one ID, emplace() keeps the first.
                    if (trackID != 0)
                        movie.tracks.emplace(trackID, std::move(track));
                }
            });
            result = std::move(movie);
            break;
        }
        if (size == 0)
            break;
        if (size > UINT64_MAX - offset)
            break;
        offset += size;
    }
    return result;
}

// ---------------------------------------------------------------------------

std::vector<MetadataItem> metadataItems(const AVDictionary* tags, const std::string& format, bool common)
{
    std::vector<MetadataItem> items;
    const AVDictionaryEntry* e = nullptr;
    // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // back resumes after it; this is how the whole dictionary is walked.
    while ((e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        MetadataItem item;
        item.key = e->key;
        if (common)
            item.commonKey = item.key;
        item.formatIdentifier = format;
        item.identifier = format + "/" + item.key;
        item.stringValue = e->value != nullptr ? std::optional<std::string>(e->value) : std::nullopt;
        items.push_back(std::move(item));
    }
    return items;
}

bool isTimecodeTag(std::uint32_t tag)
{
    // MKTAG puts the first letter in the lowest byte, as FFmpeg's `codec_tag` does. Box types read
    // by ByteReader have it in the highest, so the two kinds of code must not be compared.
    return tag == MKTAG('t', 'm', 'c', 'd') || tag == MKTAG('t', 'c', '6', '4') || tag == MKTAG('c', 'n', '3', '2')
        || tag == MKTAG('c', 'n', '6', '4');
}

MediaType classify(const AVStream* st)
{
    const AVCodecParameters* p = st->codecpar;
    if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0)
        return MediaType::unknown;  // not a track at all (filtered by the caller)
    switch (p->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return MediaType::video;
    case AVMEDIA_TYPE_AUDIO: return MediaType::audio;
    case AVMEDIA_TYPE_SUBTITLE: return MediaType::text;
    // FFmpeg gives timecode tracks the general data type, so only the tag tells them apart; any
    // other data stream counts as metadata.
    case AVMEDIA_TYPE_DATA: return isTimecodeTag(p->codec_tag) ? MediaType::timecode : MediaType::metadata;
    default: return MediaType::unknown;
    }
}

bool validRate(AVRational r)
{
    return r.num > 0 && r.den > 0;
}

MediaTime minFrameDurationOf(AVStream* st, float rate)
{
    // Takes the smallest positive gap between neighbouring index times. Times 0, 512, 1024, 1024,
    // 1280 give gaps of 512, 512, 0 and 256, so 256 is the answer; equal times are passed over,
    // since a frame of no length would be meaningless.
    const int count = avformat_index_get_entries_count(st);
    if (count >= 2) {
        std::vector<std::int64_t> times;
        times.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            if (const AVIndexEntry* e = avformat_index_get_entry(st, i))
                times.push_back(e->timestamp);
        std::sort(times.begin(), times.end());
        std::int64_t best = 0;
        for (std::size_t i = 1; i < times.size(); ++i) {
            const std::int64_t d = times[i] - times[i - 1];
            if (d > 0 && (best == 0 || d < best))
                best = d;
        }
        if (best > 0) {
            const MediaTime t = toMediaTime(best, st->time_base);
            if (t.isValid())
                return t;
        }
    }
    // Without a usable index the duration comes from the rate: 25 frames a second in a time base
    // of 1/90000 is 90000 / 25 = 3600 ticks. A frame that rounds to 0 ticks leaves the answer
    // invalid.
    if (rate > 0 && validRate(st->time_base)) {
        const auto ticks = checkedInt64(std::llround(static_cast<double>(st->time_base.den)
                                                     / (static_cast<double>(rate) * st->time_base.num)));
        if (ticks && *ticks > 0)
            return toMediaTime(*ticks, st->time_base);
    }
    return MediaTime::invalid;
}

// Where the pictures of a movie's video track end as presented: the latest
// presentation time plus duration among its last samples in decode order
// (a reordered picture shown last is decoded at most a few samples before
// the end). Reads those samples; nothing when they cannot be read.
std::optional<std::int64_t> presentedEndOf(AVFormatContext* fc, AVStream* st)
{
    constexpr int reorderReach = 32;
    constexpr int maxPackets = 4096;  // the file's other streams interleaved
    const int count = avformat_index_get_entries_count(st);
    // With 500 index entries reading starts at entry 468, with 10 at entry 0.
    const AVIndexEntry* from = count > 0 ? avformat_index_get_entry(st, std::max(0, count - reorderReach)) : nullptr;
    // The seek and the reads move the demuxer's position, which `fc` shares among its streams.
    // Callers must not count on where it stands afterwards; a further call seeks for itself.
    if (from == nullptr
        || av_seek_frame(fc, st->index, from->timestamp, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD) < 0)
        return std::nullopt;
    PacketPtr packet = makePacket();
    std::optional<std::int64_t> end;
    for (int read = 0; read < maxPackets; ++read) {
        const int r = av_read_frame(fc, packet.get());
        if (r == AVERROR_EOF)
            return end;
        if (r < 0)
            return std::nullopt;
        // The test on the sum keeps the addition below from overflowing. An unknown or negative
        // duration counts as 0.
        if (packet->stream_index == st->index && packet->pts != AV_NOPTS_VALUE
            && packet->pts <= INT64_MAX - std::max<std::int64_t>(packet->duration, 0)) {
            const std::int64_t e = packet->pts + std::max<std::int64_t>(packet->duration, 0);
            // Samples come in decode order, so the last one read need not end last: with ends at
            // 1000, 1300 and 1100 the answer is 1300.
            end = end ? std::max(*end, e) : e;
        }
        av_packet_unref(packet.get());
    }
    // The end of the file was not reached within the limit. The largest end so far may fall short
    // of the real one, so none is given.
    return std::nullopt;
}

std::shared_ptr<const FormatDescription> describe(const AVStream* st, MediaType type)
{
    const AVCodecParameters* p = st->codecpar;
    FormatDescription fd;
    fd.mediaType = mediaTypeCode(type);
    fd.mediaSubType = fourCCForStream(p);
    fd.codecConfiguration = codecConfiguration(p);
    if (type == MediaType::video) {
        fd.dimensions = {p->width, p->height};
        fd.extensions = colorExtensions(p);
    } else if (type == MediaType::audio) {
        FormatDescription::AudioBasicDescription a;
        a.sampleRate = p->sample_rate;
        // Clamped before the cast, as a negative count would become a huge unsigned one.
        a.channelCount = static_cast<std::uint32_t>(std::max(0, p->ch_layout.nb_channels));
        a.formatID = fd.mediaSubType;
        const int bits = av_get_bits_per_sample(p->codec_id);
        const bool pcm = fd.mediaSubType == FormatDescription::fourCC("lpcm");
        // Bits per channel mean something only for PCM, so compressed audio reports 0. One PCM
        // packet is one frame; a compressed format takes the codec's frame size, or 0 when FFmpeg
        // does not know it.
        a.bitsPerChannel = pcm && bits > 0 ? static_cast<std::uint32_t>(bits) : 0;
        a.framesPerPacket = pcm ? 1 : static_cast<std::uint32_t>(std::max(0, p->frame_size));
        fd.audioBasicDescription = a;
    } else if (type == MediaType::timecode) {
        // The timecode sample entry as FFmpeg keeps it: reserved (4), flags,
        // time scale, frame duration, frames per second (all big-endian).
        if (p->extradata != nullptr && p->extradata_size >= 16) {
            const std::uint8_t* x = p->extradata;
            auto be32 = [](const std::uint8_t* b) {
                return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8)
                    | std::uint32_t(b[3]);
            };
            const std::uint32_t flags = be32(x + 4);
            const std::uint32_t timescale = be32(x + 8);
            const std::uint32_t frameDuration = be32(x + 12);
            // Kept as a fraction of two whole numbers: a frame duration of 1001 with a time scale
            // of 30000 is 1001/30000 s, which no decimal holds exactly. The frame count, in byte
            // 16, is added only when the entry is long enough to have it.
            FormatDescription::Extensions duration;
            duration.emplace("value", static_cast<std::int64_t>(frameDuration));
            duration.emplace("timescale", static_cast<std::int64_t>(static_cast<std::int32_t>(timescale)));
            FormatDescription::Extensions e;
            e.emplace("FrameDuration", std::move(duration));
            e.emplace("TimeCodeFlags", static_cast<std::int64_t>(flags));
            if (p->extradata_size >= 17)
                e.emplace("FrameQuanta", static_cast<std::int64_t>(x[16]));
            fd.extensions = std::move(e);
        }
    }
    return std::make_shared<const FormatDescription>(std::move(fd));
}

AffineTransform transformFromDisplayMatrix(const AVStream* st)
{
    // The fallback for a video track whose matrix the box walk did not supply. A stream without
    // this side data is shown as it is stored.
    const std::uint8_t* side = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (side == nullptr)
        return AffineTransform::identity();
    std::int32_t m[9];
    // Copied out because the side data is a plain byte buffer, which should not be read through an
    // integer pointer.
    std::memcpy(m, side, sizeof m);
    // FFmpeg keeps the matrix in the platform's layout (a b u / c d v / tx ty w).
    auto f = [](std::int32_t v) { return static_cast<double>(v) / 65536.0; };
    AffineTransform t {f(m[0]), f(m[1]), f(m[3]), f(m[4]), f(m[6]), f(m[7])};
    return t;
}

} // namespace

// ---------------------------------------------------------------------------

struct Asset::Loaded {
    // Set when the URL is not a file or the path fails checkRegularFile(). The other fields then
    // keep their defaults, and load() throws this on every call.
    std::optional<PlatformError> error;
    bool readable = false;
    bool playable = false;
    MediaTime duration = MediaTime::invalid;
    std::int64_t startMicroseconds = 0;
    std::shared_ptr<const DemuxerFacts> demuxer;
    std::vector<std::shared_ptr<AssetTrack>> tracks;
    std::vector<MetadataItem> common;
    std::vector<std::string> formats;
    std::map<std::string, std::vector<MetadataItem>> formatItems;
};

namespace {

// What reading a file's header and index found: everything an asset reports
// but its track objects, which belong to each asset.
struct FileFacts {
    bool readable = false;
    bool playable = false;
    MediaTime duration = MediaTime::invalid;
    std::int64_t startMicroseconds = 0;
    std::shared_ptr<const DemuxerFacts> demuxer;
    std::vector<AssetTrack::Properties> tracks;
    std::vector<MetadataItem> common;
    std::vector<std::string> formats;
    std::map<std::string, std::vector<MetadataItem>> formatItems;
};

// Reads a regular file's header and index; nothing when FFmpeg cannot open it.
std::shared_ptr<const FileFacts> readFileFacts(const std::string& path)
{
    int openError = 0;
    FormatContextPtr format = openInput(path, nullptr, &openError);
    if (!format)
        return nullptr;
    auto l = std::make_shared<FileFacts>();
    AVFormatContext* fc = format.get();
    l->readable = fc->nb_streams > 0;
    // FFmpeg states the container's start in units of AV_TIME_BASE, that is, in microseconds; an
    // unknown start becomes 0.
    l->startMicroseconds = fc->start_time == AV_NOPTS_VALUE ? 0 : fc->start_time;
    l->demuxer = DemuxerFacts::take(fc);
    // FFmpeg has one demuxer for MOV, MP4 and their relatives, with "mov" among the names in its
    // list, so a search within the name finds them all.
    const bool isMovie = fc->iformat != nullptr && std::strstr(fc->iformat->name, "mov") != nullptr;
    std::optional<MovieBoxes> movie;
    if (isMovie)
        movie = readMovieBoxes(path);
    if (fc->duration != AV_NOPTS_VALUE && fc->duration > 0)
        l->duration = MediaTime(fc->duration, 1000000);
    // The movie header's duration replaces FFmpeg's because it is exact in its own time scale:
    // 1001 at 30000 is not a whole number of microseconds. A header with no duration leaves
    // FFmpeg's in place. The upper bound is there because MediaTime takes a signed 32-bit scale.
    if (movie && movie->movieTimescale > 0 && movie->movieDuration > 0
        && movie->movieTimescale <= static_cast<std::uint32_t>(INT32_MAX))
        l->duration = MediaTime(movie->movieDuration, static_cast<std::int32_t>(movie->movieTimescale));

    l->common = metadataItems(fc->metadata, kContainerMetadataFormat, true);
    if (!l->common.empty()) {
        l->formats.emplace_back(kContainerMetadataFormat);
        l->formatItems[kContainerMetadataFormat] = metadataItems(fc->metadata, kContainerMetadataFormat, false);
    }
    std::set<std::int32_t> usedIDs;
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        AVStream* st = fc->streams[i];
        // Cover art and attachments are not tracks. They still take up a stream index, so
        // `streamIndex` can differ from the track's place in the list.
        if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 || st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT)
            continue;
        AssetTrack::Properties p;
        p.streamIndex = static_cast<int>(i);
        p.mediaType = classify(st);
        // Keeps the container's ID when it is positive and still free, else tries the index plus
        // one and counts up. Streams with IDs 2 and 0 become tracks 2 and 3: the second would be
        // 2, which is taken.
        p.trackID = st->id > 0 && !usedIDs.count(st->id) ? st->id : static_cast<std::int32_t>(i) + 1;
        while (usedIDs.count(p.trackID))
            ++p.trackID;
        usedIDs.insert(p.trackID);
        const AVCodecParameters* cp = st->codecpar;
        if (p.mediaType == MediaType::video || p.mediaType == MediaType::timecode) {
            // Has to be settled before minFrameDurationOf() is called below, which falls back on
            // this rate.
            const AVRational r = validRate(st->avg_frame_rate) ? st->avg_frame_rate : st->r_frame_rate;
            if (validRate(r))
                p.nominalFrameRate = static_cast<float>(av_q2d(r));
        }
        if (p.mediaType == MediaType::video)
            p.naturalSize = Size {static_cast<double>(cp->width), static_cast<double>(cp->height)};
        // Only a time base of the form 1/n can be given as a whole number of units a second.
        if (st->time_base.num == 1)
            p.naturalTimeScale = st->time_base.den;
        p.minFrameDuration = minFrameDurationOf(st, p.nominalFrameRate);
        p.sampleCount = st->nb_frames > 0 ? st->nb_frames : avformat_index_get_entries_count(st);

        const std::int64_t zero = zeroOffset(fc, st);
        // Moves the stream's start onto the asset's timeline; what begins before its zero is
        // reported as starting at 0.
        std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time - zero : 0;
        if (start < 0)
            start = 0;
        // The stream's own duration comes first, then what the container's leaves after the start:
        // 10 s in a time base of 1/1000 with a start of 500 gives 10000 - 500 = 9500. With neither
        // known, the duration is invalid.
        std::int64_t duration = AV_NOPTS_VALUE;
        if (st->duration != AV_NOPTS_VALUE && st->duration >= 0)
            duration = st->duration;
        else if (fc->duration != AV_NOPTS_VALUE && fc->duration > 0)
            duration = std::max<std::int64_t>(
                0, av_rescale_q(fc->duration, av_make_q(1, AV_TIME_BASE), st->time_base) - start);
        p.timeRange = MediaTimeRange {toMediaTime(start, st->time_base),
                                      duration == AV_NOPTS_VALUE ? MediaTime::invalid
                                                                 : toMediaTime(duration, st->time_base)};

        // Points into `movie->tracks`, which must not change while it is in use. It stays null for
        // other formats and for streams without a matching box.
        const MovieTrackBoxes* boxes = nullptr;
        if (movie && st->id > 0) {
            auto it = movie->tracks.find(static_cast<std::uint32_t>(st->id));
            if (it != movie->tracks.end())
                boxes = &it->second;
        }
        // Both time scales have to be positive and fit 32 signed bits, as every time below is
        // built on one of them. Otherwise the edit list is passed over for a single plain segment.
        if (boxes != nullptr && !boxes->edits.empty() && movie->movieTimescale > 0
            && movie->movieTimescale <= static_cast<std::uint32_t>(INT32_MAX) && boxes->mediaTimescale > 0
            && boxes->mediaTimescale <= static_cast<std::uint32_t>(INT32_MAX)) {
            const auto movieScale = static_cast<std::int32_t>(movie->movieTimescale);
            const auto mediaScale = static_cast<std::int32_t>(boxes->mediaTimescale);
            // The running place on the movie's timeline. With movie scale 600 and media scale
            // 24000, edits (300, -1) and (1200, 2002) give an empty segment from 0 to 0.5 s, then
            // one from 0.5 s to 2.5 s that shows the media from 2002/24000 for 48000 ticks.
            // `position` ends at 1500, `presented` at 1200, as empty edits do not count towards
            // it.
            std::int64_t position = 0;
            std::int64_t presented = 0;  // movie time the track's media fill
            for (const auto& e : boxes->edits) {
                AssetTrackSegment s;
                s.timeMapping.target = MediaTimeRange {MediaTime(position, movieScale),
                                                       MediaTime(e.segmentDuration, movieScale)};
                if (e.mediaTime < 0) {
                    s.isEmpty = true;
                    s.timeMapping.source = MediaTimeRange::invalid;
                } else {
                    s.timeMapping.source = MediaTimeRange {
                        MediaTime(e.mediaTime, mediaScale),
                        MediaTime(e.segmentDuration, movieScale).convertScale(mediaScale)};
                    if (e.segmentDuration > 0 && e.segmentDuration <= INT64_MAX - presented)
                        presented += e.segmentDuration;
                }
                p.segments.push_back(s);
                // The next segment would start beyond what 64 bits can hold, so the list ends with
                // the one just added.
                if (e.segmentDuration > INT64_MAX - position)
                    break;
                position += e.segmentDuration;
            }
            // The demuxer's duration of a video track is the sum of its
            // samples' decode steps. Pictures far apart and reordered (a
            // slideshow or a screen recording with B-frames) are shown past
            // it, for as long as the edit list presents the track: the track
            // lasts until its last picture ends, within the edit list.
            const MediaTime span(presented, movieScale);
            // The samples are read only when the edit list presents more than the demuxer's
            // duration, since that means a seek and reads from the file. With a duration of 8 s
            // and a span of 10 s, a last picture ending at 9.5 s makes it 9.5 s, and one ending at
            // 11 s makes it 10 s; the duration is never shortened here.
            if (p.mediaType == MediaType::video && presented > 0 && p.timeRange.duration.isNumeric()
                && span > p.timeRange.duration) {
                // The test with `zero` keeps the subtraction below from overflowing when `zero` is
                // negative.
                if (const auto end = presentedEndOf(fc, st); end && (zero >= 0 || *end <= INT64_MAX + zero)) {
                    const MediaTime shown = toMediaTime(*end - zero, st->time_base) - p.timeRange.start;
                    if (shown.isNumeric() && shown > p.timeRange.duration)
                        p.timeRange.duration = platform::min(shown, span);
                }
            }
        } else {
            // With no edit list to go by, the media is shown from start to end as it lies.
            AssetTrackSegment s;
            s.timeMapping.source = p.timeRange;
            s.timeMapping.target = p.timeRange;
            p.segments.push_back(s);
        }

        if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0))
            p.languageCode = std::string(lang->value);
        if (p.mediaType == MediaType::video) {
            if (boxes != nullptr && boxes->hasMatrix)
                p.preferredTransform = boxes->matrix;
            else
                p.preferredTransform = transformFromDisplayMatrix(st);
        }
        p.formatDescriptions.push_back(describe(st, p.mediaType));
        // The stream's index makes the name unique, so tags of two streams never share an entry in
        // `formatItems`.
        const std::string format = kStreamMetadataFormatPrefix + std::to_string(i);
        p.metadata = metadataItems(st->metadata, format, false);
        if (!p.metadata.empty()) {
            l->formats.push_back(format);
            l->formatItems[format] = p.metadata;
        }
        // Says that this FFmpeg has a decoder for the codec, not that the stream's data will
        // decode. One such video or audio track makes the asset playable; text and timecode do
        // not.
        p.isDecodable = avcodec_find_decoder(cp->codec_id) != nullptr;
        if ((p.mediaType == MediaType::video || p.mediaType == MediaType::audio) && p.isDecodable)
            l->playable = true;
        l->tracks.push_back(std::move(p));
    }
    return l;
}

// A file as it is on disk now: a file written again, replaced or touched is
// another file.
struct FileIdentity {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    // Programs can set a file's modification time back but not its change time, so this catches a
    // rewrite that restored the former.
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    // Compares every field, so a field added here takes part in deciding whether a file is the
    // same.
    bool operator==(const FileIdentity&) const = default;

    static std::optional<FileIdentity> of(const std::string& path)
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return std::nullopt;
        // A held file goes by the name it was opened with: read through it
        // or by that name, unchanged, it is read once.
        return FileIdentity {OpenedFile::openedPathOf(path).value_or(path),
                             st.st_dev,
                             st.st_ino,
                             st.st_size,
                             static_cast<std::int64_t>(st.st_mtim.tv_sec),
                             static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                             static_cast<std::int64_t>(st.st_ctim.tv_sec),
                             static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
    }
};

// The facts of the files read last. Opening a file for playback makes
// several assets of it (the probe, the video and audio set-up, the readers,
// the scrub index, the waveform); each would otherwise open it and read its
// header and index again, decoding a picture to do so. Loads of one file
// running at the same time wait for one read.
class FileFactsCache {
public:
    static FileFactsCache& shared()
    {
        // An ordinary static: the loads that use it run on threads that end
        // before `main` returns.
        static FileFactsCache cache;
        return cache;
    }

    std::shared_ptr<const FileFacts> facts(const std::string& path)
    {
        // Taken before the read: if the file changes meanwhile, the facts are filed under an
        // identity it no longer has, and the next call reads it again. A path that cannot be
        // examined is read without being cached.
        const auto identity = FileIdentity::of(path);
        if (!identity)
            return readCounted(path);
        // A held file cut shorter than it was when it was opened keeps what
        // was read of it before: its header and index may have gone with its
        // end (a movie's index is often last), while what is left is still
        // laid out as they say.
        if (const auto held = OpenedFile::heldAt(path); held && held->isShorterThanOpened())
            if (auto before = factsOfSameFile(*identity))
                return before->get();
        // The first caller puts the future in the list under the lock, then reads with the lock
        // released. Later callers for the same file wait on the future, while loads of other files
        // go ahead.
        std::promise<std::shared_ptr<const FileFacts>> promise;
        std::shared_future<std::shared_ptr<const FileFacts>> future;
        bool mine = false;
        {
            std::lock_guard lock(mutex_);
            auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.identity == *identity; });
            if (it != entries_.end()) {
                // Moves the entry to the front, which marks it as used last. splice() keeps `it`
                // valid, so it can still be read on the next line.
                entries_.splice(entries_.begin(), entries_, it);
                future = it->facts;
            } else {
                // A file of this path as it was before is not read again.
                entries_.remove_if([&](const Entry& e) { return e.identity.path == identity->path; });
                future = promise.get_future().share();
                entries_.push_front(Entry {*identity, future});
                mine = true;
                // Drops the entry unused for longest. Those waiting on it hold the future
                // themselves and still get their answer, even if its read has not finished.
                if (entries_.size() > kCapacity)
                    entries_.pop_back();
            }
        }
        // Waits outside the lock, which the reading thread needs for forget() when its read fails.
        // If that read threw, the same exception is thrown here.
        if (!mine)
            return future.get();
        std::shared_ptr<const FileFacts> facts;
        try {
            facts = readCounted(path);
        } catch (...) {
            // The entry leaves the list before the waiters are told, so a caller that comes after
            // them starts a fresh read instead of finding the failure.
            forget(*identity);
            promise.set_exception(std::current_exception());
            throw;
        }
        if (!facts)
            forget(*identity);  // FFmpeg may read it once it is whole
        promise.set_value(facts);
        return facts;
    }

    std::uint64_t reads() const { return reads_.load(); }

private:
    static constexpr std::size_t kCapacity = 8;

    struct Entry {
        FileIdentity identity;
        std::shared_future<std::shared_ptr<const FileFacts>> facts;
    };

    std::shared_ptr<const FileFacts> readCounted(const std::string& path)
    {
        // Counted before the attempt, so a file that FFmpeg cannot open counts as well.
        ++reads_;
        return readFileFacts(path);
    }

    std::optional<std::shared_future<std::shared_ptr<const FileFacts>>> factsOfSameFile(const FileIdentity& identity)
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
            // Size and times are left out on purpose: cutting the file short has changed them, and
            // the entry sought is the one made before that.
            return e.identity.path == identity.path && e.identity.device == identity.device
                && e.identity.inode == identity.inode;
        });
        if (it == entries_.end())
            return std::nullopt;
        return it->facts;
    }

    void forget(const FileIdentity& identity)
    {
        // Takes the lock itself, so it must not be called with `mutex_` held.
        std::lock_guard lock(mutex_);
        entries_.remove_if([&](const Entry& e) { return e.identity == identity; });
    }

    std::mutex mutex_;
    // The entry used last is at the front. An entry may stand for a read still under way.
    std::list<Entry> entries_;
    // Atomic because reads are counted outside the lock.
    std::atomic<std::uint64_t> reads_ {0};
};

} // namespace

std::uint64_t Asset::fileReadCount()
{
    // Counts for the whole process, not for one asset.
    return FileFactsCache::shared().reads();
}

std::shared_ptr<Asset> Asset::make(const Url& url)
{
    // The asset has to be owned by a shared pointer, because loaded() gives its tracks
    // weak_from_this(). No file is touched yet.
    return std::shared_ptr<Asset>(new Asset(url));
}

Asset::Asset(Url url)
    : url_(std::move(url))
{
}

Asset::~Asset() = default;

const Asset::Loaded& Asset::loaded() const
{
    // Threads that ask at the same time wait for one load, and its outcome, an error included,
    // stays for the asset's life: a file changed later needs a new Asset. If the load itself
    // throws, the flag remains unset and the next call tries again.
    std::call_once(once_, [this] {
        auto l = std::make_unique<Loaded>();
        const std::string path = url_.readingPath();
        if (!url_.isFileURL()) {
            l->error = mediaError(mediaErrorUnsupportedURL, "The operation could not be completed",
                                  "Only local files can be opened.");
        } else if (auto fileError = checkRegularFile(path)) {
            l->error = std::move(fileError);
        } else if (auto facts = FileFactsCache::shared().facts(path)) {
            l->readable = facts->readable;
            l->playable = facts->playable;
            l->duration = facts->duration;
            l->startMicroseconds = facts->startMicroseconds;
            l->demuxer = facts->demuxer;
            l->common = facts->common;
            l->formats = facts->formats;
            l->formatItems = facts->formatItems;
            // Tracks are made anew for each asset, since they point back to it; the properties are
            // copied from the shared facts.
            l->tracks.reserve(facts->tracks.size());
            for (const auto& properties : facts->tracks)
                l->tracks.push_back(std::make_shared<AssetTrack>(weak_from_this(), properties));
        }
        // A file FFmpeg cannot open is an asset that is neither readable
        // nor playable, not a failed load.
        loaded_ = std::move(l);
    });
    return *loaded_;
}

void Asset::load() const
{
    // The other accessors call this first and then use `loaded_` directly, which is set once this
    // has returned.
    if (const auto& e = loaded().error)
        throw *e;
}

std::optional<PlatformError> Asset::loadError() const
{
    // Hands the error back instead of throwing it. A file that FFmpeg could not open has none;
    // isReadable() tells that case.
    return loaded().error;
}

bool Asset::isReadable() const
{
    load();
    return loaded_->readable;
}

bool Asset::isPlayable() const
{
    load();
    return loaded_->playable;
}

MediaTime Asset::duration() const
{
    load();
    // Invalid when FFmpeg could not open the file or no duration was found.
    return loaded_->duration;
}

std::vector<std::shared_ptr<AssetTrack>> Asset::tracks() const
{
    load();
    // The list is a copy, but the track objects are the same ones on every call.
    return loaded_->tracks;
}

std::vector<std::shared_ptr<AssetTrack>> Asset::tracks(MediaType type) const
{
    load();
    std::vector<std::shared_ptr<AssetTrack>> result;
    for (const auto& t : loaded_->tracks)
        if (t->mediaType() == type)
            result.push_back(t);
    return result;
}

std::shared_ptr<AssetTrack> Asset::track(std::int32_t trackID) const
{
    load();
    // Compares the IDs given out by readFileFacts(), which are unique within the asset but may
    // differ from the file's own.
    for (const auto& t : loaded_->tracks)
        if (t->trackID() == trackID)
            return t;
    return nullptr;
}

std::vector<MetadataItem> Asset::commonMetadata() const
{
    load();
    return loaded_->common;
}

std::vector<std::string> Asset::availableMetadataFormats() const
{
    load();
    return loaded_->formats;
}

std::vector<MetadataItem> Asset::metadata(const std::string& format) const
{
    load();
    // The names to ask for are those from availableMetadataFormats(); an unknown one gives an
    // empty list, not an error.
    auto it = loaded_->formatItems.find(format);
    return it == loaded_->formatItems.end() ? std::vector<MetadataItem> {} : it->second;
}

std::int64_t Asset::containerStartMicroseconds() const
{
    load();
    return loaded_->startMicroseconds;
}

std::shared_ptr<const DemuxerFacts> Asset::demuxerFacts() const
{
    load();
    // Null for a file that FFmpeg could not open, which load() does not treat as an error, so
    // callers have to check.
    return loaded_->demuxer;
}

} // namespace platform::media
