/*
 * Checks the table of picture presets and the dialog session that edits it. A recorder type and a
 * stream number select a row, and both applying and storing go by that choice. The session sends
 * each change to the adjuster at once, but the table and the settings file change only when it is
 * accepted; a cancel sends the old values again. Streams count from 1 in the table and the session
 * but from 0 in the adjuster's calls, so a change to stream 2 is recorded as "C1=55".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QualityPresets.h"
#include "QualitySettingsSession.h"
#include "TestSupport.h"
#include "win32/Errors.h"
#include "win32/Strings.h"

namespace {

// Records the setter calls the graph would receive; it refuses a value
// outside 0-100, as the graph does.
class RecordingAdjuster : public IPictureAdjuster {
public:
    HRESULT SetBrightness(int stream, int value) override { return Add("B", stream, value); }
    HRESULT SetContrast(int stream, int value) override { return Add("C", stream, value); }
    HRESULT SetSaturation(int stream, int value) override { return Add("S", stream, value); }
    HRESULT SetGamma(int stream, int value) override { return Add("G", stream, value); }
    // The comma records the call first and then yields S_OK as the result.
    HRESULT ShowChanges() override { return calls.push_back("show"), S_OK; }
    std::vector<std::string> calls;

private:
    HRESULT Add(const char* what, int stream, int value) {
        // Recorded before the value is judged, so a refused call is in the list too.
        calls.push_back(what + std::to_string(stream) + "=" + std::to_string(value));
        return CQualityPresets::IsValidLevel(value) ? S_OK : E_INVALIDARG;
    }
};

// Every row gets values of its own within 0-100: row r has contrast 9r,
// brightness 9r+1, saturation 9r+2, gamma 9r+3.
CQualityPresets NumberedPresets() {
    CQualityPresets presets;
    // 9 is the widest step that keeps the last row in range: row 10 ends at 93, where a step of 10
    // would end at 103.
    for (int row = 0; row < kPresetCount; ++row) presets.Row(row) = {9 * row, 9 * row + 1, 9 * row + 2, 9 * row + 3};
    return presets;
}

// Types 0 to 2 have a row for each stream, while both streams of type 3 share row 6 and both of
// type 7 share row 10.
TEST(QualityPresets, RowsPerRecorderTypeAndStream) {
    struct Case {
        int type;
        int stream;
        int row;
    } const cases[] = {
        {0, 1, 0}, {0, 2, 1}, {1, 1, 2},  {1, 2, 3},  {2, 1, 4},  {2, 2, 5},  {3, 1, 6},
        {3, 2, 6}, {4, 2, 7}, {5, 1, 8},  {6, 2, 9},  {7, 1, 10}, {7, 2, 10},
        // No recording yet counts as type 0; anything unknown too.
        {kRecorderTypeNone, 1, 0}, {kRecorderTypeNone, 2, 1}, {-1, 1, 0}, {99, 2, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CQualityPresets::PresetIndex(c.type, c.stream), c.row) << c.type << "/" << c.stream;
    }
    EXPECT_STREQ(CQualityPresets::Prefixes()[0], "KVZBT2Video1");
    EXPECT_STREQ(CQualityPresets::Prefixes()[10], "MP4");
    EXPECT_EQ(CQualityPresets().Row(5), (PictureAdjustment{75, 50, 33, 9}));
}

// Type 1 with two streams uses rows 2 and 3: the second has contrast 27 and brightness 28, hence
// "B1=28" before "C1=27".
TEST(QualityPresets, PlaybackAppliesTheTypesPresetsInGraphOrder) {
    const CQualityPresets presets = NumberedPresets();
    struct Case {
        const char* what;
        int type;
        int streams;
        std::vector<std::string> calls;
    } const cases[] = {
        {"KVZ firmware 3, two streams, each its own row", 1, 2,
         {"B0=19", "C0=18", "S0=20", "G0=21", "B1=28", "C1=27", "S1=29", "G1=30"}},
        {"MP4, two streams share the one row", 7, 2,
         {"B0=91", "C0=90", "S0=92", "G0=93", "B1=91", "C1=90", "S1=92", "G1=93"}},
        {"single stream", 6, 1, {"B0=82", "C0=81", "S0=83", "G0=84"}},
        {"no recording type yet", kRecorderTypeNone, 1, {"B0=1", "C0=0", "S0=2", "G0=3"}},
        {"no stream count applies nothing", 2, 0, {}},
    };
    for (const Case& c : cases) {
        RecordingAdjuster adjuster;
        presets.Apply(c.type, c.streams, adjuster);
        // The whole list is compared, so a "show" from Apply would fail here; showing the picture
        // is left to the caller.
        EXPECT_EQ(adjuster.calls, c.calls) << c.what;
    }
}

TEST(QualityPresets, AcceptedValuesAreStoredOnlyWhereTheTypeKeepsThem) {
    const PictureAdjustment first{1, 2, 3, 4};
    const PictureAdjustment second{5, 6, 7, 8};
    const CQualityPresets original = NumberedPresets();

    CQualityPresets kvz = original;
    // TRUE stands for two streams; type 2 keeps them in rows 4 and 5.
    EXPECT_TRUE(kvz.StoreAccepted(2, TRUE, first, second));
    EXPECT_EQ(kvz.Row(4), first);
    EXPECT_EQ(kvz.Row(5), second);

    // A second stream of an RurOv recording is shown and applied, never stored.
    CQualityPresets rurov = original;
    EXPECT_TRUE(rurov.StoreAccepted(4, TRUE, first, second));
    EXPECT_EQ(rurov.Row(7), first);
    // Row 8 matters most here: the second stream's values would land there if they were stored
    // after the first's.
    for (int row = 0; row < kPresetCount; ++row) {
        if (row != 7) {
            EXPECT_EQ(rurov.Row(row), original.Row(row)) << row;
        }
    }

    CQualityPresets single = original;
    EXPECT_TRUE(single.StoreAccepted(0, FALSE, first, second));
    // With one stream the second set of values is ignored, even though type 0 has a row for it.
    EXPECT_EQ(single.Row(1), original.Row(1));

    // A spin pressed past 100 proposes 101; nothing is stored.
    CQualityPresets refused = original;
    // The first stream's values are valid but are not stored either: both are checked before a row
    // changes.
    EXPECT_FALSE(refused.StoreAccepted(0, TRUE, first, {5, 101, 7, 8}));
    EXPECT_FALSE(refused.StoreAccepted(0, FALSE, {-1, 2, 3, 4}, second));
    for (int row = 0; row < kPresetCount; ++row) EXPECT_EQ(refused.Row(row), original.Row(row)) << row;
}

class QualityDialog : public ::testing::Test {
protected:
    // The table is filled after the session was built, and the session still sees the values
    // because it works on this same table.
    QualityDialog() : m_session(m_presets, m_adjuster) { m_presets = NumberedPresets(); }

    CPlayerSettings Settings() const { return CPlayerSettings(CPlayerSettings::InitIniPath()); }
    // A session that was not accepted must leave no file, so the file's existence shows whether a
    // save took place.
    bool SettingsWritten() const { return std::filesystem::exists(WideToUtf8(CPlayerSettings::InitIniPath())); }

    bptest::ScopedXdgHome m_home;
    CQualityPresets m_presets;
    RecordingAdjuster m_adjuster;
    // Members are built in the order they are declared, so the session has to stay below the table
    // and the adjuster it is given.
    CQualitySettingsSession m_session;
};

TEST_F(QualityDialog, NothingToAdjustShowsNothing) {
    EXPECT_FALSE(m_session.Begin(0, 0));
    EXPECT_TRUE(m_adjuster.calls.empty());
}

TEST_F(QualityDialog, SecondStreamOfASharedPresetIsAppliedButNotStored) {
    const CQualityPresets before = m_presets;
    ASSERT_TRUE(m_session.Begin(5, 2));  // RurOv4: one preset row, 8
    EXPECT_TRUE(m_session.TwoStreams());
    EXPECT_EQ(m_session.Values(2), before.Row(8));

    m_session.Change(1, PictureProperty::Gamma, 44);
    m_session.Change(2, PictureProperty::Contrast, 55);
    // Each change is shown at once, also on a paused picture.
    EXPECT_EQ(m_adjuster.calls, (std::vector<std::string>{"G0=44", "show", "C1=55", "show"}));
    ASSERT_TRUE(m_session.Accept(Settings()));

    // Only the first stream's gamma goes from 75 to 44. Contrast stays at 72, since the 55 was set
    // on the second stream.
    PictureAdjustment expected = before.Row(8);
    expected.gamma = 44;
    EXPECT_EQ(m_presets.Row(8), expected);
    CQualityPresets stored;
    Settings().LoadPresets(stored);
    // An accept saves the whole table, so rows the dialog never touched are in the file as well.
    for (int row = 0; row < kPresetCount; ++row) EXPECT_EQ(stored.Row(row), m_presets.Row(row)) << row;
}

TEST_F(QualityDialog, CancelUndoesLiveChangesAndDefaults) {
    const CQualityPresets before = m_presets;
    ASSERT_TRUE(m_session.Begin(1, 2));
    m_session.Change(2, PictureProperty::Brightness, 99);
    m_session.RestoreDefaults();
    EXPECT_EQ(m_session.Values(1), PictureAdjustment{});
    EXPECT_EQ(m_session.Values(2), PictureAdjustment{});
    // Drops the calls of the live changes, so that only those of the cancel are compared.
    m_adjuster.calls.clear();

    m_session.Cancel();
    // All eight values of rows 2 and 3 are sent again, changed or not, with a single "show" at the
    // end.
    EXPECT_EQ(m_adjuster.calls, (std::vector<std::string>{"B0=19", "C0=18", "S0=20", "G0=21", "B1=28", "C1=27",
                                                          "S1=29", "G1=30", "show"}));
    for (int row = 0; row < kPresetCount; ++row) EXPECT_EQ(m_presets.Row(row), before.Row(row)) << row;
    EXPECT_FALSE(SettingsWritten());
}

TEST_F(QualityDialog, ValueOutsideTheRangeKeepsTheDialogOpen) {
    const CQualityPresets before = m_presets;
    ASSERT_TRUE(m_session.Begin(6, 2));  // ZRT3: the second stream shares row 9
    m_session.Change(1, PictureProperty::Contrast, 40);
    m_session.Change(2, PictureProperty::Saturation, 101);  // a spin pressed at 100
    EXPECT_EQ(m_adjuster.calls.back(), "S1=101");  // refused: nothing to show again
    // The second stream's value blocks the accept although it would not be stored, and the valid
    // contrast of 40 is held back with it.
    EXPECT_FALSE(m_session.Accept(Settings()));
    for (int row = 0; row < kPresetCount; ++row) EXPECT_EQ(m_presets.Row(row), before.Row(row)) << row;
    EXPECT_FALSE(SettingsWritten());

    // The refused accept did not end the session: correcting the one value is enough, and the
    // earlier change to 40 still counts.
    m_session.Change(2, PictureProperty::Saturation, 100);
    EXPECT_TRUE(m_session.Accept(Settings()));
    EXPECT_EQ(m_presets.Row(9).contrast, 40);
    EXPECT_TRUE(SettingsWritten());
}

}  // namespace
