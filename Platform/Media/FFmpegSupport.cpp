/*
 * Joins FFmpeg to the media framework: opens files, converts times, names codecs, carries codec
 * parameters and opens and feeds decoders. A file is opened in two steps, the header and then the
 * stream analysis, so that a caller with stored facts can leave out the second. Codec parameters
 * travel as a plain configuration, which openDecoder() turns back into FFmpeg's form. Numbers for
 * colour and field order are checked against FFmpeg's lists in both directions before they serve
 * as enumerators.
 */
#include "Platform/Media/FFmpegSupport.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Foundation/OpenedFile.h"
#include "Platform/Foundation/StopScope.h"
#include "Platform/Media/MediaError.h"
#include "qvr-ffmpeg-core/src/input/HeldInput.h"

namespace platform::media::detail {

// Null when memory runs out; FFmpeg's result is wrapped without a check.
PacketPtr makePacket()
{
    return PacketPtr(av_packet_alloc());
}

FramePtr makeFrame()
{
    return FramePtr(av_frame_alloc());
}

// FFmpeg returns a negative value when it has no text for the code; the number is then given
// instead, as in "error -12345".
std::string errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0)
        return "error " + std::to_string(code);
    return buffer;
}

// No value means the file can be read. A held file is asked about first, since the path may by now
// lead to something else or nothing. The kind is tested before the permission, so a directory or a
// pipe is reported as an unrecognised format.
std::optional<PlatformError> checkRegularFile(const std::string& path)
{
    // A held file was opened for reading, regular, and is read through its
    // descriptor whatever its permissions have become since.
    if (OpenedFile::heldAt(path))
        return std::nullopt;
    struct stat st {};
    // stat() follows symbolic links, so a link to a regular file passes.
    if (::stat(path.c_str(), &st) != 0)
        return PlatformError::fromErrno(errno, path);
    if (!S_ISREG(st.st_mode))
        return mediaError(mediaErrorFileFormatNotRecognized, "The file is not a regular file.", path);
    if (::access(path.c_str(), R_OK) != 0)
        return PlatformError::fromErrno(errno, path);
    return std::nullopt;
}

namespace {

// A nonzero answer makes FFmpeg give up the blocking operation. The flag may be null, when the
// context was opened for the stop scope alone. Relaxed order is enough, because the flag merely
// ends the reading and no other data is published through it.
int interruptCallback(void* opaque)
{
    const auto* flag = static_cast<const std::atomic<bool>*>(opaque);
    if (flag != nullptr && flag->load(std::memory_order_relaxed))
        return 1;
    // FFmpeg asks on the thread doing the reading: one working for a caller
    // who gave the work up (a load left for another, the player quitting)
    // stops reading too.
    return StopScope::stopRequested() ? 1 : 0;
}

} // namespace

// The call gets the address of this function's own copy, so the caller's pointer is not cleared
// and must not be used again.
void closeInput(AVFormatContext* c)
{
    qvr_ffmpeg_core::input::closeInput(&c);
}

// Reads just the header. The result owns the context, which keeps the address of `interrupt`: that
// flag must outlive it. On failure the result is null and `error`, when given, holds FFmpeg's
// code.
FormatContextPtr openHeader(const std::string& path, const std::atomic<bool>* interrupt, int* error)
{
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        if (error)
            *error = AVERROR(ENOMEM);
        return nullptr;
    }
    // Set before opening, because opening already reads the file. Whether to ask at all is decided
    // once, here; without a flag or a stop that can come, FFmpeg gets no callback.
    if (interrupt != nullptr || StopScope::current().stop_possible()) {
        context->interrupt_callback.callback = interruptCallback;
        context->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(interrupt);
    }
    AVDictionary* options = nullptr;
    // Local files only: no network, no nested protocols (concat, subfile,
    // pipe) that a crafted file could point elsewhere with.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // A held file is read through its descriptor, under the name it was
    // opened with, so that what a playlist names is found beside that name.
    const auto held = OpenedFile::heldAt(path);
    // The explicit protocol keeps a colon in the name from being read as one: "a:b.mov" becomes
    // "file:a:b.mov".
    const std::string url = "file:" + (held ? held->path() : path);
    const int result
        = qvr_ffmpeg_core::input::openInput(&context, url.c_str(), held ? held->descriptor() : -1, &options);
    // Opening leaves the options it did not use in the dictionary, so it is freed on success and
    // on failure alike.
    av_dict_free(&options);
    if (result < 0) {
        if (error)
            *error = result;
        return nullptr; // the opening frees the context on failure
    }
    return FormatContextPtr(context);
}

// Reads packets, and decodes some where needed, to learn what the header leaves out. This is the
// costly step that DemuxerFacts::complete() can replace.
int analyseStreams(AVFormatContext* format)
{
    return avformat_find_stream_info(format, nullptr);
}

// When the analysis fails, the header's context is released on return and the caller gets null, as
// after a failed opening.
FormatContextPtr openInput(const std::string& path, const std::atomic<bool>* interrupt, int* error)
{
    FormatContextPtr format = openHeader(path, interrupt, error);
    if (!format)
        return nullptr;
    if (const int r = analyseStreams(format.get()); r < 0) {
        if (error)
            *error = r;
        return nullptr;
    }
    return format;
}

// Exact, without rounding: the numerator goes into the value and the denominator becomes the time
// scale. Timestamp 3 in units of 1001/30000 s gives 3003/30000.
MediaTime toMediaTime(std::int64_t timestamp, AVRational timeBase)
{
    if (timestamp == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0)
        return MediaTime::invalid;
    // The product is made in 128 bits and then compared with the 64-bit range, so an overflow
    // gives an invalid time and not a wrapped one.
    Int128 value = static_cast<Int128>(timestamp) * timeBase.num;
    if (value > INT64_MAX || value < INT64_MIN)
        return MediaTime::invalid;
    return MediaTime(static_cast<std::int64_t>(value), timeBase.den);
}

// The container's start in the stream's units, or 0 when it is unknown. A start of 1400000 in
// AV_TIME_BASE units (1.4 s) is 126000 in units of 1/90000 s. `stream` must not be null once the
// start is known.
std::int64_t zeroOffset(const AVFormatContext* format, const AVStream* stream)
{
    if (format == nullptr || format->start_time == AV_NOPTS_VALUE)
        return 0;
    return av_rescale_q(format->start_time, av_make_q(1, AV_TIME_BASE), stream->time_base);
}

std::optional<std::int64_t> toStreamTimestamp(const MediaTime& time, AVRational timeBase)
{
    if (!time.isNumeric() || timeBase.num <= 0 || timeBase.den <= 0)
        return std::nullopt;
    // time.value / time.timescale seconds in units of num/den, rounded down.
    const Int128 numerator = static_cast<Int128>(time.value) * timeBase.den;
    const Int128 denominator = static_cast<Int128>(time.timescale) * timeBase.num;
    // Division cuts towards zero, so a negative result with a remainder is lowered by one. For
    // -1/2 s in units of 1/25 s, -25 / 2 gives -12, and the correction -13, the tick at or before
    // the time.
    Int128 q = numerator / denominator;
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0)))
        --q;
    // Results stay within half the 64-bit range, so the sum of two of them, or of one and an
    // equally bounded offset, cannot overflow.
    if (q > INT64_MAX / 2 || q < INT64_MIN / 2)
        return std::nullopt;
    return static_cast<std::int64_t>(q);
}

namespace {

// The array of five holds four characters and the closing zero, so a code of another length does
// not compile; shorter names are padded with a space, as in "aac ".
constexpr FourCharCode fcc(const char (&t)[5])
{
    return FormatDescription::fourCC(std::string_view(t, 4));
}

// True when all four bytes are printable ASCII. Small numeric tags, such as the format numbers of
// WAVE files, have zero bytes and fail, which sends the caller to the mapping by codec.
bool printableTag(std::uint32_t tag)
{
    if (tag == 0)
        return false;
    for (int i = 0; i < 4; ++i) {
        const unsigned c = (tag >> (8 * i)) & 0xFF;
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// The code for a codec whose container stored no usable tag; 0 when there is none to give.
FourCharCode fourCCForCodec(const AVCodecParameters* p)
{
    switch (p->codec_id) {
    case AV_CODEC_ID_H264: return fcc("avc1");
    case AV_CODEC_ID_HEVC: return fcc("hvc1");
    case AV_CODEC_ID_MPEG4: return fcc("mp4v");
    case AV_CODEC_ID_MJPEG: return fcc("jpeg");
    case AV_CODEC_ID_AV1: return fcc("av01");
    case AV_CODEC_ID_VP8: return fcc("vp08");
    case AV_CODEC_ID_VP9: return fcc("vp09");
    case AV_CODEC_ID_MPEG1VIDEO: return fcc("mp1v");
    case AV_CODEC_ID_MPEG2VIDEO: return fcc("mp2v");
    case AV_CODEC_ID_PRORES:
        // Without a stored tag the profile names the flavour.
        switch (p->profile) {
        case FF_PROFILE_PRORES_PROXY: return fcc("apco");
        case FF_PROFILE_PRORES_LT: return fcc("apcs");
        case FF_PROFILE_PRORES_HQ: return fcc("apch");
        case FF_PROFILE_PRORES_4444: return fcc("ap4h");
        case FF_PROFILE_PRORES_XQ: return fcc("ap4x");
        default: return fcc("apcn");
        }
    case AV_CODEC_ID_DNXHD: return fcc("AVdn");
    case AV_CODEC_ID_THEORA: return fcc("theo");
    case AV_CODEC_ID_FFV1: return fcc("FFV1");
    case AV_CODEC_ID_AAC: return fcc("aac ");
    case AV_CODEC_ID_MP3: return fcc(".mp3");
    case AV_CODEC_ID_MP2: return fcc(".mp2");
    case AV_CODEC_ID_MP1: return fcc(".mp1");
    case AV_CODEC_ID_ALAC: return fcc("alac");
    case AV_CODEC_ID_AC3: return fcc("ac-3");
    case AV_CODEC_ID_EAC3: return fcc("ec-3");
    case AV_CODEC_ID_FLAC: return fcc("flac");
    case AV_CODEC_ID_OPUS: return fcc("opus");
    case AV_CODEC_ID_VORBIS: return fcc("vorb");
    case AV_CODEC_ID_PCM_ALAW: return fcc("alaw");
    case AV_CODEC_ID_PCM_MULAW: return fcc("ulaw");
    default: break;
    }
    // Every other integer or float PCM is linear PCM.
    const AVCodecDescriptor* d = avcodec_descriptor_get(p->codec_id);
    // The name's prefix covers the many sample formats without listing them; A-law and µ-law have
    // returned from the switch before this.
    if (d != nullptr && d->type == AVMEDIA_TYPE_AUDIO && std::strncmp(d->name, "pcm_", 4) == 0)
        return fcc("lpcm");
    if (p->codec_id == AV_CODEC_ID_BIN_DATA || p->codec_id == AV_CODEC_ID_NONE)
        return 0;
    return 0;
}

} // namespace

// Chooses in order: 'lpcm' for linear PCM, the stored tag for anything but audio, the code mapped
// from the codec for audio, and the stored audio tag when the mapping knows no code. A stream
// without a printable tag is mapped by codec.
FourCharCode fourCCForStream(const AVCodecParameters* p)
{
    // Linear PCM is 'lpcm' whatever the container calls it ('sowt', 'twos',
    // 'in24', 'fl32', WAVE format 1...), as the platform reports it.
    if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
        const AVCodecDescriptor* d = avcodec_descriptor_get(p->codec_id);
        // A-law and µ-law also carry the "pcm_" prefix but are companded, so they are kept out
        // here and get their own codes below.
        if (d != nullptr && std::strncmp(d->name, "pcm_", 4) == 0 && p->codec_id != AV_CODEC_ID_PCM_ALAW
            && p->codec_id != AV_CODEC_ID_PCM_MULAW)
            return fcc("lpcm");
    }
    if (printableTag(p->codec_tag) && p->codec_type != AVMEDIA_TYPE_AUDIO) {
        // FFmpeg keeps the first character in the least significant byte.
        const std::uint32_t t = p->codec_tag;
        // Reverses the bytes, as the platform's codes keep the first character in the most
        // significant one. For 'avc1' the tag 0x31637661 becomes 0x61766331.
        return ((t & 0xFF) << 24) | (((t >> 8) & 0xFF) << 16) | (((t >> 16) & 0xFF) << 8) | ((t >> 24) & 0xFF);
    }
    if (p->codec_type == AVMEDIA_TYPE_AUDIO && printableTag(p->codec_tag)) {
        // MP4 audio tags ('mp4a') name the wrapper, not the codec: map by codec.
        if (const FourCharCode mapped = fourCCForCodec(p))
            return mapped;
        // Reached when fourCCForCodec() returned 0: the tag is then the best name left, reversed
        // as above.
        const std::uint32_t t = p->codec_tag;
        return ((t & 0xFF) << 24) | (((t >> 8) & 0xFF) << 16) | (((t >> 16) & 0xFF) << 8) | ((t >> 24) & 0xFF);
    }
    return fourCCForCodec(p);
}

namespace {

// Copies the bytes of the field instead of converting it: memory may hold a number outside the
// enumeration's range, and reading that as the enumeration is undefined in C++. The assertion
// keeps the copy from running past either object.
template <class Enumeration>
int numberIn(const Enumeration& field)
{
    static_assert(sizeof(Enumeration) == sizeof(int));
    int number;
    std::memcpy(&number, &field, sizeof number);
    return number;
}

} // namespace

// These take references so that the field is not read as an enumeration on the way in; a parameter
// by value would do just that.
int storedNumber(const AVColorPrimaries& field) { return numberIn(field); }
int storedNumber(const AVColorTransferCharacteristic& field) { return numberIn(field); }
int storedNumber(const AVColorSpace& field) { return numberIn(field); }
int storedNumber(const AVColorRange& field) { return numberIn(field); }
int storedNumber(const AVChromaLocation& field) { return numberIn(field); }
int storedNumber(const AVFieldOrder& field) { return numberIn(field); }

namespace {

// The enumerator numbered `number` when FFmpeg lists it (its name table has a
// name for it), else `unspecified`. Numbers below the enumeration's count lie
// within its range, so the cast is defined.
template <class Enumeration>
Enumeration listedNumber(int number, int count, const char* (*name)(Enumeration), Enumeration unspecified)
{
    // The order of the tests matters: the range is checked first, so the cast is made only for a
    // number within it. Primaries number 13 is in range but falls in a gap without a name, so it
    // becomes unspecified.
    if (number < 0 || number >= count || name(static_cast<Enumeration>(number)) == nullptr)
        return unspecified;
    return static_cast<Enumeration>(number);
}

} // namespace

// Like the lookups after it, takes a plain int, so that it serves both the fields read by
// storedNumber() and the numbers kept in a configuration.
AVColorPrimaries knownColorPrimaries(int number)
{
    return listedNumber(number, AVCOL_PRI_NB, av_color_primaries_name, AVCOL_PRI_UNSPECIFIED);
}

AVColorTransferCharacteristic knownColorTransfer(int number)
{
    return listedNumber(number, AVCOL_TRC_NB, av_color_transfer_name, AVCOL_TRC_UNSPECIFIED);
}

AVColorSpace knownColorSpace(int number)
{
    return listedNumber(number, AVCOL_SPC_NB, av_color_space_name, AVCOL_SPC_UNSPECIFIED);
}

AVColorRange knownColorRange(int number)
{
    return listedNumber(number, AVCOL_RANGE_NB, av_color_range_name, AVCOL_RANGE_UNSPECIFIED);
}

// The locations are numbered without gaps, so a range test is enough and no name is looked up.
AVChromaLocation knownChromaLocation(int number)
{
    return number > AVCHROMA_LOC_UNSPECIFIED && number < AVCHROMA_LOC_NB ? static_cast<AVChromaLocation>(number)
                                                                         : AVCHROMA_LOC_UNSPECIFIED;
}

// This enumeration has no count at its end, so its last enumerator is the upper bound; a new one
// added after it would be taken as unknown.
AVFieldOrder knownFieldOrder(int number)
{
    return number > AV_FIELD_UNKNOWN && number <= AV_FIELD_BT ? static_cast<AVFieldOrder>(number) : AV_FIELD_UNKNOWN;
}

// Copies everything by value, the extra data included, so the result does not depend on `p`
// afterwards. applyCodecConfiguration() is the way back; the media type is not stored, as it
// follows from the codec.
FormatDescription::CodecConfiguration codecConfiguration(const AVCodecParameters* p)
{
    FormatDescription::CodecConfiguration c;
    c.codecID = static_cast<int>(p->codec_id);
    c.codecTag = p->codec_tag;
    if (p->extradata != nullptr && p->extradata_size > 0)
        c.extraData.assign(p->extradata, p->extradata + p->extradata_size);
    c.format = p->format;
    c.width = p->width;
    c.height = p->height;
    c.sampleAspectNumerator = p->sample_aspect_ratio.num;
    c.sampleAspectDenominator = p->sample_aspect_ratio.den;
    c.sampleRate = p->sample_rate;
    c.channelCount = p->ch_layout.nb_channels;
    // The mask is valid in native channel order alone; in other orders the union holds something
    // else. 0 then says that just the number of channels is known.
    c.channelMask = p->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? p->ch_layout.u.mask : 0;
    c.bitsPerCodedSample = p->bits_per_coded_sample;
    c.bitsPerRawSample = p->bits_per_raw_sample;
    c.blockAlign = p->block_align;
    c.frameSize = p->frame_size;
    c.initialPadding = p->initial_padding;
    c.profile = p->profile;
    c.level = p->level;
    c.bitRate = p->bit_rate;
    // Numbers FFmpeg does not list are turned into "unspecified" here, so they do not reach the
    // configuration.
    c.colorRange = knownColorRange(storedNumber(p->color_range));
    c.colorPrimaries = knownColorPrimaries(storedNumber(p->color_primaries));
    c.colorTransfer = knownColorTransfer(storedNumber(p->color_trc));
    c.colorSpace = knownColorSpace(storedNumber(p->color_space));
    c.chromaLocation = knownChromaLocation(storedNumber(p->chroma_location));
    c.fieldOrder = knownFieldOrder(storedNumber(p->field_order));
    return c;
}

// Overwrites parameters that must already be initialised, since their old extra data and channel
// layout are released first. After a failure they are partly filled but can still be freed in the
// usual way. Returns 0 or a negative FFmpeg error.
int applyCodecConfiguration(const FormatDescription::CodecConfiguration& c, AVCodecParameters* p)
{
    p->codec_type = avcodec_get_type(static_cast<AVCodecID>(c.codecID));
    p->codec_id = static_cast<AVCodecID>(c.codecID);
    p->codec_tag = c.codecTag;
    // Pointer and size are cleared together, so an early return below leaves no size without data
    // behind it.
    av_freep(&p->extradata);
    p->extradata_size = 0;
    if (!c.extraData.empty()) {
        // The size with its padding must still fit an int, the type FFmpeg keeps it in.
        if (c.extraData.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
            return AVERROR(EINVAL);
        // FFmpeg's parsers may read a little beyond the end, so the padding is allocated and
        // zeroed; it is not counted in the size.
        p->extradata = static_cast<std::uint8_t*>(av_mallocz(c.extraData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (p->extradata == nullptr)
            return AVERROR(ENOMEM);
        std::memcpy(p->extradata, c.extraData.data(), c.extraData.size());
        p->extradata_size = static_cast<int>(c.extraData.size());
    }
    p->format = c.format;
    p->width = c.width;
    p->height = c.height;
    p->sample_aspect_ratio = av_make_q(c.sampleAspectNumerator, c.sampleAspectDenominator);
    p->sample_rate = c.sampleRate;
    av_channel_layout_uninit(&p->ch_layout);
    if (c.channelMask != 0) {
        const int r = av_channel_layout_from_mask(&p->ch_layout, c.channelMask);
        // The channel count wins over a mask that disagrees with it: mask 0x3 names two channels,
        // so with a count of 6 the default layout for six is taken.
        if (r < 0 || p->ch_layout.nb_channels != c.channelCount)
            av_channel_layout_default(&p->ch_layout, c.channelCount);
    } else if (c.channelCount > 0) {
        // Without a mask the count is passed on with no claim about which speaker each channel
        // belongs to. A count of 0 keeps the empty layout.
        p->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        p->ch_layout.nb_channels = c.channelCount;
    }
    p->bits_per_coded_sample = c.bitsPerCodedSample;
    p->bits_per_raw_sample = c.bitsPerRawSample;
    p->block_align = c.blockAlign;
    p->frame_size = c.frameSize;
    p->initial_padding = c.initialPadding;
    p->profile = c.profile;
    p->level = c.level;
    p->bit_rate = c.bitRate;
    // The configuration holds plain ints that need not have come from codecConfiguration(), so
    // they are checked again before becoming enumerators.
    p->color_range = knownColorRange(c.colorRange);
    p->color_primaries = knownColorPrimaries(c.colorPrimaries);
    p->color_trc = knownColorTransfer(c.colorTransfer);
    p->color_space = knownColorSpace(c.colorSpace);
    p->chroma_location = knownChromaLocation(c.chromaLocation);
    p->field_order = knownFieldOrder(c.fieldOrder);
    return 0;
}

// Describes the colour in the platform's names. A value that is unspecified or has no name here
// adds no key, so a missing key means unknown, not a default.
FormatDescription::Extensions colorExtensions(const AVCodecParameters* p)
{
    FormatDescription::Extensions e;
    switch (knownColorPrimaries(storedNumber(p->color_primaries))) {
    case AVCOL_PRI_BT709: e.emplace("CVColorPrimaries", "ITU_R_709_2"); break;
    case AVCOL_PRI_BT2020: e.emplace("CVColorPrimaries", "ITU_R_2020"); break;
    case AVCOL_PRI_SMPTE432: e.emplace("CVColorPrimaries", "P3_D65"); break;
    case AVCOL_PRI_SMPTE431: e.emplace("CVColorPrimaries", "DCI_P3"); break;
    // Both standards use the same primaries, so one name serves for the two.
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M: e.emplace("CVColorPrimaries", "SMPTE_C"); break;
    case AVCOL_PRI_BT470BG: e.emplace("CVColorPrimaries", "EBU_3213"); break;
    default: break;
    }
    switch (knownColorTransfer(storedNumber(p->color_trc))) {
    // These two have the same transfer curve; the 10 and 12 bit forms of BT.2020 below likewise
    // share one name.
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M: e.emplace("CVTransferFunction", "ITU_R_709_2"); break;
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12: e.emplace("CVTransferFunction", "ITU_R_2020"); break;
    case AVCOL_TRC_SMPTE240M: e.emplace("CVTransferFunction", "SMPTE_240M_1995"); break;
    case AVCOL_TRC_SMPTE2084: e.emplace("CVTransferFunction", "SMPTE_ST_2084_PQ"); break;
    case AVCOL_TRC_ARIB_STD_B67: e.emplace("CVTransferFunction", "ITU_R_2100_HLG"); break;
    case AVCOL_TRC_IEC61966_2_1: e.emplace("CVTransferFunction", "IEC_sRGB"); break;
    case AVCOL_TRC_LINEAR: e.emplace("CVTransferFunction", "Linear"); break;
    case AVCOL_TRC_SMPTE428: e.emplace("CVTransferFunction", "SMPTE_ST_428_1"); break;
    default: break;
    }
    switch (knownColorSpace(storedNumber(p->color_space))) {
    case AVCOL_SPC_BT709: e.emplace("CVYCbCrMatrix", "ITU_R_709_2"); break;
    // Both carry the same matrix coefficients, under the numbers of the 625 and 525 line systems.
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: e.emplace("CVYCbCrMatrix", "SMPTE_170M_2004"); break;
    case AVCOL_SPC_SMPTE240M: e.emplace("CVYCbCrMatrix", "SMPTE_240M_1995"); break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: e.emplace("CVYCbCrMatrix", "ITU_R_2020"); break;
    default: break;
    }
    const auto format = static_cast<AVPixelFormat>(p->format);
    // These pixel formats mean full range by themselves, so they count as such even when the range
    // field says nothing or says otherwise. Without either hint no range key is added.
    const bool jpegFormat = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P
        || format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
    const AVColorRange range = knownColorRange(storedNumber(p->color_range));
    if (range == AVCOL_RANGE_JPEG || jpegFormat)
        e.emplace("CVFullRangeVideo", true);
    else if (range == AVCOL_RANGE_MPEG)
        e.emplace("CVFullRangeVideo", false);
    return e;
}

// Copies the texts into strings of its own, so the arguments may be temporaries. An empty reason
// adds no entry.
PlatformError mediaError(std::int64_t code, std::string_view description, std::string_view reason)
{
    UserInfo info;
    info.emplace(std::string(NSLocalizedDescriptionKey), std::string(description));
    if (!reason.empty())
        info.emplace(std::string(NSLocalizedFailureReasonErrorKey), std::string(reason));
    return PlatformError(std::string(MediaErrorDomain), code, std::move(info));
}

// Sends one packet, taking pictures out whenever the decoder is full. Returns the result of the
// last send, or the negative value with which `takeOutput` stopped it. The packet stays the
// caller's; a null one starts the draining.
int sendPacket(AVCodecContext* decoder, const AVPacket* packet, const std::function<int()>& takeOutput,
               const std::atomic<bool>* cancelled)
{
    constexpr auto busyWait = std::chrono::microseconds(500);
    constexpr int maxBusyWaits = 10000;
    int r = avcodec_send_packet(decoder, packet);
    // Bounds the wait for a decoder that stays full: 10000 rounds of 500 µs are at least 5 seconds
    // of sleep, after which EAGAIN is returned.
    for (int waits = 0; r == AVERROR(EAGAIN) && waits < maxBusyWaits; ++waits) {
        // The caller gets EAGAIN, which tells that the packet was not taken.
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed))
            return r;
        if (const int taken = takeOutput(); taken < 0)
            return taken;
        // Taking the output normally makes room, so the packet is tried again at once; the sleep
        // is for a decoder that is still full.
        r = avcodec_send_packet(decoder, packet);
        if (r != AVERROR(EAGAIN))
            break;
        std::this_thread::sleep_for(busyWait);
        r = avcodec_send_packet(decoder, packet);
    }
    return r;
}

// Builds an opened decoder from a stored configuration, with no demuxer needed. On failure the
// result is empty and `error`, when given, gets the code; on success `error` is left as it was.
CodecContextPtr openDecoder(const FormatDescription::CodecConfiguration& configuration, AVRational timeBase,
                            bool frameThreads, int* error, int threads)
{
    auto fail = [&](int code) {
        if (error)
            *error = code;
        return CodecContextPtr();
    };
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(configuration.codecID));
    if (codec == nullptr)
        return fail(AVERROR_DECODER_NOT_FOUND);
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return fail(AVERROR(ENOMEM));
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    if (parameters == nullptr)
        return fail(AVERROR(ENOMEM));
    int r = applyCodecConfiguration(configuration, parameters);
    if (r >= 0)
        r = avcodec_parameters_to_context(context.get(), parameters);
    // The context has copied what it needs, so the temporary parameters are freed before the
    // result is looked at, on both outcomes.
    avcodec_parameters_free(&parameters);
    if (r < 0)
        return fail(r);
    context->pkt_timebase = timeBase;
    // Threads have to be configured before the codec is opened, as opening starts them. A count of
    // 0 lets FFmpeg choose, and negative counts are treated the same.
    context->thread_count = threads > 0 ? threads : 0;
    context->thread_type = frameThreads ? (FF_THREAD_FRAME | FF_THREAD_SLICE) : FF_THREAD_SLICE;
    r = avcodec_open2(context.get(), codec, nullptr);
    if (r < 0)
        return fail(r);
    return context;
}

} // namespace platform::media::detail
