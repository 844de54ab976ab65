#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QualityPresets.h"
#include "win32/Errors.h"

namespace {

// Records the setter calls the graph would receive.
class RecordingAdjuster : public IPictureAdjuster {
public:
    HRESULT SetBrightness(int stream, int value) override { return Add("B", stream, value); }
    HRESULT SetContrast(int stream, int value) override { return Add("C", stream, value); }
    HRESULT SetSaturation(int stream, int value) override { return Add("S", stream, value); }
    HRESULT SetGamma(int stream, int value) override { return Add("G", stream, value); }
    std::vector<std::string> calls;

private:
    HRESULT Add(const char* what, int stream, int value) {
        calls.push_back(what + std::to_string(stream) + "=" + std::to_string(value));
        return S_OK;
    }
};

// Every row gets values of its own: row r has contrast 10r, brightness
// 10r+1, saturation 10r+2, gamma 10r+3.
CQualityPresets NumberedPresets() {
    CQualityPresets presets;
    for (int row = 0; row < kPresetCount; ++row) presets.Row(row) = {10 * row, 10 * row + 1, 10 * row + 2, 10 * row + 3};
    return presets;
}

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
    for (const Case& c : cases) EXPECT_EQ(CQualityPresets::PresetIndex(c.type, c.stream), c.row) << c.type << "/" << c.stream;
    EXPECT_STREQ(CQualityPresets::Prefixes()[0], "KVZBT2Video1");
    EXPECT_STREQ(CQualityPresets::Prefixes()[10], "MP4");
    EXPECT_EQ(CQualityPresets().Row(5), (PictureAdjustment{75, 50, 33, 9}));
}

TEST(QualityPresets, PlaybackAppliesTheTypesPresetsInGraphOrder) {
    const CQualityPresets presets = NumberedPresets();
    struct Case {
        const char* what;
        int type;
        int streams;
        std::vector<std::string> calls;
    } const cases[] = {
        {"KVZ firmware 3, two streams, each its own row", 1, 2,
         {"B0=21", "C0=20", "S0=22", "G0=23", "B1=31", "C1=30", "S1=32", "G1=33"}},
        {"MP4, two streams share the one row", 7, 2,
         {"B0=101", "C0=100", "S0=102", "G0=103", "B1=101", "C1=100", "S1=102", "G1=103"}},
        {"single stream", 6, 1, {"B0=91", "C0=90", "S0=92", "G0=93"}},
        {"no recording type yet", kRecorderTypeNone, 1, {"B0=1", "C0=0", "S0=2", "G0=3"}},
        {"no stream count applies nothing", 2, 0, {}},
    };
    for (const Case& c : cases) {
        RecordingAdjuster adjuster;
        presets.Apply(c.type, c.streams, adjuster);
        EXPECT_EQ(adjuster.calls, c.calls) << c.what;
    }
}

TEST(QualityPresets, AcceptedValuesAreStoredOnlyWhereTheTypeKeepsThem) {
    const PictureAdjustment first{1, 2, 3, 4};
    const PictureAdjustment second{5, 6, 7, 8};
    const CQualityPresets original = NumberedPresets();

    CQualityPresets kvz = original;
    EXPECT_TRUE(kvz.StoreAccepted(2, TRUE, first, second));
    EXPECT_EQ(kvz.Row(4), first);
    EXPECT_EQ(kvz.Row(5), second);

    // A second stream of an RurOv recording is shown and applied, never stored.
    CQualityPresets rurov = original;
    EXPECT_TRUE(rurov.StoreAccepted(4, TRUE, first, second));
    EXPECT_EQ(rurov.Row(7), first);
    for (int row = 0; row < kPresetCount; ++row) {
        if (row != 7) {
            EXPECT_EQ(rurov.Row(row), original.Row(row)) << row;
        }
    }

    CQualityPresets single = original;
    EXPECT_TRUE(single.StoreAccepted(0, FALSE, first, second));
    EXPECT_EQ(single.Row(1), original.Row(1));

    // A spin pressed past 100 proposes 101; nothing is stored.
    CQualityPresets refused = original;
    EXPECT_FALSE(refused.StoreAccepted(0, TRUE, first, {5, 101, 7, 8}));
    EXPECT_FALSE(refused.StoreAccepted(0, FALSE, {-1, 2, 3, 4}, second));
    for (int row = 0; row < kPresetCount; ++row) EXPECT_EQ(refused.Row(row), original.Row(row)) << row;
}

}  // namespace
