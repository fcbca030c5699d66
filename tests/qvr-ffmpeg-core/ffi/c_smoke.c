/* The C interface used from plain C: create, prepare, media information,
 * frame at a time, precise seek, audio, destroy. */
#include "qvr_ffmpeg_core.h"

#include <stdio.h>

/* On failure this returns 1 from the enclosing function, so it fits only in functions that return
   int. The error text may be null, hence the fallback string. The do/while (0) makes the macro a
   single statement that takes a semicolon. */
#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            const char* e = qvr_get_last_error();                              \
            fprintf(stderr, "%s:%d: %s failed (%s)\n", __FILE__, __LINE__,     \
                    #cond, e ? e : "no error text");                           \
            return 1;                                                          \
        }                                                                      \
    } while (0)

int main(int argc, char** argv)
{
    QvrDecoder* d;
    QvrMediaInfo* info = NULL;
    QvrMediaInfoDetails details;
    QvrVideoTrack video;
    QvrFrame* frame = NULL;
    QvrFrameData data;
    QvrAudioFrame* audio = NULL;
    QvrAudioFrameData ad;
    int blocks = 0;

    CHECK(argc == 2);
    qvr_init();
    d = qvr_decoder_create(argv[1], NULL);
    CHECK(d != NULL);
    CHECK(qvr_decoder_prepare(d) == QvrResult_Success);

    CHECK(qvr_decoder_get_media_info(d, &info) == QvrResult_Success);
    qvr_media_info_get_details(info, &details);
    CHECK(details.video_track_count == 1 && details.audio_track_count == 1);
    CHECK(details.duration > 1.9 && details.duration < 2.1);
    CHECK(qvr_media_info_get_video_track(info, 0, &video) == QvrResult_Success);
    CHECK(video.width == 320 && video.height == 240);
    qvr_media_info_release(info);

    /* The tolerance of 20000 around 1000000 gives the window checked below, 980000 exclusive to
       1020000 inclusive. */
    CHECK(qvr_decoder_get_frame_at(d, 1000000, 20000, &frame) == QvrResult_Success);
    CHECK(frame != NULL);
    qvr_frame_get_data(frame, &data);
    CHECK(data.pts_us > 980000 && data.pts_us <= 1020000 && data.pixel_format == 0);
    /* The cast comes first so that the product is computed in size_t. Equality means the rows,
       padding included, fill the buffer exactly. */
    CHECK(data.data_size == (size_t)data.stride * data.height);
    qvr_frame_release(frame);

    CHECK(qvr_decoder_seek_precise(d, 520000, &frame) == QvrResult_Success);
    CHECK(frame != NULL);
    qvr_frame_get_data(frame, &data);
    /* The window is closed at the target: a picture stamped 520001 fails, as does one 40000 or
       more before it. */
    CHECK(data.pts_us > 480000 && data.pts_us <= 520000);
    qvr_frame_release(frame);

    CHECK(qvr_decoder_prime_audio_after_seek(d) > 0);
    CHECK(qvr_decoder_start(d) == QvrResult_Success);
    /* The end of the audio is a successful call that leaves audio NULL. An error fails the CHECK
       instead, so it cannot pass for the end. */
    for (;;) {
        CHECK(qvr_decoder_get_next_audio_frame(d, &audio) == QvrResult_Success);
        if (audio == NULL)
            break;
        qvr_audio_frame_get_data(audio, &ad);
        CHECK(ad.channels == 2 && ad.sample_rate == 48000);
        qvr_audio_frame_release(audio);
        ++blocks;
    }
    CHECK(blocks > 0);
    qvr_decoder_destroy(d);
    printf("ok: %d audio blocks\n", blocks);
    return 0;
}
