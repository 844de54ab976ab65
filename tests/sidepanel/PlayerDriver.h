// The program run in process on a generated recording, for the side panel's
// end-to-end tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace playerui {
class CKVZPlayerDlg;
}

namespace bptest {

// Runs the program with `options` on `recording` and, once it plays with its
// index complete, calls `drive` with the dialog; the dialog closes after.
// Fails the test when the recording never plays or a message box comes up.
void DriveRecording(const std::string& recording, const std::vector<std::string>& options,
                    const std::function<void(playerui::CKVZPlayerDlg&)>& drive);

}  // namespace bptest
