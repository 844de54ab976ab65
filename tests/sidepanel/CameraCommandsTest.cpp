// The rules shared by the side panel and the full-screen controls: the
// picture-in-picture choice and its mode, and what Mute does to the three
// audio switches.
#include <gtest/gtest.h>

#include "CameraCommands.h"

namespace {

using namespace playerui;

TEST(PipMode, ChoiceAndModeTranslateBothWays) {
    struct Case {
        PipChoice choice;
        int mode;
    } cases[] = {
        {{false, true, 3}, 0}, {{true, true, 0}, 1}, {{true, false, 0}, 2}, {{true, true, 1}, 3},
        {{true, false, 1}, 4}, {{true, true, 2}, 5}, {{true, false, 2}, 6}, {{true, true, 3}, 7},
        {{true, false, 3}, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PipModeFromChoice(c.choice, 99), c.mode) << c.mode;
        if (c.mode == 0)
            continue;
        const auto back = PipChoiceFromMode(c.mode, PipChoice{});
        ASSERT_TRUE(back.has_value()) << c.mode;
        EXPECT_EQ(*back, c.choice) << c.mode;
    }
}

TEST(PipMode, OffKeepsSizeAndCornerAndUnknownValuesChangeNothing) {
    const PipChoice current{true, true, 2};
    EXPECT_EQ(PipChoiceFromMode(0, current), (PipChoice{false, true, 2}));
    for (int mode : {-1, 9, 1000})
        EXPECT_FALSE(PipChoiceFromMode(mode, current).has_value()) << mode;
    // No corner chosen: the mode stays what it was.
    EXPECT_EQ(PipModeFromChoice({true, true, -1}, 6), 6);
    EXPECT_EQ(PipModeFromChoice({true, true, 4}, 3), 3);
}

TEST(MuteRules, KvzMuteSilencesAllAndRestoresWhatWasAudible) {
    MuteMemory memory;
    const AudioSwitches inCarOnly{false, false, true};
    UpdateMuteState(true, inCarOnly, memory);
    EXPECT_FALSE(memory.muted);

    const AudioSwitches silent = PressMute(true, inCarOnly, memory);
    EXPECT_EQ(silent, (AudioSwitches{false, false, false}));
    UpdateMuteState(true, silent, memory);
    EXPECT_TRUE(memory.muted);

    const AudioSwitches restored = PressMute(true, silent, memory);
    EXPECT_EQ(restored, inCarOnly);
    UpdateMuteState(true, restored, memory);
    EXPECT_FALSE(memory.muted);
    // Once something is audible again, the memory of the last Mute is gone.
    EXPECT_EQ(memory.saved, (AudioSwitches{false, false, false}));
}

TEST(MuteRules, OtherFamiliesToggleTheirSingleChannel) {
    MuteMemory memory;
    AudioSwitches s{true, true, true};
    s = PressMute(false, s, memory);
    EXPECT_EQ(s, (AudioSwitches{false, true, true}));
    UpdateMuteState(false, s, memory);
    EXPECT_TRUE(memory.muted);
    s = PressMute(false, s, memory);
    EXPECT_TRUE(s.microphone1);
    UpdateMuteState(false, s, memory);
    EXPECT_FALSE(memory.muted);
}

}  // namespace
