/*
 * Covers the way from what is known about a recording to a free path on disk. ProposeSnapshotName
 * joins officer, unit and picture time, MakeValidFileName and CutUtf8 keep the parts legal and
 * short, FinalSnapshotPath settles folder and extension, and UniqueSnapshotPath steps past names
 * already taken. Most tests here are tables of inputs and expected names. Times are counted in 100
 * ns ticks, and the usual start lies 0.6 s past a whole second, so the rounding shows in the
 * expected names.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "PlayerSettings.h"
#include "SnapshotName.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kTicksPerSecond = 10000000;

// File time (100 ns since 1601) of a UTC calendar time.
int64_t FileTime(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    using namespace std::chrono;
    // The sum is a time point in whole seconds since 1970. The 11644473600 added below is the
    // number of seconds from 1601 to 1970.
    const auto unix = sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
    return (unix.time_since_epoch().count() + 11644473600LL) * kTicksPerSecond;
}

// The start is 14:29:59.6, which the names give as 143000, so the time is rounded to the nearest
// second and not cut. The slash in the unit disappears, leaving "1234".
SnapshotNameInputs JSmith() {
    SnapshotNameInputs in;
    in.officerOption = "J. Smith";
    in.unitOption = "12/34";
    in.startFileTime = FileTime(2017, 6, 13, 14, 29, 59) + 6000000;  // .6 s
    return in;
}

// Checks the structure that a cut in the wrong place would break: the first byte tells the length
// and each following byte must look like 10xxxxxx. "ş" is C5 9F: C5 >> 5 is 6, so two bytes are
// expected; C5 alone at the end fails because i + n passes the size.
bool IsValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

TEST(SnapshotName, ProposedNameIsOfficerUnitAndPictureTime) {
    EXPECT_EQ(ProposeSnapshotName(JSmith(), SNAPSHOT_JPG), "J._Smith_1234_20170613143000.jpg");

    SnapshotNameInputs frame18 = JSmith();
    frame18.startFileTime = FileTime(2017, 6, 13, 14, 29, 59);
    // Frame 18 at 30 frames a second is 0.6 s, or 6000000 ticks, into the recording. Start plus
    // picture time gives the same 14:29:59.6 as above, hence the same name.
    frame18.pictureTime = 18 * kTicksPerSecond / 30;
    EXPECT_EQ(ProposeSnapshotName(frame18, SNAPSHOT_PNG), "J._Smith_1234_20170613143000.png");

    SnapshotNameInputs header = JSmith();
    // With the options empty the name falls back on the header, each part for itself: further down
    // "Bo" replaces "Ann Lee" while the unit still comes from the header as "DVR7".
    header.officerOption.clear();
    header.unitOption.clear();
    EXPECT_EQ(ProposeSnapshotName(header, SNAPSHOT_GIF), "20170613143000.gif") << "nothing known: time alone";
    header.headerOfficer = "Ann Lee";
    header.headerDvrId = "DVR:7";
    EXPECT_EQ(ProposeSnapshotName(header, SNAPSHOT_TIF), "Ann_Lee_DVR7_20170613143000.tif");
    header.officerOption = "Bo";
    EXPECT_EQ(ProposeSnapshotName(header, 9), "Bo_DVR7_20170613143000") << "the command line wins; no format, no extension";

    // Without a start time only the time is left out.
    SnapshotNameInputs noStart = header;
    // Zero means that the start is unknown. It must not be taken as a real time, which would put a
    // date in 1601 into the name.
    noStart.startFileTime = 0;
    EXPECT_EQ(ProposeSnapshotName(noStart, SNAPSHOT_PNG), "Bo_DVR7.png");
    noStart.headerDvrId.clear();
    EXPECT_EQ(ProposeSnapshotName(noStart, SNAPSHOT_PNG), "Bo.png");
    noStart.officerOption.clear();
    noStart.headerOfficer.clear();
    // Not even ".png" is returned: an extension with nothing before it would be a hidden file.
    EXPECT_EQ(ProposeSnapshotName(noStart, SNAPSHOT_PNG), "") << "nothing known and no time: no name";
}

TEST(SnapshotName, TimeZoneShiftAndMissingDaylightFlag) {
    struct Case {
        const char* tz;
        int dst;
        const char* time;
    } cases[] = {
        {"-05:00", 1, "20170613183000"},          // -(-5 + 1) = +4 hours
        {"-05:00", -1, "20170613193000"},         // no "dts_dst" element: no daylight shift
        {"-05:00", 0, "20170613193000"},
        {"+02:00 CEST", 1, "20170613113000"},
        {"", 1, "20170613143000"},                // no zone: no shift at all
        {"UTC", 1, "20170613133000"},             // no number: only the daylight hour
        {"-99999999999:00", 0, "20170613143000"}, // absurd: no shift
        {"-10", 0, "20170614003000"},             // the date carries
    };
    // The shift is minus the sum of zone and daylight hours, added to 14:30:00. "+02:00 CEST" with
    // daylight gives -(2 + 1) = -3, so 11:30; "-10" gives +10, so 00:30 on the next day. Officer
    // and unit are empty and format -1 has no extension, which leaves the bare time as the name.
    for (const Case& c : cases) {
        SnapshotNameInputs in;
        in.startFileTime = JSmith().startFileTime;
        in.dtsTz = c.tz;
        in.dtsDst = c.dst;
        EXPECT_EQ(ProposeSnapshotName(in, -1), c.time) << c.tz << " dst " << c.dst;
    }
    SnapshotNameInputs newYear;
    // 22:00 plus 5 hours is 03:00 on the next day, so day, month and year all have to carry.
    newYear.startFileTime = FileTime(2016, 12, 31, 22, 0, 0);
    newYear.dtsTz = "-05:00";
    EXPECT_EQ(ProposeSnapshotName(newYear, -1), "20170101030000");
}

// A header start written in UTC and shown in this computer's zone: with the
// recorder's zone the name keeps the header's own time wherever it is
// reviewed; without it, the time the window's clock shows for the picture,
// also past a change of the clocks inside the recording.
TEST(SnapshotName, HeaderStartInUtcNamesThePictureAlikeInEveryZone) {
    constexpr int64_t kHour = 3600 * kTicksPerSecond;
    const int64_t utc = FileTime(2017, 6, 13, 18, 29, 59) + 6000000;
    struct Case {
        const char* tz;
        int dst;
        int64_t offsetAtStart, offsetAtPicture;  // this computer's
        const char* time;
    } cases[] = {
        {"-05:00", 1, -4 * kHour, -4 * kHour, "20170613184000"},  // the recorder's own zone
        {"-05:00", 1, 0, 0, "20170613184000"},
        {"-05:00", 1, 9 * kHour, 9 * kHour, "20170613184000"},
        {"", -1, -4 * kHour, -4 * kHour, "20170613144000"},       // as the clock shows it
        {"", -1, -4 * kHour, -5 * kHour, "20170613134000"},       // the clocks went back on the way
    };
    // The picture is 600 s into the recording, so in UTC it stands at 18:39:59.6, rounded to
    // 18:40:00. With a recorder zone that is the name under any local offset. Without one the
    // offset at the picture counts, not the one at the start: -5 hours gives 13:40 in the last
    // case, although the recording began at -4.
    for (const Case& c : cases) {
        SnapshotNameInputs in;
        in.startFileTime = utc + c.offsetAtStart;
        in.utcStartFileTime = utc;
        in.localOffsetAtPicture = c.offsetAtPicture;
        in.pictureTime = 600 * kTicksPerSecond;
        in.dtsTz = c.tz;
        in.dtsDst = c.dst;
        EXPECT_EQ(ProposeSnapshotName(in, -1), c.time) << c.tz << " " << c.offsetAtStart << " " << c.offsetAtPicture;
    }
}

TEST(SnapshotName, InvalidCharactersAreRemovedOrReplaced) {
    // Blanks and control characters become one underscore each and are not merged, reserved
    // characters vanish, and blanks or control characters at the end are dropped. Dots at the end
    // stay here; FinalSnapshotPath is what removes them.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b", "a_b"},   {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij"}, {"end ", "end"}, {"x/", "x"},
        {"..", ".."},     {"a  b", "a__b"}, {"İstanbul Şube", "İstanbul_Şube"},
        // Control characters, as a header text spread over lines brings them.
        {"J.\tSmith\n", "J._Smith"}, {"a\r\nb", "a__b"}, {"a\x01" "b\x7F", "a_b"},
    };
    for (const Case& c : cases) {
        std::string name = c.in;
        MakeValidFileName(name);
        EXPECT_EQ(name, c.out) << c.in;
    }
}

TEST(SnapshotName, LongNamesAreCutAtCharacterBoundariesAndKeepTheTime) {
    EXPECT_EQ(CutUtf8("a\xC3\xA7", 2), "a");
    EXPECT_EQ(CutUtf8("a\xC3\xA7", 3), "a\xC3\xA7");
    EXPECT_EQ(CutUtf8("\xE4\xB8\xAD\xE6\x96\x87", 5), "\xE4\xB8\xAD");

    SnapshotNameInputs in = JSmith();
    in.officerOption.clear();
    for (int i = 0; i < 300; ++i) in.officerOption += i % 2 ? "ş" : "a";  // 300 characters, 450 bytes
    in.unitOption = "Unit 7";
    const std::string name = ProposeSnapshotName(in, SNAPSHOT_PNG);
    // The reserve leaves room for the suffix UniqueSnapshotPath may add, so a name that is already
    // taken can still be numbered within the limit.
    EXPECT_LE(name.size() + kUniqueSuffixReserve, kMaxFileNameBytes);
    EXPECT_TRUE(IsValidUtf8(name));
    EXPECT_NE(name.find("_Unit_7_20170613143000.png"), std::string::npos) << name;

    // Now both parts are too long. Cutting only the officer, or cutting the joined name from its
    // end, would lose the unit or the time.
    in.unitOption = std::string(300, 'u');
    const std::string both = ProposeSnapshotName(in, SNAPSHOT_PNG);
    EXPECT_LE(both.size() + kUniqueSuffixReserve, kMaxFileNameBytes);
    EXPECT_TRUE(IsValidUtf8(both));
    EXPECT_NE(both.find("_uuu"), std::string::npos) << "both parts keep a share: " << both;
    EXPECT_TRUE(both.ends_with("_20170613143000.png"));
}

TEST(SnapshotName, FinalPathTakesTheFormatsExtensionBeforeAnyOtherCheck) {
    // Relative names are placed under this folder, while those starting with "/" ignore it. A
    // short ending such as ".txt", ".jpeg" or ".v2" is replaced by the format's extension, but
    // ".final" is kept as part of the name.
    const fs::path desk = "/home/u/Desktop";
    struct Case {
        const char* typed;
        int format;
        const char* path;
    } cases[] = {
        {"a", SNAPSHOT_PNG, "/home/u/Desktop/a.png"},
        {"a.txt", SNAPSHOT_PNG, "/home/u/Desktop/a.png"},
        {"a.jpg", SNAPSHOT_BMP, "/home/u/Desktop/a.bmp"},
        {"sub/a.jpeg", SNAPSHOT_TIF, "/home/u/Desktop/sub/a.tif"},
        {"/tmp/x/J._Smith_20170613143000", SNAPSHOT_GIF, "/tmp/x/J._Smith_20170613143000.gif"},
        {"/tmp/x/report.v2.final", SNAPSHOT_JPG, "/tmp/x/report.v2.final.jpg"},
        {"/tmp/x/report.v2", SNAPSHOT_JPG, "/tmp/x/report.jpg"},
        // Blanks and dots a name ends with are no part of it, as Windows
        // drops them: "a.jpg " is not a file "a.jpg .jpg".
        {"a.jpg ", SNAPSHOT_JPG, "/home/u/Desktop/a.jpg"},
        {"a.png. ", SNAPSHOT_JPG, "/home/u/Desktop/a.jpg"},
        {"sub/a  ", SNAPSHOT_GIF, "/home/u/Desktop/sub/a.gif"},
    };
    for (const Case& c : cases) EXPECT_EQ(FinalSnapshotPath(c.typed, c.format, desk), fs::path(c.path)) << c.typed;
}

TEST(SnapshotName, UniqueSearchNeverLandsOnAnExistingName) {
    bptest::TempDir dir;
    EXPECT_EQ(UniqueSnapshotPath(dir / "a.png"), dir / "a.png");
    bptest::WriteFile(dir / "a.png", "x");
    bptest::WriteFile(dir / "a-1.png", "x");
    EXPECT_EQ(UniqueSnapshotPath(dir / "a.png"), dir / "a-2.png");
    // A check that follows links would find no target and call the name free, and a write could
    // then go through the link to another place. The link itself has to count.
    fs::create_symlink(dir / "nowhere", dir / "a-2.png");
    EXPECT_EQ(UniqueSnapshotPath(dir / "a.png"), dir / "a-3.png") << "a dangling link is taken too";

    // A name already at the limit makes room for its suffix.
    const std::string stem(251, 'b');
    bptest::WriteFile(dir / (stem + ".png"), "x");
    const auto next = UniqueSnapshotPath(dir / (stem + ".png"));
    ASSERT_TRUE(next.has_value());
    // The stem of 251 and ".png" fill 255 bytes. "-1" needs two, so the stem shrinks to 249 and
    // the total is 255 again.
    EXPECT_EQ(next->filename().string(), std::string(249, 'b') + "-1.png");
}

}  // namespace
