/*
 * qvr_ffmpeg_core: the native decoding core's C interface.
 *
 * Times are signed 64-bit microseconds; texts are NUL-terminated UTF-8,
 * except that a path is the file name's own bytes (a Linux file name need not
 * be UTF-8), and so is a path quoted in the last error.
 * Frames, audio frames and media-info objects belong to the caller until
 * released and stay valid after their decoder is destroyed.
 */
#ifndef QVR_FFMPEG_CORE_H
#define QVR_FFMPEG_CORE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QvrDecoder QvrDecoder;
typedef struct QvrFrame QvrFrame;
typedef struct QvrAudioFrame QvrAudioFrame;
typedef struct QvrMediaInfo QvrMediaInfo;

/* 32-bit result code of every status function. C++ callers name the codes
 * QvrResult::Success ...; C callers QvrResult_Success ... (same values). */
#ifdef __cplusplus
enum class QvrResult : uint32_t {
    Success = 0,
    FileNotFound = 1,
    InvalidFormat = 2,
    CodecNotSupported = 3,
    DecodeFailed = 4,
    SeekFailed = 5,
    Memory = 6,
    InvalidHandle = 7,
    NotPrepared = 8,
    Unknown = 99
};
#else
typedef uint32_t QvrResult;
enum {
    QvrResult_Success = 0,
    QvrResult_FileNotFound = 1,
    QvrResult_InvalidFormat = 2,
    QvrResult_CodecNotSupported = 3,
    QvrResult_DecodeFailed = 4,
    QvrResult_SeekFailed = 5,
    QvrResult_Memory = 6,
    QvrResult_InvalidHandle = 7,
    QvrResult_NotPrepared = 8,
    QvrResult_Unknown = 99
};
#endif

typedef struct QvrCacheConfig {
    uint32_t l1_capacity;
    uint32_t l2_capacity;
    uint32_t l3_capacity;
    bool enable_prefetch;
} QvrCacheConfig;

typedef struct QvrDecoderConfig {
    bool prefer_hardware_decoding;
    QvrCacheConfig cache;
    uint32_t thread_count;
    uint8_t output_pixel_format;
} QvrDecoderConfig;

typedef struct QvrFrameData {
    const uint8_t* data;
    size_t data_size;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    int64_t pts_us;
    int64_t duration_us;
    bool is_keyframe;
    int64_t frame_number;
    uint8_t pixel_format;
    /* The shape of one stored pixel, width to height (16:15 for 4:3 PAL
       stored 720 wide); 0/0 or 1/1 for square pixels. */
    int32_t sample_aspect_num;
    int32_t sample_aspect_den;
} QvrFrameData;

typedef struct QvrAudioFrameData {
    const float* samples;
    uint32_t sample_count;
    uint32_t channels;
    uint32_t sample_rate;
    int64_t pts_us;
    int64_t duration_us;
    int64_t frame_number;
} QvrAudioFrameData;

typedef struct QvrMediaInfoDetails {
    double duration;
    const char* container_format;
    int32_t video_track_count;
    int32_t audio_track_count;
    /* Start timecodes as libavformat reports them ("09:59:50:00", ";" before
       the frames for drop frame); NULL where it found none. Valid as long as
       the media info. */
    const char* timecode_track_start;     /* first timecode ('tmcd') track */
    int32_t timecode_track_id;            /* that track's ID in the container */
    double timecode_track_rate;           /* its frames per second, 0 unknown */
    const char* video_stream_timecode;    /* tag of the first video stream */
    const char* container_timecode;       /* tag of the container */
} QvrMediaInfoDetails;

typedef struct QvrVideoTrack {
    int32_t index;
    const char* codec_name;
    const char* codec_long_name;
    int32_t width;
    int32_t height;
    double frame_rate;
    int64_t bit_rate;
    bool is_hardware_decodable;
    /* FFmpeg's names of the coded pixel format and colour description
       ("yuv420p10le", "bt2020nc", "bt2020", "smpte2084"); NULL when the stream
       leaves them unspecified. Valid as long as the media info. */
    const char* pixel_format_name;
    const char* color_space;
    const char* color_primaries;
    const char* color_transfer;
    int32_t color_range; /* 0 unknown, 1 limited, 2 full */
    int32_t bit_depth;   /* bits per component of the coded pictures, 0 unknown */
    int32_t field_order; /* 0 unknown, 1 progressive, 2 top field first, 3 bottom field first */
    /* The shape of one stored pixel, width to height; 0/0 when the file does
       not say. */
    int32_t sample_aspect_num;
    int32_t sample_aspect_den;
    /* How the pictures are timed: libavformat's r_frame_rate (0 when it has
       none), and the shortest step between two pictures' times found when
       the file was read through, in time_base_num/time_base_den seconds
       (0 unknown). */
    double real_frame_rate;
    int64_t smallest_picture_step;
    int32_t time_base_num;
    int32_t time_base_den;
} QvrVideoTrack;

typedef struct QvrAudioTrack {
    int32_t index;
    const char* codec_name;
    const char* codec_long_name;
    int32_t sample_rate;
    int32_t channels;
    int64_t bit_rate;
    int32_t bit_depth;         /* bits per stored sample, 0 when the stream does not say */
    const char* sample_format; /* libavcodec's name ("s16", "fltp"); NULL unknown */
} QvrAudioTrack;

typedef struct QvrCacheStats {
    uint32_t l1_entries;
    uint32_t l2_entries;
    uint32_t l3_entries;
    uint64_t l1_hits;
    uint64_t l2_hits;
    uint64_t l3_hits;
    uint64_t misses;
    uint64_t memory_bytes;
} QvrCacheStats;

/* Library */
void qvr_init(void);
const char* qvr_get_ffmpeg_version(void);
const char* qvr_get_last_error(void);

/* Decoder object */
QvrDecoder* qvr_decoder_create(const char* path, const QvrDecoderConfig* config);
/* As qvr_decoder_create, for a file the caller holds open on `fd`: the decoder
   reads that file through a duplicate of `fd` that it keeps until it is
   destroyed, whatever becomes of `path` meanwhile (a rename, a deletion, a
   change of its permissions): the file is read by position through that
   duplicate, never by opening a path again.
   `path` is the name the file was opened with: messages name it, and what the
   file names beside itself (a playlist's segments) is looked for beside it. */
QvrDecoder* qvr_decoder_create_held(const char* path, int fd, const QvrDecoderConfig* config);
void qvr_decoder_destroy(QvrDecoder* decoder);
QvrResult qvr_decoder_prepare(QvrDecoder* decoder);
QvrResult qvr_decoder_start(QvrDecoder* decoder);
QvrResult qvr_decoder_stop(QvrDecoder* decoder);
/* Gives the decoder up for good, without the handle lock, so that it can be
 * called while another thread is inside a call on the same decoder: a
 * preparation under way ends at its next read of the file with result 2
 * (and every later one fails at once); every read, under way or later, ends
 * as at the end of the file. The decoder must still be destroyed. */
void qvr_decoder_interrupt(QvrDecoder* decoder);
/* While `on` is not 0, a read under way or later that has read 16 MiB
 * without finding a packet ends as at the end of the file (until a seek):
 * for a caller about to move the position, who need not wait for the
 * whole run of 512 MiB. Without the handle lock. */
void qvr_decoder_cut_long_reads(QvrDecoder* decoder, int32_t on);

/* Media information */
QvrResult qvr_decoder_get_media_info(QvrDecoder* decoder, QvrMediaInfo** out);
void qvr_media_info_get_details(QvrMediaInfo* info, QvrMediaInfoDetails* out);
QvrResult qvr_media_info_get_video_track(QvrMediaInfo* info, int32_t index, QvrVideoTrack* out);
QvrResult qvr_media_info_get_audio_track(QvrMediaInfo* info, int32_t index, QvrAudioTrack* out);
void qvr_media_info_release(QvrMediaInfo* info);

/* Pictures. Every read of the file (pictures, sound, seeks, the passes of
 * the preparation) takes a run of 512 MiB read without finding a packet
 * (a file allocated ahead of its data, zero-filled) for the end of the
 * file: the read ends as there, until a seek moves the position. */
QvrResult qvr_decoder_get_frame_at(QvrDecoder* decoder, int64_t time_us, int64_t tolerance_us, QvrFrame** out);
QvrResult qvr_decoder_get_next_frame(QvrDecoder* decoder, QvrFrame** out);
QvrResult qvr_decoder_seek_precise(QvrDecoder* decoder, int64_t time_us, QvrFrame** out);
void qvr_frame_get_data(QvrFrame* frame, QvrFrameData* out);

/* Playback. The sequential read's pictures are made no larger than
 * width x height (0 x 0: full size), scaled in the pass that converts them. */
QvrResult qvr_decoder_set_playback_size(QvrDecoder* decoder, uint32_t width, uint32_t height);
/* Catching up when pictures come late: the next picture of the sequential
 * read decoded but not converted (*found false at the end; *pts_us its time);
 * pictures nothing refers to left undecoded; the picture read moved on to the
 * first key frame at or after time_us, the sound's read left where it is
 * (*found false when there is none); the time of that key frame as the
 * file's index lists it, no read moved (*found false when it lists none).
 * Seeks and frame requests switch the leaving out of non-reference pictures
 * off. */
QvrResult qvr_decoder_skip_next_frame(QvrDecoder* decoder, int64_t* pts_us, bool* found);
QvrResult qvr_decoder_set_skip_non_reference(QvrDecoder* decoder, bool skip);
QvrResult qvr_decoder_skip_to_keyframe(QvrDecoder* decoder, int64_t time_us, int64_t* key_us, bool* found);
QvrResult qvr_decoder_keyframe_from(QvrDecoder* decoder, int64_t time_us, int64_t* key_us, bool* found);
/* The time of the picture qvr_decoder_get_frame_at would give for the same
 * arguments (*found false where it would give none), the decoder moved to it
 * in the same way; the picture is not converted. */
QvrResult qvr_decoder_picture_time_at(QvrDecoder* decoder, int64_t time_us, int64_t tolerance_us, int64_t* pts_us,
                                      bool* found);
/* Between frame steps walking back: a slice of the pictures just before the
 * kept ones, decoded so that the step past the first kept picture finds its
 * picture ready. A slice is one picture; the first after a step is that
 * step's share of what is left. *more is true while there is more to do;
 * false when the walk is not heading back, waits for room, or is done. */
QvrResult qvr_decoder_prefetch_behind(QvrDecoder* decoder, bool* more);
void qvr_frame_release(QvrFrame* frame);

/* Audio */
QvrResult qvr_decoder_get_next_audio_frame(QvrDecoder* decoder, QvrAudioFrame** out);
void qvr_audio_frame_get_data(QvrAudioFrame* frame, QvrAudioFrameData* out);
void qvr_audio_frame_release(QvrAudioFrame* frame);

/* Queries */
int64_t qvr_decoder_get_current_time(QvrDecoder* decoder);
bool qvr_decoder_has_audio(QvrDecoder* decoder);
uint32_t qvr_decoder_get_audio_sample_rate(QvrDecoder* decoder);
uint32_t qvr_decoder_get_audio_channels(QvrDecoder* decoder);
uint32_t qvr_decoder_prime_audio_after_seek(QvrDecoder* decoder);

/* Prefetch and cache */
QvrResult qvr_decoder_start_prefetch(QvrDecoder* decoder, int32_t direction, double velocity);
QvrResult qvr_decoder_stop_prefetch(QvrDecoder* decoder);
void qvr_decoder_get_cache_stats(QvrDecoder* decoder, QvrCacheStats* out);
QvrResult qvr_decoder_clear_cache(QvrDecoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* QVR_FFMPEG_CORE_H */
