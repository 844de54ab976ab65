// The web engine runs inside this test program. Its own objects are made and
// freed inside its library with mismatched sized deletes, and it keeps its
// browser context until the process ends, with pieces whose allocation
// stacks (its code keeps no frame pointers) are too short to tell whose they
// are. Neither report is about the map window, so this program leaves the
// leak check and the delete-size check off; every other check stays on.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}
