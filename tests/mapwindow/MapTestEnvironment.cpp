// What the web engine needs inside this test program, which the other window
// tests do without.
#include <cstdlib>

// The web engine runs inside this test program. Its own objects are made and
// freed inside its library with mismatched sized deletes, and it keeps its
// browser context, and the software GL driver its allocations, until the
// process ends, with allocation stacks (that code keeps no frame pointers)
// too short to tell whose they are. Neither report is about the map window,
// so this program leaves the leak check and the delete-size check off; every
// other check stays on.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}

namespace {

// The test display runs window tests without OpenGL; the web view draws
// through it. Runs before the application object is made.
const bool kOpenGlBack = [] { return unsetenv("QT_XCB_GL_INTEGRATION") == 0; }();

}  // namespace
