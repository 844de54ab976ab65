// FFmpeg is not built with ThreadSanitizer: the synchronisation inside the
// decoder's frame threads and buffer pools is invisible to it, so a report
// with an FFmpeg library on a stack is one of those. Races in the filters'
// own state are still reported.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "race:libavcodec.so\n"
           "race:libavutil.so\n"
           "race:libswscale.so\n";
}
