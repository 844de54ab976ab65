// The application object: start-up checks, the command line, the log and the
// settings, then the main dialog run as the program's main loop.
#pragma once

namespace playerui {

// Runs the player; the process's exit code (0 after a normal close).
int RunPlayer(int argc, char** argv);

}  // namespace playerui
