// The source library brings the share client with it, and the share
// client's glib keeps per-thread data that the leak checker can only reach
// through the thread-local storage of a library loaded at run time; walking
// that storage at exit crashes the checker. Thread-local storage is not
// taken as a root here, and the blocks that outside libraries keep in their
// thread-local storage (glib's, and the transport library FFmpeg loads) are
// not counted as leaks.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:libsrt-gnutls.so\n"; }
