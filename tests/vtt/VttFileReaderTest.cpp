#include "VttTestSupport.h"

#include "sidefiles/VttFileReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

namespace {

using bptest::TempDir;
using bptest::WriteFile;

std::string Timestamp(int millis) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", millis / 3600000, millis / 60000 % 60, millis / 1000 % 60,
                  millis % 1000);
    return text;
}

// Many cues of varying length, so that the 4,096-byte reads cut cues at
// every kind of place; with `eol` "\r\n" one blank line's CR LF is placed
// exactly across the first read boundary.
std::string ManyCues(int count, const std::string& eol, std::vector<double>* starts) {
    std::string text = "WEBVTT" + eol + eol;
    bool placed = false;
    for (int i = 0; i < count; ++i) {
        const std::string times = Timestamp(i * 1000) + " --> " + Timestamp(i * 1000 + (i % 4 == 0 ? 0 : 500));
        std::string cue = "id" + std::to_string(i) + eol + times + eol;
        const bool straddle = eol == "\r\n" && !placed && text.size() + cue.size() + 3 + 200 > 4095;
        if (straddle) {
            // Pad this cue's text so that the CR of its closing blank line
            // is the last byte of the first read and the LF the first of the next.
            cue += std::string(4095 - text.size() - cue.size() - 2, 'p') + eol;
            placed = true;
        } else if (i % 4 != 0) {
            cue += std::string(static_cast<std::size_t>(17 + i * 13 % 90), static_cast<char>('a' + i % 26)) + eol;
        }
        text += cue + eol;
        starts->push_back(i);
    }
    return text;
}

TEST(VttFileReader, CuesAcrossReadBoundariesAreEachDeliveredOnce) {
    TempDir dir;
    for (const std::string eol : {"\n", "\r\n"}) {
        std::vector<double> starts;
        const std::string text = ManyCues(300, eol, &starts);
        ASSERT_GT(text.size(), 3u * 4096);
        if (eol == "\r\n") {
            ASSERT_EQ(text.substr(4093, 4), "\r\n\r\n") << "the blank line must straddle the first read";
        }
        WriteFile(dir / "cues.vtt", text);
        vtttest::Collected collected;
        ASSERT_TRUE(ReadVttFile((dir / "cues.vtt").string(), vtttest::OnCue, vtttest::OnError, &collected));
        EXPECT_TRUE(collected.errors.empty());
        ASSERT_EQ(collected.cues.size(), starts.size());
        int zeroLength = 0;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            EXPECT_EQ(collected.cues[i].startTime, starts[i]);
            if (collected.cues[i].startTime == collected.cues[i].endTime) ++zeroLength;
        }
        EXPECT_GT(zeroLength, 50);
    }
}

TEST(VttFileReader, FilesThatCannotBeReadOrAreEmpty) {
    TempDir dir;
    vtttest::Collected collected;
    WriteFile(dir / "empty.vtt", "");
    EXPECT_TRUE(ReadVttFile((dir / "empty.vtt").string(), vtttest::OnCue, vtttest::OnError, &collected));
    EXPECT_FALSE(ReadVttFile((dir / "missing.vtt").string(), vtttest::OnCue, vtttest::OnError, &collected));
    EXPECT_FALSE(ReadVttFile("", vtttest::OnCue, vtttest::OnError, &collected));
    // Opened, but every read fails: nothing was read, which is not an empty file.
    std::filesystem::create_directory(dir / "folder.vtt");
    EXPECT_FALSE(ReadVttFile((dir / "folder.vtt").string(), vtttest::OnCue, vtttest::OnError, &collected));
    EXPECT_TRUE(collected.cues.empty());
    EXPECT_TRUE(collected.errors.empty());
}

TEST(VttFileReader, ANamedPipeInTheFilesPlaceIsRefusedNotWaitedOn) {
    // Opening a pipe for reading waits for a writer that never comes; the
    // opening of the recording would hang with it.
    TempDir dir;
    const std::string pipe = (dir / "pipe.vtt").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, [&pipe] {
        vtttest::Collected collected;
        return ReadVttFile(pipe, vtttest::OnCue, vtttest::OnError, &collected);
    });
    const bool waited = reading.wait_for(std::chrono::seconds(20)) == std::future_status::timeout;
    if (waited) {
        // Let a waiting read go, so the test ends either way.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    EXPECT_FALSE(waited) << "the read waited for a writer";
    EXPECT_FALSE(reading.get());
}

TEST(VttFileReader, PrintsTheFirstErrorAndStops) {
    TempDir dir;
    const std::string name = (dir / "bad.vtt").string();
    WriteFile(name, "WEBVTT\n\n00:00:01.000 --> 00:00:01.000\n\nwebvtt\n00:00:02.000 --> 00:00:01.000\n\n");
    vtttest::Collected collected;
    testing::internal::CaptureStderr();
    const bool read = ReadVttFile(name, vtttest::OnCue, &collected);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(read);
    EXPECT_EQ(printed, "`" + name + "' at 6:31 -- error: webvtt-cue end-time must have value greater than start-time\n");
    EXPECT_EQ(collected.cues.size(), 1u);
}

TEST(VttFileReader, MediaprobeListsCuesAndErrors) {
    TempDir dir;
    WriteFile(dir / "probe.vtt",
              "WEBVTT\n\nfirst\n00:00:10.000 --> 00:00:10.000\n\n00:00:11.000 --> 00:00:12.500 align:end\n"
              "say \"hi\"\n\n00:00:13.000 --> 00:00:12.000\n\n");
    const auto probe = (bptest::BinDir() / "mediaprobe").string();
    const auto result = bptest::Run(probe + " vtt " + bptest::ShellQuote((dir / "probe.vtt").string()));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output,
              "cue start=10.000 end=10.000 id=\"first\" text=\"\\n\" vertical=0 line=-1 linePercent=0 position=50 size=100 "
              "align=1\n"
              "cue start=11.000 end=12.500 id=- text=\"say \\\"hi\\\"\\n\" vertical=0 line=-1 linePercent=0 position=50 "
              "size=100 align=2\n"
              "error line=9 column=31 code=10 text=\"webvtt-cue end-time must have value greater than start-time\"\n"
              "summary read=0 cues=2 errors=1\n");
}

}  // namespace
