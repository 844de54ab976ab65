// Data sources and the byte stream: name parameters, the text helpers, a set
// of files read as one stream, the Matroska tail refresh, and the stream
// without a source.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FilterHandle.h"
#include "TestSupport.h"
#include "datasource/FileDataSource.h"
#include "datasource/FileStream.h"
#include "datasource/MkvTailRefresh.h"
#include "datasource/MultiFileDataSource.h"
#include "datasource/TextHelpers.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::wstring> Tokens(const std::wstring& text, const std::wstring& delimiters) {
    std::vector<std::wstring> tokens;
    Tokenize(text, delimiters, tokens);
    return tokens;
}

TEST(TextHelpers, TokenizeDropsEmptyRuns) {
    EXPECT_EQ(Tokens(L";;one;;two;", L";"), (std::vector<std::wstring>{L"one", L"two"}));
    EXPECT_TRUE(Tokens(L"", L";").empty());
    EXPECT_TRUE(Tokens(L";;;", L";").empty());
    EXPECT_EQ(Tokens(L"single", L";"), (std::vector<std::wstring>{L"single"}));
    EXPECT_TRUE(IgnoreCaseEndsWith(L"/rec/CLIP.MKV", L".mkv"));
    EXPECT_FALSE(IgnoreCaseEndsWith(L"mkv", L".mkv"));
    EXPECT_TRUE(IgnoreCaseStartsWith(L"HTTP://host/x", L"http://"));
    EXPECT_FALSE(IgnoreCaseEquals(L"abc", L"abcd"));
}

struct ParameterCase {
    const wchar_t* name;
    const wchar_t* user;
    const wchar_t* password;
    BOOL clearCache;
    BOOL playLocal;
};

TEST(DataSourceName, ParametersTakeTheirLastValueAndOnlyTrueOrOneTurnsAnOptionOn) {
    const ParameterCase cases[] = {
        {L"/r/a.kvz?CLEAR_CACHE=TRUE;play_local=1;", L"", L"", TRUE, TRUE},
        {L"/r/a.kvz?clear_cache=0;play_local=2;", L"", L"", FALSE, FALSE},
        {L"/r/a.kvz?user=first;user=second;password=pw;", L"second", L"pw", TRUE, TRUE},
        {L"/r/a.kvz?user;password=;clear_cache=yes;", L"", L"", FALSE, TRUE},
        {L"/r/a.kvz", L"", L"", TRUE, TRUE},  // no parameter part: the defaults stay
        {L"/r/a.kvz?password=a?b=c;", L"", L"a?b=c", TRUE, TRUE},
        {L"/r/a.kvz?user=u=1;password=c2VjcmV0==;", L"u=1", L"c2VjcmV0==", TRUE, TRUE},
        // The player escapes "%" and ";" in both; any other "%" stays.
        {L"/r/a.kvz?user=a%3bb;password=pa%3Bss%2541%41%;", L"a;b", L"pa;ss%41%41%", TRUE, TRUE},
        {L"/r/a.kvz?user=u;password=p?play_local;clear_cache=0;", L"u", L"p?play_local", FALSE, TRUE},
    };
    FilterHandle filter;
    for (const ParameterCase& c : cases) {
        CFileDataSource source(filter.get(), c.name, TRUE, TRUE);
        SCOPED_TRACE(WideToUtf8(c.name));
        EXPECT_EQ(source.Path(), L"/r/a.kvz");
        EXPECT_EQ(source.FileName(), L"a.kvz");
        EXPECT_TRUE(source.IsNameValid());
        EXPECT_EQ(source.User(), c.user);
        EXPECT_EQ(source.Password(), c.password);
        EXPECT_EQ(source.ClearCache(), c.clearCache);
        EXPECT_EQ(source.PlayLocal(), c.playLocal);
    }
    CFileDataSource folder(filter.get(), L"/r/?clear_cache=0;", FALSE, FALSE);
    EXPECT_FALSE(folder.IsNameValid());
    // A "?" before no parameter key is part of a local file's name.
    CFileDataSource question(filter.get(), L"/r/what?.kvz?play_local=0;", TRUE, TRUE);
    EXPECT_EQ(question.Path(), L"/r/what?.kvz");
    EXPECT_EQ(question.FileName(), L"what?.kvz");
    EXPECT_EQ(question.PlayLocal(), FALSE);
}

std::string Pattern(size_t count, int seed) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 31) & 0xFF);
    return bytes;
}

class MultiFile : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const fs::path p = filter.Dir() / ("part" + std::to_string(i) + ".kvz");
            parts.push_back(Pattern(1000u * static_cast<size_t>(i + 1), i));
            bptest::WriteFile(p, parts.back());
            names.push_back(Utf8ToWide(p.string()));
        }
        whole = parts[0] + parts[1] + parts[2];
    }
    std::string ReadAt(CDataSource& source, LONGLONG position, DWORD count) {
        std::string out(count, '\0');
        if (!source.SetPos(position)) return "<refused>";
        out.resize(source.Read(reinterpret_cast<BYTE*>(out.data()), count));
        return out;
    }

    FilterHandle filter;
    std::vector<std::string> parts;
    std::vector<std::wstring> names;
    std::string whole;
};

TEST_F(MultiFile, PositionsAndReadsRunAcrossThePartsAsOneFile) {
    CMultiFileDataSource source(filter.get(), names, FALSE, FALSE);
    LONGLONG size = 0;
    ASSERT_EQ(source.GetSize(&size), S_OK);
    EXPECT_EQ(size, 6000);
    EXPECT_EQ(ReadAt(source, 2500, 10), whole.substr(2500, 10));
    EXPECT_EQ(source.GetPos(), 2510);
    EXPECT_EQ(ReadAt(source, 3000, 5), parts[2].substr(0, 5));
    EXPECT_EQ(ReadAt(source, 500, 1500), whole.substr(500, 1500));
    EXPECT_EQ(ReadAt(source, 0, 6000), whole);
    EXPECT_EQ(ReadAt(source, 5990, 100), whole.substr(5990));  // short at the end of the set
    EXPECT_TRUE(source.IsEndOfData());
    EXPECT_FALSE(source.SetPos(6000));
    EXPECT_FALSE(source.SetPos(1 << 30));
    EXPECT_EQ(source.Open(L"x", FALSE, 0, 0), E_INVALIDARG);
}

TEST_F(MultiFile, APartThatCannotBeOpenedFailsTheSetInsteadOfShiftingPositions) {
    fs::remove(WideToUtf8(names[1]));
    CMultiFileDataSource source(filter.get(), names, FALSE, FALSE);
    LONGLONG size = 0;
    EXPECT_EQ(source.GetSize(&size), E_UNEXPECTED);
    EXPECT_FALSE(source.SetPos(1500));
    filter->Init(FALSE, FALSE, FALSE, KVZ_VIDEO_MODE, TRUE, 0);
    EXPECT_EQ(source.OpenFiles(), E_FAIL);
}

TEST(MkvTail, StartsAMillionBytesBeforeTheCuesOrTheEndButNeverBeforeTheStart) {
    EXPECT_EQ(MkvTailStart(600000, 0), 0);
    EXPECT_EQ(MkvTailStart(50000000, 49000000), 48000000);
    EXPECT_EQ(MkvTailStart(50000000, 0), 49000000);
    EXPECT_EQ(MkvTailStart(50000000, 60000000), 49000000);  // Cues named past the end of this file
    EXPECT_EQ(MkvTailStart(0, 0), 0);
}

// Sound that stopped a second into four seconds of large pictures: its last
// frame lies megabytes before the usual tail, and the refresh finds it there.
TEST(MkvTail, FindsTheSoundsLastFrameLongBeforeThePicturesEnd) {
    const fs::path file = bptest::Fixture(
        "source-mkv-early-sound-end.mkv",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=4 -f lavfi -i "
        "sine=frequency=440:duration=1 -c:v libx264 -preset veryfast -qp 0 -pix_fmt yuv420p -g 15 -c:a aac -ac 1 "
        "-f matroska \"$OUT\"");
    // ffprobe's last sound packet: its time and where it lies.
    const std::string last = bptest::RunOrFail("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,pos "
                                               "-of csv=p=0 " + bptest::ShellQuote(file.string()) + " | tail -n 1");
    const double lastTime = std::strtod(last.c_str(), nullptr);
    const long long lastPosition = std::strtoll(last.c_str() + last.find(',') + 1, nullptr, 10);
    const auto size = static_cast<LONGLONG>(fs::file_size(file));
    ASSERT_LT(lastPosition + 1000000, size) << "the sound must end before the usual tail";

    std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_STARTUP);
    ASSERT_TRUE(ProcessMkvFile(*parser, file.wstring(), 0, false, false));
    MkvFileInfo info = parser->GetFileInfo();
    RefreshMkvTail(*parser, info, file.wstring(), MkvTailStart(size, info.m_ullCuesPosition));
    const MatroskaTrack* sound = nullptr;
    for (const auto& [number, track] : info.m_mapTracks)
        if (track && track->m_ullTrackType == MKV_TRACK_AUDIO) sound = track.get();
    ASSERT_NE(sound, nullptr);
    EXPECT_NEAR(sound->m_dLastFrameTime, lastTime, 0.0005);
    EXPECT_GT(sound->m_llLastFramePosition, 0);
    EXPECT_NEAR(sound->m_llLastFramePosition, lastPosition, 64);
    const MatroskaTrack* video = PlayedMkvTrack(info, MKV_TRACK_VIDEO).get();
    ASSERT_NE(video, nullptr);
    EXPECT_GT(video->m_dLastFrameTime, 3.9);
}

// A recording with a second video track (track 1, another camera) that ends
// a second before or after the one played (track 2, the last): the source
// takes the played track's size, and the tail refresh its last pictures and
// end, whichever track ends last. The played track's blocks are the only
// video the parser reads, so the first track's end was unknown, and the
// duration fell back to the Segment's, that of the longer track.
TEST(MkvTail, TimesTheRecordingByThePlayedOfTwoVideoTracks) {
    const struct {
        const char* name;
        int otherSeconds, playedSeconds;
    } cases[] = {{"the other track ends later", 2, 1}, {"the other track ends earlier", 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = bptest::Fixture(
            "source-mkv-two-video-tracks-" + std::to_string(c.otherSeconds) + std::to_string(c.playedSeconds) + ".mkv",
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=" + std::to_string(c.otherSeconds) +
                " -f lavfi -i testsrc=size=176x144:rate=30:duration=" + std::to_string(c.playedSeconds) +
                " -map 0:v -map 1:v -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 15 -f matroska \"$OUT\"");
        std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_STARTUP);
        ASSERT_TRUE(ProcessMkvFile(*parser, file.wstring(), 0, false, false));
        MkvFileInfo info = parser->GetFileInfo();
        const MatroskaTrack* played = PlayableMkvVideoTrack(info, file.string());
        ASSERT_NE(played, nullptr);
        EXPECT_EQ(played->m_uiTrackNumber, 2u);
        EXPECT_EQ(played->m_uiPixelWidth, 176u);

        const auto size = static_cast<LONGLONG>(fs::file_size(file));
        RefreshMkvTail(*parser, info, file.wstring(), MkvTailStart(size, info.m_ullCuesPosition));
        const MatroskaTrack* video = PlayedMkvTrack(info, MKV_TRACK_VIDEO).get();
        ASSERT_NE(video, nullptr);
        // 30 pictures a second from 0, times in whole milliseconds.
        const double lastPicture = c.playedSeconds - 1.0 / 30;
        EXPECT_NEAR(video->m_dLastFrameTime, lastPicture, 0.001);
        EXPECT_NEAR(video->m_dPreviousFrameTime, lastPicture - 1.0 / 30, 0.001);
        EXPECT_NEAR(info.m_dDuration, c.playedSeconds, 0.002);
    }
}

TEST(FileStream, WithoutASourceNothingIsReadAndNoFailureBecomesData) {
    CFileStream stream;
    EXPECT_EQ(stream.SetPointer(0), E_UNEXPECTED);
    BYTE buffer[16];
    DWORD got = 99;
    EXPECT_EQ(stream.Read(buffer, sizeof(buffer), FALSE, &got), S_OK);
    EXPECT_EQ(got, 0u);
    LONGLONG available = -1;
    EXPECT_EQ(stream.Size(&available), 0);
    EXPECT_EQ(stream.Size(nullptr), 0);

    // A source that reports a failure as an impossible byte count.
    class Broken : public CDataSource {
    public:
        Broken() : CDataSource(nullptr, FALSE, FALSE) {}
        DWORD Read(BYTE*, DWORD) override { return 0xFFFFFFFF; }
        BOOL IsEndOfData() override { return FALSE; }
        BOOL SetPos(LONGLONG) override { return TRUE; }
        LONGLONG GetPos() override { return 0; }
        LONGLONG GetAvailableSize() override { return 100; }
        HRESULT GetSize(LONGLONG* size) override {
            *size = 100;
            return S_OK;
        }
    } broken;
    stream.SetDataSource(&broken);
    ASSERT_EQ(stream.SetPointer(0), S_OK);
    EXPECT_EQ(stream.Read(buffer, sizeof(buffer), FALSE, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream.Size(nullptr), 0);
    EXPECT_EQ(stream.Size(&available), 100);
    stream.SetDataSource(nullptr);
}

}  // namespace
