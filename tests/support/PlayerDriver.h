// Runs the player program in the test process on a recording and hands its
// main dialog to the test once the recording plays.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace playerui {
class CKVZPlayerDlg;
}

namespace bptest {

// Starts the player with `arguments` (the command line after the program's
// name, "-file:..." among them) and, once the recording plays with its index
// complete, calls `drive` with the dialog on the GUI thread; the dialog is
// closed afterwards. Fails the test when the recording does not play within
// 30 s, the program's exit code is not 0 or a message box came up. Run it
// inside the test's own ScopedXdgHome: the settings the program writes at its
// end are the test's to read.
void DriveOpenRecording(const std::vector<std::string>& arguments,
                        const std::function<void(playerui::CKVZPlayerDlg&)>& drive);

}  // namespace bptest
