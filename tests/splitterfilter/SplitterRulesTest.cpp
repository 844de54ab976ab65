// The splitter's fixed rules, case by case: recorder type, RurOv picture
// sizes and video codings, subtypes against modes and the log texts of both, resolution codes,
// frame-rate indexes, picture aspects and average frame times.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "IKVZSourceFilter.h"
#include "KVZParser.h"
#include "SplitterRules.h"
#include "VideoModeNames.h"
#include "dshow/Guids.h"

using namespace splitrules;

TEST(SplitterRules, FirmwareNumberJoinsTheAllDigitTokens) {
    const struct {
        const char* text;
        int number;
    } cases[] = {
        {"3.2.0.b22", 320}, {"3.2.0.3", 3203}, {"2.1.7", 217}, {"3.1.0.HD", 310}, {"", 0},
        {"abc", 0},         {"3..2", 32},      {"1234567890.1", 0},  // too many digits for a version
    };
    for (const auto& c : cases) EXPECT_EQ(c.number, FirmwareNumber(c.text)) << c.text;
    // Only the first 63 characters count.
    const std::string longText = std::string(62, 'x') + ".12";
    // The 62 letters and the dot fill the 63 characters, so the digits start just past the limit.
    // A reader that went on would return 12 here.
    EXPECT_EQ(0, FirmwareNumber(longText.c_str()));
}

// Without a firmware text the type comes from the last three times and the width. Firmware 2 and
// the old 3 are settled by the text, and the new 3 goes by the width first and then by the
// denominators.
TEST(SplitterRules, RecorderTypeFromFirmwareTextAndFrameRateDenominators) {
    struct Case {
        const char* name;
        RecorderFacts facts;
        int type;
    };
    // Facts of a recorder known by its firmware text. den1 and den2 belong to the first and second
    // video; rows without a second video pass 0 for den2. The three times keep their RecorderFacts
    // defaults.
    auto facts = [](const char* firmware, int width, ULONG den1, ULONG den2, bool video2) {
        RecorderFacts f;
        f.firmware = firmware;
        f.width = width;
        f.den1 = den1;
        f.den2 = den2;
        f.video2Present = video2;
        return f;
    };
    // Facts of a recorder without a firmware text, where the two steps b - a and c - b are
    // compared. 0, 3003, 6006 has equal steps; 6007 makes the second one 3004, and that single
    // unit is enough to rule out firmware 2. Only then does the width tell firmware 3 from HD.
    auto times = [](int width, LONGLONG a, LONGLONG b, LONGLONG c) {
        RecorderFacts f;
        f.width = width;
        f.lastMinus2 = a;
        f.lastMinus1 = b;
        f.last = c;
        return f;
    };
    // The denominators are multiples of the factor in the row's name: 30030 is 1001 * 30, 30000 is
    // 1000 * 30 and 30600 is 1020 * 30, while 7 is a multiple of none. The same factor can mean
    // different types: 1020 on the second video gives firmware 3, but on a lone first video it
    // gives HD. In the wide row the width of 1280 wins over a denominator of 1001, which at 640
    // would mean firmware 3.
    const Case cases[] = {
        {"no text, even steps", times(720, 0, 3003, 6006), kRecorderFirmware2},
        {"no text, uneven, SD", times(720, 0, 3003, 6007), kRecorderFirmware3},
        {"no text, uneven, wide", times(1280, 0, 3003, 6007), kRecorderHD},
        {"firmware 2", facts("2.1.7", 1280, 0, 0, false), kRecorderFirmware2},
        {"old 3 with HD", facts("3.1.0.HD", 640, 0, 0, false), kRecorderHD},
        {"old 3", facts("3.1.0", 640, 0, 0, false), kRecorderFirmware3},
        {"new 3, wide", facts("3.2.0.b22", 1280, 1001, 0, false), kRecorderHD},
        {"new 3, 1001 on both", facts("3.2.0.b22", 640, 30030, 30030, true), kRecorderFirmware3},
        {"new 3, second 960", facts("3.2.1", 640, 30030, 960 * 31, true), kRecorderHD},
        {"new 3, second 1020", facts("3.2.1", 640, 30030, 1020 * 29, true), kRecorderFirmware3},
        {"new 3, second 1001, first not", facts("3.2.1", 640, 30000, 1001 * 30, true), kRecorderHD},
        {"new 3, second other, first 1000", facts("3.2.1", 640, 30000, 7, true), kRecorderHD},
        {"new 3, second other, first 1001", facts("3.2.1", 640, 30030, 7, true), kRecorderFirmware3},
        {"new 3, second other, first other", facts("3.2.1", 640, 7, 7, true), kRecorderUndetermined},
        {"new 3 alone, 1000", facts("3.2.1", 640, 30000, 0, false), kRecorderHD},
        {"new 3 alone, 1020", facts("3.2.1", 640, 30600, 0, false), kRecorderHD},
        {"new 3 alone, 1001", facts("3.2.1", 640, 30030, 0, false), kRecorderFirmware3},
        {"new 3 alone, other", facts("3.2.1", 640, 7, 0, false), kRecorderUndetermined},
        {"firmware 4", facts("4.0", 640, 30000, 0, false), kRecorderUndetermined},
    };
    for (const Case& c : cases) EXPECT_EQ(c.type, RecorderType(c.facts)) << c.name;
}

// A size has three outcomes: it fits the mode, it belongs to another RurOv mode (WrongMode), or it
// belongs to none (Unknown). 848x480 shows the first two, being valid for the SD modes and wrong
// for RUROV3_HD_VIDEO_MODE.
TEST(SplitterRules, RurOvPictureSizesByMode) {
    struct Case {
        VIDEO_MODE mode;
        LONG width, height;
        RurOvSize result;
        const char* text;  // for WrongMode
    };
    const Case cases[] = {
        {RUROV2_VIDEO_MODE, 640, 480, RurOvSize::Valid, nullptr},
        {RUROV3_SD_VIDEO_MODE, 640, 480, RurOvSize::WrongMode, "640x480"},
        {RUROV3_SD_VIDEO_MODE, 848, 480, RurOvSize::Valid, nullptr},
        {RUROV4_SD_VIDEO_MODE, 848, 480, RurOvSize::Valid, nullptr},
        {RUROV3_HD_VIDEO_MODE, 848, 480, RurOvSize::WrongMode, "848x480"},
        {RUROV3_HD_VIDEO_MODE, 1280, 720, RurOvSize::Valid, nullptr},
        {RUROV4_HD_VIDEO_MODE, 1280, 720, RurOvSize::Valid, nullptr},
        {RUROV4_FHD_VIDEO_MODE, 1280, 720, RurOvSize::WrongMode, "1280x720"},
        {RUROV4_FHD_VIDEO_MODE, 1920, 1080, RurOvSize::Valid, nullptr},
        {RUROV2_VIDEO_MODE, 1920, 1080, RurOvSize::WrongMode, "1920x1080"},
        {RUROV2_VIDEO_MODE, 720, 480, RurOvSize::Unknown, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so that a text set by an earlier row cannot satisfy a later one.
        const char* text = nullptr;
        EXPECT_EQ(c.result, CheckRurOvSize(c.mode, c.width, c.height, &text)) << c.mode << " " << c.width;
        // Only WrongMode rows fix the text. What the call leaves in it for the other two results
        // is not tested, so callers should not rely on it.
        if (c.text != nullptr) {
            ASSERT_NE(nullptr, text);
            EXPECT_STREQ(c.text, text);
        }
    }
    // What the user is told of a size the mode does not play: never that the
    // container could not be read.
    EXPECT_EQ(L"", RurOvSizeRefusal(RUROV4_FHD_VIDEO_MODE, 1920, 1080));
    // 1920x1080 is a size the cameras do record, so the wording blames the mismatch with the
    // described camera instead of listing the playable sizes.
    EXPECT_EQ(L"its picture size is 1920x1080, which does not go with the camera its side file or headers describe",
              RurOvSizeRefusal(RUROV3_SD_VIDEO_MODE, 1920, 1080));
    // The width of 854 is on no list, and that is decided before the sign of the height matters:
    // -480 is printed as 480 and the refusal names the playable sizes. The top-down wording is
    // kept for sizes that would otherwise fit, as in the next check.
    EXPECT_EQ(L"its picture size is 854x480, and AVI recordings are played only at 640x480, 848x480, 1280x720 or "
              L"1920x1080",
              RurOvSizeRefusal(RUROV3_SD_VIDEO_MODE, 854, -480));
    // A size the cameras record, but top-down (a negative height): the
    // refusal must not say the size is one the player does not play.
    EXPECT_EQ(L"its video header gives the picture height as -480 (rows stored top-down), which compressed video "
              L"never has",
              RurOvSizeRefusal(RUROV3_SD_VIDEO_MODE, 848, -480));
}

// The later cameras' sizes play H.264 only, known by its fourcc in either
// header whatever its case; a coding known to be another is refused naming
// it, and RurOv 2 takes what the AVI gives. The codes come from the file, so any
// byte of them is shown.
TEST(SplitterRules, RurOvVideoCodingsByMode) {
    // A zero code stands for a header that names no coding. Zero in the handler is left out of the
    // refusal, while zero in both headers reads as uncompressed video.
    constexpr std::uint32_t kNone = 0;
    // Packs the characters with the first in the lowest byte, so "H264" becomes 0x34363248. The
    // array reference admits only literals of four characters plus the terminator. The casts to
    // uint8_t matter for "\xff": where char is signed it would otherwise widen to a negative
    // number and set the bits of the other bytes.
    const auto fourcc = [](const char (&s)[5]) {
        return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
               std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
    };
    // The size is part of the wording, so this tail holds only because the loop below passes 848
    // and 480 for every row.
    const std::wstring tail = L", which this player cannot show: it plays AVI recordings of 848x480 pictures only "
                              L"with H.264 video";
    // The handler comes before the compression in a row, but the refusal names the compression
    // first and adds the handler only if it is present and different: FMP4 in both headers is
    // named once. One H.264 code is enough, so handler x264 with compression FMP4 passes. In the
    // escaped handler the quote and the backslash are written as \x22 and \x5C, so that they
    // cannot be mistaken for the message's own quotes and escapes.
    const struct Case {
        VIDEO_MODE mode;
        std::uint32_t handler, compression;
        std::wstring refusal;
    } cases[] = {
        {RUROV3_SD_VIDEO_MODE, fourcc("H264"), fourcc("H264"), L""},
        {RUROV4_SD_VIDEO_MODE, kNone, fourcc("avc1"), L""},
        {RUROV4_SD_VIDEO_MODE, fourcc("x264"), fourcc("FMP4"), L""},
        {RUROV2_VIDEO_MODE, fourcc("FMP4"), fourcc("FMP4"), L""},
        {RUROV3_SD_VIDEO_MODE, fourcc("FMP4"), fourcc("FMP4"), L"its video is MPEG-4 Part 2 (fourcc \"FMP4\")" + tail},
        {RUROV4_SD_VIDEO_MODE, fourcc("DIVX"), fourcc("xvid"),
         L"its video is MPEG-4 Part 2 (fourcc \"xvid\", stream handler \"DIVX\")" + tail},
        {RUROV4_SD_VIDEO_MODE, kNone, fourcc("MJPG"), L"its video is coded with fourcc \"MJPG\"" + tail},
        {RUROV4_SD_VIDEO_MODE, kNone, kNone, L"its video is uncompressed" + tail},
        {RUROV4_SD_VIDEO_MODE, fourcc("\x01\"\\\xff"), fourcc("WMV3"),
         L"its video is coded with fourcc \"WMV3\", stream handler \"\\x01\\x22\\x5C\\xFF\"" + tail},
        // A code on no list may be H.264 under a camera's own name: left to the parameter-set search.
        {RUROV4_SD_VIDEO_MODE, kNone, fourcc("\x01\"\\\xff"), L""},
        {RUROV4_SD_VIDEO_MODE, kNone, fourcc("QZ17"), L""},
    };
    for (const Case& c : cases) {
        // An empty refusal means the coding is accepted, so one comparison covers both outcomes.
        EXPECT_EQ(c.refusal, RurOvCodingRefusal(c.mode, c.handler, c.compression, 848, 480))
            << c.mode << " " << std::hex << c.compression;
    }
}

// A container subtype admits only the modes of its own family, while GUID_NULL puts no limit on
// the mode, not even on UNDEF_VIDEO_MODE. The log text depends on the subtype alone and is the
// same for an allowed and a refused mode.
TEST(SplitterRules, SubtypesTakeTheirContainersModesAndNameThemInTheLog) {
    struct Case {
        const GUID* subtype;
        VIDEO_MODE mode;
        bool allowed;
        const char* text;
    };
    const Case cases[] = {
        {&MEDIASUBTYPE_Avi, RUROV2_VIDEO_MODE, true, " for media type MEDIASUBTYPE_Avi"},
        {&MEDIASUBTYPE_Avi, RUROV4_FHD_VIDEO_MODE, true, " for media type MEDIASUBTYPE_Avi"},
        {&MEDIASUBTYPE_Avi, KVZ_VIDEO_MODE, false, " for media type MEDIASUBTYPE_Avi"},
        {&MEDIASUBTYPE_Matroska, ZRT3_HD_VIDEO_MODE, true, " for media type MEDIASUBTYPE_Matroska"},
        {&MEDIASUBTYPE_Matroska, MP4_SD_VIDEO_MODE, false, " for media type MEDIASUBTYPE_Matroska"},
        {&MEDIASUBTYPE_KVZ, KVZ_HD_VIDEO_MODE, true, " for media type MEDIASUBTYPE_KVZ"},
        {&MEDIASUBTYPE_KVZ, RUROV2_VIDEO_MODE, false, " for media type MEDIASUBTYPE_KVZ"},
        {&MEDIASUBTYPE_MP4, MP4_FHD_VIDEO_MODE, true, " for media type MEDIASUBTYPE_MP4"},
        {&MEDIASUBTYPE_MP4, ZRT3_SD_VIDEO_MODE, false, " for media type MEDIASUBTYPE_MP4"},
        {&GUID_NULL, KVZ_VIDEO_MODE, true, nullptr},
        {&GUID_NULL, UNDEF_VIDEO_MODE, true, nullptr},
    };
    for (const Case& c : cases) {
        const SubtypeCheck check = CheckModeForSubtype(*c.subtype, c.mode);
        EXPECT_EQ(c.allowed, check.allowed) << VideoModeName(c.mode);
        // With GUID_NULL there is no subtype to name, and the result is a null pointer, not an
        // empty string. Code that logs the text has to test for it.
        if (c.text == nullptr) {
            EXPECT_EQ(nullptr, check.text);
        } else {
            EXPECT_STREQ(c.text, check.text);
        }
    }
    // The mode is an int here so that numbers outside the enumeration can be passed too: -1 and 99
    // must yield the undefined name and not read past a table.
    const struct {
        int mode;
        const char* name;
    } names[] = {{KVZ_VIDEO_MODE, "KVZ_VIDEO_MODE"},
                 {RUROV3_HD_VIDEO_MODE, "RUROV3_HD_VIDEO_MODE"},
                 {ZRT3_SD_VIDEO_MODE, "ZRT3_SD_VIDEO_MODE"},
                 {MP4_FHD_VIDEO_MODE, "MP4_FHD_VIDEO_MODE"},
                 {UNDEF_VIDEO_MODE, "UNDEF_VIDEO_MODE"},
                 {-1, "UNDEF_VIDEO_MODE"},
                 {99, "UNDEF_VIDEO_MODE"}};
    for (const auto& n : names) EXPECT_STREQ(n.name, VideoModeName(n.mode));
}

// A code needs width and height to match as a pair: 720x480 is code 0, but the same numbers
// swapped give -1, as does the unlisted 1024x768.
TEST(SplitterRules, ResolutionCodesAndDefaultPictureSizes) {
    const struct {
        int width, height, code;
    } codes[] = {{720, 480, 0},  {320, 240, 1},  {640, 240, 2},   {640, 480, 3},    {720, 240, 4},
                 {848, 480, 5},  {1280, 720, 6}, {1920, 1080, 7}, {1024, 768, -1}, {480, 720, -1}};
    for (const auto& c : codes) EXPECT_EQ(c.code, ResolutionCode(c.width, c.height)) << c.width << "x" << c.height;

    // The ZRT3 and MP4 modes imply a picture size. KVZ_VIDEO_MODE and RUROV3_SD_VIDEO_MODE do not,
    // and report 0x0.
    const struct {
        VIDEO_MODE mode;
        int width, height;
    } sizes[] = {{ZRT3_SD_VIDEO_MODE, 720, 480},  {MP4_SD_VIDEO_MODE, 720, 480},   {ZRT3_HD_VIDEO_MODE, 1280, 720},
                 {MP4_HD_VIDEO_MODE, 1280, 720},  {MP4_FHD_VIDEO_MODE, 1920, 1080}, {KVZ_VIDEO_MODE, 0, 0},
                 {RUROV3_SD_VIDEO_MODE, 0, 0}};
    for (const auto& s : sizes) {
        // Both start at -1 because 0x0 is an expected answer: a function that left its outputs
        // untouched would fail instead of passing by luck.
        int width = -1, height = -1;
        DefaultPictureSize(s.mode, &width, &height);
        EXPECT_EQ(s.width, width) << VideoModeName(s.mode);
        EXPECT_EQ(s.height, height) << VideoModeName(s.mode);
    }
}

// The closed ranges are tried from the slowest rate down, so the overlap of
// 30 and 25 frames per second counts as 25.
TEST(SplitterRules, FrameRateIndexOfAFrameDuration) {
    // Durations are in 90 kHz ticks, so 3600 is 25 frames per second. The tested edges lie ten
    // percent either side: 3240 and 3960 are still index 1. 30 frames per second would reach 3300,
    // but from 3240 on the slower rate wins. 3961 falls in the gap before 20 frames per second and
    // gives -1, as do zero and negative durations.
    const struct {
        std::int64_t ticks;
        int index;
    } cases[] = {{2699, -1}, {2700, 0},   {3003, 0},   {3239, 0},   {3240, 1},   {3300, 1},   {3600, 1},
                 {3960, 1},  {3961, -1},  {4500, 2},   {6000, 3},   {9000, 4},   {18000, 5},  {22500, 6},
                 {30000, 7}, {45000, 8},  {90000, 9},  {99000, 9},  {99001, -1}, {100000, -1}, {0, -1}, {-3000, -1}};
    for (const auto& c : cases) EXPECT_EQ(c.index, kvzparse::GetFrameRateIndex(c.ticks)) << c.ticks;
}

// The mode counts as well as the width: 720 is 4:3 in KVZ_VIDEO_MODE but 3:2 in the ZRT3 and MP4
// SD modes. 53:30 is 848x480 with both sides divided by 16.
TEST(SplitterRules, PictureAspectByMode) {
    const struct {
        VIDEO_MODE mode;
        int width;
        int x, y;
    } cases[] = {
        {KVZ_VIDEO_MODE, 720, 4, 3},         {KVZ_VIDEO_MODE, 640, 4, 3},          {KVZ_HD_VIDEO_MODE, 1280, 16, 9},
        {KVZ_HD_VIDEO_MODE, 1920, 4, 3},     {RUROV3_SD_VIDEO_MODE, 848, 53, 30},  {RUROV4_SD_VIDEO_MODE, 848, 53, 30},
        {RUROV3_HD_VIDEO_MODE, 1280, 16, 9}, {RUROV4_FHD_VIDEO_MODE, 1920, 16, 9}, {ZRT3_SD_VIDEO_MODE, 720, 3, 2},
        {ZRT3_HD_VIDEO_MODE, 1280, 16, 9},   {MP4_SD_VIDEO_MODE, 720, 3, 2},       {MP4_HD_VIDEO_MODE, 1280, 16, 9},
        {MP4_FHD_VIDEO_MODE, 1920, 16, 9},
    };
    for (const auto& c : cases) {
        const Aspect aspect = PictureAspect(c.mode, c.width);
        EXPECT_EQ(c.x, aspect.x) << VideoModeName(c.mode) << " " << c.width;
        EXPECT_EQ(c.y, aspect.y) << VideoModeName(c.mode) << " " << c.width;
    }
}

// The time is found in two steps: recorder, firmware, width and the second camera's fraction
// choose a row, then the frame-rate index picks the entry. Times are in 100 ns units.
TEST(SplitterRules, KvzFrameTimesByRecorderFirmwareAndCamera) {
    struct Case {
        const char* name;
        bool first;
        int recorder, firmware, width;
        ULONG num, den;
        int index;
        REFERENCE_TIME time;
    };
    // For HD at SD width the change lies between firmware 3202 and 3203: the older one takes
    // 340000 at index 0, the newer one uses the plain 1/fps times. The second camera's fraction
    // counts only from 3203 on: 960/30000 s is 320000 units, yet 3202 with the same fraction still
    // gives 340000. An undetermined recorder or an index outside 0 to 9 gives 0, so a caller must
    // be ready for a zero frame time.
    const Case cases[] = {
        {"firmware 2, first camera", true, kRecorderFirmware2, 217, 720, 0, 0, 0, 333666},
        {"firmware 2, second camera", false, kRecorderFirmware2, 217, 720, 0, 0, 1, 400000},
        {"firmware 3, 1 fps", true, kRecorderFirmware3, 310, 720, 0, 0, 9, 10010000},
        {"HD, old, SD width", true, kRecorderHD, 3202, 720, 0, 0, 0, 340000},
        {"HD, old, wide", true, kRecorderHD, 3202, 1280, 0, 0, 0, 333333},
        {"HD, new, SD width", true, kRecorderHD, 3203, 720, 0, 0, 3, 666666},
        {"second camera, old", false, kRecorderHD, 3202, 720, 960, 30000, 0, 340000},
        {"second camera, 960/30000", false, kRecorderFirmware3, 3203, 720, 960, 30000, 0, 320000},
        {"second camera, 960/30000, 2 fps", false, kRecorderHD, 3203, 720, 960, 30000, 8, 4800000},
        {"second camera, other fraction", false, kRecorderHD, 3203, 720, 1001, 30000, 3, 667333},
        {"undetermined", true, kRecorderUndetermined, 3203, 720, 0, 0, 0, 0},
        {"index below the table", true, kRecorderFirmware2, 217, 720, 0, 0, -1, 0},
        {"index past the table", true, kRecorderFirmware2, 217, 720, 0, 0, 10, 0},
    };
    for (const Case& c : cases) {
        const FrameTimeRow row = KvzFrameTimeRow(c.first, c.recorder, c.firmware, c.width, c.num, c.den);
        EXPECT_EQ(c.time, FrameTimeOf(row, c.index)) << c.name;
    }
    // Each row is K / (frames per second), truncated; row P differs from E at 30 only.
    const int fps[10] = {30, 25, 20, 15, 10, 5, 4, 3, 2, 1};
    const struct {
        FrameTimeRow row;
        REFERENCE_TIME k;
    } rows[] = {{FrameTimeRow::E, 10000000}, {FrameTimeRow::N, 10010000}, {FrameTimeRow::F, 10200000},
                {FrameTimeRow::T, 9600000}};
    for (const auto& r : rows) {
        // The integer division reproduces the truncation: row N at 30 frames per second is
        // 10010000 / 30 = 333666, not 333667.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(r.k / fps[i], FrameTimeOf(r.row, i)) << i;
    }
    // Starts at 1 because entry 0 is the one place where the two rows part: 333333 in E, 333666 in
    // P.
    for (int i = 1; i < 10; ++i) EXPECT_EQ(FrameTimeOf(FrameTimeRow::E, i), FrameTimeOf(FrameTimeRow::P, i));
    EXPECT_EQ(333666, FrameTimeOf(FrameTimeRow::P, 0));
}
