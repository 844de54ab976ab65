// The application's rules for the recordings named on the command line.
#include <gtest/gtest.h>

#include "StartupRules.h"
#include "TransportEnabling.h"

namespace {

using namespace playerui;

// The mode comes from the ending of the path, compared without regard to case. An ending needs its
// dot, so "/rec/kvz" has none, and just the last one counts, so "a.kvz.bak" stays undefined. A
// query is cut off first: in "a.mp4?X-Sig=a.kvz&E=1" the ".kvz" behind the "?" must not win over
// ".mp4".
TEST(StartupRules, ExtensionGivesTheVideoModeWhateverTheCase) {
    struct Row {
        const wchar_t* name;
        VIDEO_MODE mode;
        // Set for the three known endings other than ".kvz"; an unknown ending leaves it FALSE as
        // well.
        BOOL clearsDisplaySpeed;
    };
    const Row rows[] = {
        {L"/rec/a.kvz", KVZ_VIDEO_MODE, FALSE},  {L"/rec/a.KVZ", KVZ_VIDEO_MODE, FALSE},
        {L"/rec/a.mkv", ZRT3_SD_VIDEO_MODE, TRUE}, {L"/rec/a.Mkv", ZRT3_SD_VIDEO_MODE, TRUE},
        {L"/rec/a.avi", RUROV2_VIDEO_MODE, TRUE},  {L"/rec/A.AVI", RUROV2_VIDEO_MODE, TRUE},
        {L"/rec/a.mp4", MP4_SD_VIDEO_MODE, TRUE},  {L"/rec/a.MP4", MP4_SD_VIDEO_MODE, TRUE},
        {L"/rec/a.mov", UNDEF_VIDEO_MODE, FALSE},  {L"/rec/kvz", UNDEF_VIDEO_MODE, FALSE},
        {L"/rec/a.kvz.bak", UNDEF_VIDEO_MODE, FALSE},
        // A download link's own query follows the ending.
        {L"https://h/a.mp4?X-Sig=a.kvz&E=1", MP4_SD_VIDEO_MODE, TRUE},
    };
    for (const Row& r : rows) {
        const FileClass c = ClassifyRecording(r.name, 0);
        EXPECT_EQ(r.mode, c.mode) << r.name;
        EXPECT_EQ(r.clearsDisplaySpeed, c.clearsDisplaySpeed) << r.name;
    }
}

// The second argument is the play-local flag. It decides for "\\server" shares alone: network
// schemes stream even with 0, and a plain local path does not stream even with 1.
TEST(StartupRules, NetworkSchemesStreamAndSharesOnlyWhenPlayedLocally) {
    EXPECT_TRUE(ClassifyRecording(L"HTTP://host/a.kvz", 0).streaming);
    EXPECT_TRUE(ClassifyRecording(L"https://host/a.kvz", 0).streaming);
    EXPECT_TRUE(ClassifyRecording(L"Ftp://host/a.kvz", 0).streaming);
    EXPECT_FALSE(ClassifyRecording(L"\\\\server\\share\\a.kvz", 0).streaming);
    EXPECT_TRUE(ClassifyRecording(L"\\\\server\\share\\a.kvz", 1).streaming);
    EXPECT_FALSE(ClassifyRecording(L"/home/user/a.kvz", 1).streaming);
}

// The folder is put straight in front of a bare name, so it is passed with its closing slash. A
// piece that already has a path or a scheme stays as it is.
TEST(StartupRules, FileListDropsEmptyPiecesAndTakesBareNamesFromTheProgramFolder) {
    const auto files = SplitFileList(L"a.kvz;;/rec/b.kvz;", L"/opt/player/");
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(L"/opt/player/a.kvz", files[0]);
    EXPECT_EQ(L"/rec/b.kvz", files[1]);
    EXPECT_TRUE(SplitFileList(L";;", L"/opt/").empty());
    EXPECT_EQ(L"http://h/a.kvz", SplitFileList(L"http://h/a.kvz", L"/opt/")[0]);

    EXPECT_TRUE(MultiFileAllowed(KVZ_VIDEO_MODE));
    EXPECT_TRUE(MultiFileAllowed(ZRT3_SD_VIDEO_MODE));
    EXPECT_FALSE(MultiFileAllowed(RUROV2_VIDEO_MODE));
    EXPECT_FALSE(MultiFileAllowed(MP4_SD_VIDEO_MODE));
    EXPECT_FALSE(MultiFileAllowed(UNDEF_VIDEO_MODE));
}

// The recordings are joined with ";" and the options follow one "?", each closed by its own ";".
// The last two arguments are clear_cache and play_local, in that order.
TEST(StartupRules, OpenStringJoinsRecordingsAndTakesCredentialsOnlyInPairs) {
    EXPECT_EQ(L"/r/a.kvz;/r/b.kvz?clear_cache=1;play_local=0;",
              BuildOpenString({L"/r/a.kvz", L"/r/b.kvz"}, "", "", 1, 0));
    EXPECT_EQ(L"ftp://h/a.kvz?user=u;password=p;clear_cache=0;play_local=1;",
              BuildOpenString({L"ftp://h/a.kvz"}, "u", "p", 0, 1));
    // A user without a password drops both items, so the string never carries half a pair.
    EXPECT_EQ(L"ftp://h/a.kvz?clear_cache=0;play_local=0;", BuildOpenString({L"ftp://h/a.kvz"}, "u", "", 0, 0));
    // A ";" would end the password's item: it and "%" are escaped.
    EXPECT_EQ(L"ftp://h/a.kvz?user=a%3Bb;password=pa%3Bss%2541;clear_cache=0;play_local=0;",
              BuildOpenString({L"ftp://h/a.kvz"}, "a;b", "pa;ss%41", 0, 0));
}

// Values outside 0 to 100 become 100 on either side: -1 gives 100, not 0.
TEST(StartupRules, SplashProgressIsLimitedToOneHundred) {
    for (auto [in, out] : {std::pair{0, 0}, {50, 50}, {100, 100}, {150, 100}, {-1, 100}})
        EXPECT_EQ(out, ClampSplashProgress(in)) << in;
}

// A closed graph disables all seven buttons, even with a complete index. With an open graph, the
// complete index adds End in each state, and in states 2 and 5 the two step buttons too: state 2
// goes from "1001100" to "1101111".
TEST(TransportEnabling, ButtonsFollowPlayStateIndexAndFiles) {
    struct Row {
        bool open;
        int state;
        bool index;
        // Beg RAdv Pause Play Stop FAdv End
        const char* expected;
    };
    const Row rows[] = {
        {false, 1, true, "0000000"},  {true, 1, false, "1001000"}, {true, 1, true, "1001001"},
        {true, 2, false, "1001100"},  {true, 2, true, "1101111"},  {true, 5, false, "1010100"},
        {true, 5, true, "1110111"},
    };
    for (const Row& r : rows) {
        TransportState s;
        s.graphOpen = r.open;
        s.playState = r.state;
        s.indexComplete = r.index;
        const TransportEnabling e = ComputeTransportEnabling(s);
        // One character for each button, in the column order of the rows, so a mismatch shows
        // which button differs.
        const std::string got{e.beg ? '1' : '0', e.rAdv ? '1' : '0', e.pause ? '1' : '0', e.play ? '1' : '0',
                              e.stop ? '1' : '0', e.fAdv ? '1' : '0', e.end ? '1' : '0'};
        EXPECT_EQ(r.expected, got) << "open " << r.open << " state " << r.state << " index " << r.index;
        // The rows never set multiFile, so the previous and next buttons stay hidden.
        EXPECT_FALSE(e.prevNextVisible);
    }

    // Only traceAhead changes between the two checks, so having trace points is not enough: one
    // must still lie ahead.
    TransportState trace;
    trace.graphOpen = true;
    trace.playState = kPlayStatePaused;
    trace.indexComplete = true;
    trace.hasTracePoints = true;
    trace.traceAhead = true;
    EXPECT_TRUE(ComputeTransportEnabling(trace).trace);
    trace.traceAhead = false;  // after the last trace point
    EXPECT_FALSE(ComputeTransportEnabling(trace).trace);

    TransportState files;
    files.graphOpen = true;
    files.multiFile = true;
    files.fileCount = 3;
    // currentFile counts from zero: of three files, 0 has no previous and 2 has no next. At either
    // end the button is disabled while the pair stays visible.
    for (auto [current, prev, next] : {std::tuple{0, false, true}, {1, true, true}, {2, true, false}}) {
        files.currentFile = current;
        const TransportEnabling e = ComputeTransportEnabling(files);
        EXPECT_TRUE(e.prevNextVisible);
        EXPECT_EQ(prev, e.prev) << current;
        EXPECT_EQ(next, e.next) << current;
    }
}

}  // namespace
