// FFmpeg is not built with ThreadSanitizer: the synchronisation inside its
// frame threads and buffer pools (atomics) is invisible to it, so every
// report with an FFmpeg library on either stack is one of those. Races in
// the filters' own state (no FFmpeg frame involved) are still reported.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libavcodec.so\n"
           "race:libavutil.so\n"
           "race:libavfilter.so\n"
           "race:libswscale.so\n"
           "race:libswresample.so\n";
}
