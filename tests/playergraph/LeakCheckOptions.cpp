// Leak checking of the whole-graph tests. The source library brings the
// share client with it, whose glib keeps per-thread data the checker can
// only reach through the thread-local storage of a library loaded at run
// time (walking it at exit crashes the checker), so that storage is not a
// root here. Blocks that outside libraries keep for the life of the process
// are not counted: glib's per-thread data, libsrt's (through FFmpeg), SDL's
// audio driver list, and the loader's own records of libraries opened at
// run time.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libsrt-gnutls.so\nleak:libSDL2\nleak:_dl_map_object_deps\n";
}
