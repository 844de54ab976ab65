// Where the files of a Matroska set lie on the set's clock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "matroska/MkvSetTimes.h"
#include "records/MatroskaTrack.h"

namespace {

constexpr std::uint32_t kFrameNs = 33'333'333;  // 30 frames a second

// A file whose video runs from `first` to `last` (the last frame's start), in
// seconds; a negative time is one the start-up parse did not find. `declared`:
// the length its Segment states, 0 when it states none.
MkvFileInfo File(double first, double last, double declared = 0.0) {
    MkvFileInfo info;
    info.m_dDeclaredDuration = declared;
    auto video = std::make_shared<MatroskaTrack>();
    video->m_ullTrackType = 1;
    video->m_uiDefaultDuration = kFrameNs;
    video->m_dFirstFrameTime = first;
    video->m_dLastFrameTime = last;
    info.m_mapTracks[1] = video;
    return info;
}

TEST(MkvSetTimes, AFileFollowsTheOneBeforeUnlessItsClockRunsOn) {
    struct Case {
        const char* label;
        std::vector<std::optional<MkvFileInfo>> files;
        std::vector<double> shifts;
    };
    const Case cases[] = {
        {"linked: the clock runs on, within a rounded frame", {File(0.025, 1.492), File(1.525, 2.992)}, {0, 0}},
        {"restarted at 0: follows the first file's last frame, on the millisecond tick",
         {File(0.025, 1.492), File(0.0, 1.467)},
         {0, 1.525}},
        {"listed out of recording order", {File(1.525, 2.992), File(0.025, 1.492)}, {0, 3.0}},
        {"a pause between the files keeps the gap", {File(0.0, 1.0), File(5.0, 6.0)}, {0, 0}},
        {"restarts add up", {File(0.0, 0.967), File(0.0, 0.967), File(0.0, 0.967)}, {0, 1.0, 2.0}},
        {"a file without a record keeps the shift before it", {File(0.0, 0.967), std::nullopt, File(0.0, 0.967)},
         {0, 0, 1.0}},
        {"a file whose last frame is unknown", {File(0.0, -1.0), File(0.0, 0.967)}, {0, 0}},
        {"a whole file states its length: the same", {File(0.025, 1.492, 1.5), File(0.0, 1.467, 1.5)}, {0, 1.525}},
        // The lost end is a stretch of the set's clock nothing can show;
        // closing it up would show every later picture early.
        {"a middle file lost its end: the next follows its stated length",
         {File(0.0, 1.967, 2.0), File(0.0, 1.267, 2.0), File(0.0, 1.967, 2.0)},
         {0, 2.0, 4.0}},
        {"the stated length counts from the file's first frame",
         {File(0.5, 1.0, 2.0), File(0.0, 0.967)},
         {0, 2.5}},
        {"a cut file whose clock runs on into the next", {File(0.0, 0.967, 2.0), File(2.0, 2.967)}, {0, 0}},
        {"a stated length beyond belief is not taken", {File(0.0, 0.967, 30.0 * 24 * 3600), File(0.0, 0.967)},
         {0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<const MkvFileInfo*> files;
        for (const auto& file : c.files) files.push_back(file ? &*file : nullptr);
        const std::vector<double> shifts = MkvSetTimeShifts(files);
        ASSERT_EQ(shifts.size(), c.shifts.size());
        for (size_t i = 0; i < shifts.size(); ++i) EXPECT_NEAR(shifts[i], c.shifts[i], 1e-9) << "file " << i;
    }
}

}  // namespace
