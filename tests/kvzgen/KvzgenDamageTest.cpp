// Each damage option of kvzgen puts exactly its damage into an otherwise
// unchanged recording, as the lister sees it and as the manifest says.
#include <gtest/gtest.h>

#include <algorithm>

#include "KvzFixture.h"
#include "TestSupport.h"
#include "kvz/BoxHeader.h"

namespace fs = std::filesystem;
using bptest::ShellQuote;
using namespace kvz;
using namespace kvztest;

namespace {

// What a reader can play or index: boxes and box-shaped damage, without the
// extra 0x82 boxes, as (id, flags, time, md5).
std::vector<std::tuple<uint16_t, uint32_t, uint32_t, std::string>> Content(const std::vector<ManifestEntry>& entries) {
    std::vector<std::tuple<uint16_t, uint32_t, uint32_t, std::string>> out;
    for (const auto& e : entries) {
        bool boxShaped = e.kind == EntryKind::Box || e.kind == EntryKind::NoMagic || e.kind == EntryKind::Cut;
        if (!boxShaped || e.flags == 0x82) continue;
        out.emplace_back(e.streamId, e.flags, e.time, e.kind == EntryKind::Cut ? "" : e.md5);
    }
    return out;
}

size_t IndexOfKind(const std::vector<ManifestEntry>& entries, EntryKind kind) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.kind == kind; });
    return static_cast<size_t>(it - entries.begin());
}

struct DamageCase {
    const char* options;
    EntryKind kind;
    uint32_t sizeField;  // of the damaged entry; 0: not checked
};

}  // namespace

TEST(KvzgenDamage, EachOptionAddsExactlyItsDamage) {
    bptest::TempDir dir;
    const fs::path clean = dir / "clean.kvz";
    MakeRecording(clean, "--duration 4", "--wrap-at 1");
    const auto cleanEntries = ListBoxes(clean);
    const auto cleanContent = Content(cleanEntries);
    const uint32_t start = static_cast<uint32_t>(4294967296ull - 90000);
    const uint32_t at2s = static_cast<uint32_t>(start + 2 * 90000);  // past the wrap

    const DamageCase cases[] = {
        {"--garbage 2:100", EntryKind::Garbage, 100},
        {"--oversize 2", EntryKind::Oversize, 819201},
        {"--undersize 2:8", EntryKind::Undersize, 8},
        {"--no-magic-follower 2", EntryKind::NoMagic, 0},
        {"--flags82 2", EntryKind::Box, 0},
        {"--cut-last 10", EntryKind::Cut, cleanEntries.back().size},
    };
    int n = 0;
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.options);
        const fs::path rec = dir / ("damaged" + std::to_string(++n) + ".kvz");
        std::string errors;
        ASSERT_EQ(RunKvzgen("-i " + ShellQuote((dir / "clean-cam1.mp4").string()) + " -o " +
                                ShellQuote(rec.string()) + " --wrap-at 1 " + c.options,
                            &errors),
                  0)
            << errors;
        const auto entries = ListBoxes(rec);
        ASSERT_EQ(ReadManifest(rec), entries) << "manifest and lister disagree";

        if (std::string(c.options).find("flags82") != std::string::npos) {
            // An extra copy of the Video 1 frame at 2 s, right before it.
            auto extra = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.flags == 0x82; });
            ASSERT_NE(extra, entries.end());
            ASSERT_NE(extra + 1, entries.end());
            EXPECT_EQ(extra->streamId, kVideo1);
            EXPECT_EQ(extra->time, at2s);
            EXPECT_EQ(extra->md5, (extra + 1)->md5);
            EXPECT_EQ((extra + 1)->flags, 6u);
            EXPECT_EQ(entries.size(), cleanEntries.size() + 1);
        } else {
            size_t i = IndexOfKind(entries, c.kind);
            ASSERT_LT(i, entries.size());
            const ManifestEntry& damaged = entries[i];
            if (c.sizeField) {
                EXPECT_EQ(damaged.size, c.sizeField);
            }
            if (c.kind == EntryKind::Cut) {
                EXPECT_EQ(i + 1, entries.size());
                EXPECT_EQ(fs::file_size(rec), fs::file_size(clean) - 10);
            } else if (c.kind == EntryKind::NoMagic) {
                // It follows the Video 1 frame at 2 s (and is its metadata).
                ASSERT_GT(i, 0u);
                EXPECT_EQ(entries[i - 1].streamId, kVideo1);
                EXPECT_EQ(entries[i - 1].time, at2s);
                EXPECT_EQ(damaged.streamId, kMetadata);
            } else {
                // Inserted before the first media box at 2 s, and nothing else
                // is: the rest of the file is the clean file's boxes.
                ASSERT_LT(i + 1, entries.size());
                size_t next = c.kind == EntryKind::Oversize ? i + 2 : i + 1;
                if (c.kind == EntryKind::Oversize) {
                    EXPECT_EQ(entries[i + 1].kind, EntryKind::Garbage);
                    EXPECT_EQ(entries[i + 1].size, 819201u - 24);
                }
                EXPECT_EQ(entries[next].kind, EntryKind::Box);
                EXPECT_EQ(entries[next].time, at2s);
                EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                        [](const auto& e) { return e.kind != EntryKind::Box; }),
                          c.kind == EntryKind::Oversize ? 2 : 1);
            }
        }
        auto expected = cleanContent;
        if (c.kind == EntryKind::Cut) std::get<3>(expected.back()).clear();  // its payload is short
        EXPECT_EQ(Content(entries), expected);
    }
}
