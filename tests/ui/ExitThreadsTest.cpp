// A Qt thread stopped at exit must be let end before the process does: its
// last step gives back the thread record that the Qt core library would
// otherwise leak once its own exit-time clean-up has run.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace {

bptest::CommandResult RunProbe(const std::string& argument) {
    return bptest::Run(bptest::ShellQuote((bptest::BinDir() / "ui_exit_probe").string()) + " " + argument + " 2>&1");
}

TEST(ExitThreads, AThreadStillEndingAtExitFinishesItsLastStepBeforeTheProcessEnds) {
    // Without the wait the process ends in the middle of that step; this is
    // the probe's proof that it has the race at all. (The thread race
    // detector's own exit pauses a second for other threads, hiding it.)
#if !defined(__SANITIZE_THREAD__)
    const bptest::CommandResult bare = RunProbe("");
    EXPECT_EQ(std::string::npos, bare.output.find("ended")) << bare.output;
#endif

    // With it the step completes, and the sanitizer builds find no leak.
    const bptest::CommandResult awaited = RunProbe("await");
    EXPECT_EQ(0, awaited.exitCode) << awaited.output;
    EXPECT_NE(std::string::npos, awaited.output.find("ended")) << awaited.output;
}

}  // namespace
