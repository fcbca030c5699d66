// ThreadSanitizer cannot see how FFmpeg's decoding threads hand pictures
// over (libavcodec is not instrumented and synchronises through its own
// atomics), so every frame-threaded decode would report races inside FFmpeg's
// buffers. Those reports are suppressed for FFmpeg's libraries only; races in
// our own code still fail the tests. Linked into every test program of a
// ThreadSanitizer build.
// Qt is not instrumented either, and its mutexes are bare futexes: two
// threads posting to the main thread grow Qt's posted-event list one after
// the other under Qt's own lock, which the sanitizer reports as a race in
// the list's reallocation. Qt's own frames above the reallocation are not in
// the sanitizer's stacks (only instrumented code records its frames), so the
// report cannot be told by QCoreApplication::postEvent: it is told by the
// main executor's one function that posts into Qt, which does nothing else.
// A race in any other growth of a QList, QString or QByteArray, ours or
// Qt's, is still reported.
#if defined(__SANITIZE_THREAD__)
#define QVR_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QVR_TSAN 1
#endif
#endif

#ifdef QVR_TSAN
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libavcodec.so\n"
           "race:libavutil.so\n"
           "race:libswscale.so\n"
           "race:libswresample.so\n"
           "race:libavformat.so\n"
           "race:postDrainToQtEventList\n";
}
#endif
