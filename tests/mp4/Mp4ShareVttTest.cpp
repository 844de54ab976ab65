// An MP4 recording read in place from a share keeps the trace points of its
// companion WebVTT file, which lies on the same share.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Mp4Fixtures.h"
#include "TestSupport.h"
#include "mp4/CMp4Parser.h"
#include "sidefiles/VttFileReader.h"
#include "win32/Errors.h"
#include "win32/FileApi.h"
#include "win32/UncFiles.h"

namespace fs = std::filesystem;

namespace {

// Share names served from the bytes of local files, read in short pieces as
// a network client delivers them.
struct ShareContents {
    // `files` maps full share names to their bytes. `opened` collects the names that were opened
    // successfully, so that a test can tell which files were really read.
    std::map<std::string, std::string> files;
    std::set<std::string> opened;
};

// Refers to the bytes in the map without copying them, so the entry must outlive the file. Adding
// further entries is harmless, as a std::map does not move its elements.
class MemoryFile : public win32::IUncFile {
public:
    explicit MemoryFile(const std::string& bytes) : m_bytes(bytes) {}
    BOOL Size(LONGLONG* pllSize, DWORD*) override {
        *pllSize = static_cast<LONGLONG>(m_bytes.size());
        return TRUE;
    }
    BOOL ReadAt(LONGLONG llOffset, void* pBuffer, DWORD dwToRead, DWORD* pdwRead, DWORD*) override {
        *pdwRead = 0;
        // Reading at or past the end is a success with 0 bytes, which is how a reader learns that
        // the file is over.
        if (llOffset < 0 || llOffset >= static_cast<LONGLONG>(m_bytes.size())) return TRUE;
        // The least of what was asked for, 1000 and what is left: 4096 bytes requested at offset
        // 500 of a 1200-byte file give 700, at offset 0 they give 1000. A reader that does not
        // loop until it has enough therefore gets truncated data.
        const std::size_t count =
            std::min<std::size_t>({dwToRead, 1000, m_bytes.size() - static_cast<std::size_t>(llOffset)});
        m_bytes.copy(static_cast<char*>(pBuffer), count, static_cast<std::size_t>(llOffset));
        *pdwRead = static_cast<DWORD>(count);
        return TRUE;
    }

private:
    const std::string& m_bytes;
};

class MemoryShare : public win32::IUncFileProvider {
public:
    explicit MemoryShare(std::shared_ptr<ShareContents> contents) : m_contents(std::move(contents)) {}
    std::unique_ptr<win32::IUncFile> Open(const std::string& unc, DWORD* pdwError) override {
        auto it = m_contents->files.find(unc);
        if (it == m_contents->files.end()) {
            *pdwError = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        // Recorded only once the name is found, so a failed attempt leaves no trace in `opened`.
        m_contents->opened.insert(unc);
        return std::make_unique<MemoryFile>(it->second);
    }
    // Asking for attributes is not recorded as an open, so a mere check for existence does not
    // disturb the tests' comparison of `opened`.
    DWORD Attributes(const std::string& unc, DWORD* pdwError) override {
        if (m_contents->files.count(unc)) return FILE_ATTRIBUTE_NORMAL;
        *pdwError = ERROR_FILE_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }

private:
    // Shared with ScopedShare, so a test can add files and look at `opened` while the provider is
    // registered.
    std::shared_ptr<ShareContents> m_contents;
};

// Registers the share for one test and removes it afterwards.
class ScopedShare {
public:
    ScopedShare() : contents(std::make_shared<ShareContents>()) {
        win32::SetUncFileProvider(std::make_shared<MemoryShare>(contents));
    }
    ~ScopedShare() { win32::SetUncFileProvider(nullptr); }
    std::shared_ptr<ShareContents> contents;
};

// Four cues starting at 0.5, 0.9, 1.6 and 1.7 seconds. The first three end where they start; the
// last one spans 0.2 seconds.
const char kTwoPoints[] =
    "WEBVTT\n\n00:00:00.500 --> 00:00:00.500\nA\n\n00:00:00.900 --> 00:00:00.900\nB\n\n"
    "00:00:01.600 --> 00:00:01.600\nC\n\n00:00:01.700 --> 00:00:01.900\nD\n";

struct ParsedTraces {
    bool opened = false;
    Mp4AnalysisResults results;
    std::vector<double> times;
};

// Results and index points are fetched even if Open fails, so callers check `opened` before they
// rely on the rest.
ParsedTraces ParseForIndexing(const std::string& name) {
    ParsedTraces parsed;
    CMp4Parser parser(PARSING_FOR_INDEXING);
    parsed.opened = parser.Open(name.c_str(), {.ppsOnKeyFrames = true}, 0);
    parser.GetAnalysisResults(&parsed.results);
    Mp4IndexData index;
    parser.GetIndexPoints(&index);
    for (const auto& point : index.m_vecTracePoints) parsed.times.push_back(point->time);
    return parsed;
}

}  // namespace

// The local parse supplies the reference. Requiring exactly two points keeps the later comparison
// from succeeding on two empty lists; the reader alone delivers all four cues of the same text, as
// the next test shows.
TEST(Mp4ShareVtt, CompanionOnTheShareGivesTheSameTracePointsAsLocally) {
    ScopedShare share;
    const std::string recording = bptest::ReadFile(mp4test::AacFixture());
    // A dot in the server and folder names, as evidence shares are often named.
    const std::string folder = "\\\\evidence.srv\\cases\\2019.04\\";
    share.contents->files[folder + "rec.mp4"] = recording;
    share.contents->files[folder + "rec.vtt"] = kTwoPoints;
    share.contents->files[folder + "bare.mp4"] = recording;

    bptest::TempDir dir;
    bptest::WriteFile(dir / "rec.mp4", recording);
    bptest::WriteFile(dir / "rec.vtt", kTwoPoints);
    const ParsedTraces local = ParseForIndexing((dir / "rec.mp4").string());
    ASSERT_TRUE(local.opened);
    ASSERT_EQ(local.times.size(), 2u);

    const ParsedTraces onShare = ParseForIndexing(folder + "rec.mp4");
    ASSERT_TRUE(onShare.opened);
    // Proves that the points came from the companion on the share, since the local copy has the
    // same content.
    EXPECT_TRUE(share.contents->opened.count(folder + "rec.vtt"));
    EXPECT_TRUE(onShare.results.bVttExists);
    EXPECT_TRUE(onShare.results.bVttRead);
    EXPECT_EQ(onShare.times, local.times);

    // Without a companion on the share there is none, and nothing else is
    // read in its place.
    share.contents->opened.clear();
    const ParsedTraces bare = ParseForIndexing(folder + "bare.mp4");
    ASSERT_TRUE(bare.opened);
    EXPECT_FALSE(bare.results.bVttExists);
    EXPECT_TRUE(bare.times.empty());
    // The exact set matters: rec.vtt lies in the same folder and must not be taken for the
    // companion of bare.mp4.
    EXPECT_EQ(share.contents->opened, std::set<std::string>{folder + "bare.mp4"});
}

TEST(Mp4ShareVtt, ReaderTakesShareNamesAndLeavesLocalNamesLocal) {
    ScopedShare share;
    const std::string name = "\\\\srv\\cases\\a.vtt";
    share.contents->files[name] = kTwoPoints;
    std::vector<double> starts;
    // The lambda captures nothing; the target vector reaches it through the untyped pointer given
    // to ReadVttFile.
    auto collect = [](void* out, std::unique_ptr<WebVttCue> cue) {
        static_cast<std::vector<double>*>(out)->push_back(cue->startTime);
    };
    EXPECT_TRUE(ReadVttFile(name, collect, &starts));
    const std::vector<double> expected{0.5, 0.9, 1.6, 1.7};
    ASSERT_EQ(starts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(starts[i], expected[i], 1e-9);
    EXPECT_FALSE(ReadVttFile("\\\\srv\\cases\\missing.vtt", collect, &starts));

    // A local file whose name merely contains backslashes is still a local
    // file, and never reaches the share.
    bptest::TempDir dir;
    // The registered share name is embedded behind an "x", so a check that finds the double
    // backslash anywhere but at the start would go to the share.
    const fs::path local = dir / "x\\\\srv\\cases\\a.vtt";
    bptest::WriteFile(local, kTwoPoints);
    // The callback appends, so without this the four cues of the first read would still be there
    // and the count would be 8.
    starts.clear();
    share.contents->opened.clear();
    EXPECT_TRUE(ReadVttFile(local.string(), collect, &starts));
    EXPECT_EQ(starts.size(), 4u);
    EXPECT_TRUE(share.contents->opened.empty());
}
