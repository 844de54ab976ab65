// The lister's view of a file (the oracle the tests compare recordings
// with), the index records and the metadata record layout.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "kvz/BoxHeader.h"
#include "kvz/BoxScanner.h"
#include "kvz/HeaderXml.h"
#include "kvz/ByteOrder.h"
#include "kvz/IndexRecord.h"
#include "kvz/MetadataRecord.h"
#include "kvz/NalFraming.h"

using namespace kvz;

namespace {

// The bytes really laid down are always a header plus `payload` bytes, whatever the header claims.
// A nonzero `sizeField` makes only the claim wrong, so `MakeBox(1, 6, 0, 0, 16)` is 24 bytes long
// but says 16; passing another `magic` spoils just that field.
Bytes MakeBox(uint16_t id, uint32_t flags, uint32_t time, size_t payload, uint32_t sizeField = 0,
              const uint8_t* magic = kMagic) {
    // Zero means the true size, so a header that claims a size of 0 can't be made with this
    // helper.
    BoxHeader h{sizeField ? sizeField : static_cast<uint32_t>(kHeaderSize + payload), id, flags, time};
    auto header = EncodeHeader(h, magic);
    Bytes out(header.begin(), header.end());
    // The resize keeps the header and fills only what follows it, so boxes with equal payload
    // lengths have equal payloads.
    out.resize(kHeaderSize + payload, 0x11);
    return out;
}

// The filler byte is no ASCII letter, so no run of it can be taken for the start of a magic
// spelled in letters.
Bytes Garbage(size_t n) { return Bytes(n, 0xA5); }

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Only kind and offset are compared; the sizes of damaged entries are not pinned here.
struct ScanCase {
    const char* name;
    Bytes file;
    std::vector<std::pair<EntryKind, uint64_t>> expected;  // kind, offset
};

}  // namespace

// Expected offsets are running sums of the part lengths, with 24 bytes for a header. In the second
// case 3 bytes of garbage and a 34-byte box put the next garbage at 37, and its 5 bytes put the
// last box at 42. A header with an impossible size is stepped over as 24 bytes, not by the size it
// claims: the undersize case claims 16, yet the next box is found at 24.
TEST(BoxScanner, ReportsEachKindOfDamageWhereItLies) {
    const uint8_t lost[4] = {'x', 'b', 'o', 'x'};
    Bytes cutBox = MakeBox(3, 6, 7, 40);
    // Of the 64 bytes, the whole header and 6 of the 40 payload bytes stay, so the size can still
    // be read but runs past the end.
    cutBox.resize(30);
    Bytes cutHeader = MakeBox(3, 6, 7, 40);
    // Half a header is left, which must still be listed as a cut and not as garbage.
    cutHeader.resize(12);
    const ScanCase cases[] = {
        {"back to back", Join({MakeBox(1, 6, 0, 10), MakeBox(5, 2, 0, 57)}),
         {{EntryKind::Box, 0}, {EntryKind::Box, 34}}},
        {"garbage before and between", Join({Garbage(3), MakeBox(1, 6, 0, 10), Garbage(5), MakeBox(1, 2, 3000, 4)}),
         {{EntryKind::Garbage, 0}, {EntryKind::Box, 3}, {EntryKind::Garbage, 37}, {EntryKind::Box, 42}}},
        {"size 819,201 then its filler", Join({MakeBox(1, 6, 0, 0, kMaxBoxSize + 1), Garbage(100), MakeBox(1, 2, 0, 4)}),
         {{EntryKind::Oversize, 0}, {EntryKind::Garbage, 24}, {EntryKind::Box, 124}}},
        {"size below 24", Join({MakeBox(1, 6, 0, 0, 16), MakeBox(1, 2, 0, 4)}),
         {{EntryKind::Undersize, 0}, {EntryKind::Box, 24}}},
        {"follower without magic", Join({MakeBox(1, 6, 0, 10), MakeBox(5, 2, 0, 57, 0, lost), MakeBox(3, 6, 0, 8)}),
         {{EntryKind::Box, 0}, {EntryKind::NoMagic, 34}, {EntryKind::Box, 115}}},
        {"last box cut", Join({MakeBox(1, 6, 0, 10), cutBox}), {{EntryKind::Box, 0}, {EntryKind::Cut, 34}}},
        {"last header cut", Join({MakeBox(1, 6, 0, 10), cutHeader}), {{EntryKind::Box, 0}, {EntryKind::Cut, 34}}},
        {"no box at all", Garbage(50), {{EntryKind::Garbage, 0}}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = ScanRecording(c.file.data(), c.file.size());
        // This has to stop the test on a mismatch, since the loop below indexes `expected` by the
        // positions of `entries`.
        ASSERT_EQ(entries.size(), c.expected.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].kind, c.expected[i].first) << i;
            EXPECT_EQ(entries[i].offset, c.expected[i].second) << i;
        }
    }
}

// The first time lies just below the 32-bit wrap and would turn negative if it were held or
// printed as signed. The second box has no payload, so its hash is that of zero bytes. The round
// trip through text compares whole entries, so a field that the text form dropped or altered would
// show up here.
TEST(BoxScanner, BoxLinesCarryHeaderFieldsAndPayloadMd5AndSurviveTheTextForm) {
    Bytes file = Join({MakeBox(2, 6, 0xFFFFF000u, 10), MakeBox(4, 6, 1920, 0)});
    auto entries = ScanRecording(file.data(), file.size());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].streamId, 2);
    EXPECT_EQ(entries[0].flags, 6u);
    EXPECT_EQ(entries[0].time, 0xFFFFF000u);
    EXPECT_EQ(entries[0].size, 34u);
    EXPECT_EQ(entries[1].md5, "d41d8cd98f00b204e9800998ecf8427e");  // empty payload
    EXPECT_EQ(ParseManifest(FormatManifest(entries)), entries);
}

TEST(IndexRecords, TakeVideoKeyBoxesAndTracePointsOfBothCamerasInFileOrder) {
    std::vector<ManifestEntry> entries;
    // Size and hash keep their defaults, as the expected records are made of id, time and offset
    // alone.
    auto add = [&](uint16_t id, uint32_t flags, uint32_t time, uint64_t offset, EntryKind kind = EntryKind::Box) {
        ManifestEntry e;
        e.kind = kind;
        e.streamId = id;
        e.flags = flags;
        e.time = time;
        e.offset = offset;
        entries.push_back(e);
    };
    add(1, 0x1, 0, 0);                         // configuration
    add(1, 0x6, 100, 50);                      // key
    add(3, 0x6, 100, 60);                      // audio: no record
    add(17, 0x4, 3100, 70);                    // trace on Video 1
    add(6, 0x4, 3100, 94);                     // trace only: no record
    add(1, 0x2, 3100, 118);                    // not a key
    add(1, 0x82, 3100, 200);                   // not a frame
    add(2, 0x6, 6100, 300);                    // Video 2 key
    add(18, 0x4, 6100, 400);                   // trace on Video 2
    add(1, 0x6, 9100, 500, EntryKind::Cut);    // damaged: no record
    // Ids 1 and 2 give a record only with flags 0x6, ids 17 and 18 with 0x4, and the damaged entry
    // gives none even though its id and flags would qualify.
    auto records = IndexFromManifest(entries);
    std::vector<IndexRecord> expected = {{1, 100, 50}, {17, 3100, 70}, {2, 6100, 300}, {18, 6100, 400}};
    EXPECT_EQ(records, expected);

    Bytes bytes = EncodeIndex(records);
    ASSERT_EQ(bytes.size(), 64u);
    // A record is a 4-byte id, a 4-byte time and an 8-byte offset, all big-endian: 17, then 3100
    // as 0x0C1C, then 70. Four such records make the 64 bytes checked above.
    const uint8_t second[16] = {0, 0, 0, 17, 0, 0, 0x0C, 0x1C, 0, 0, 0, 0, 0, 0, 0, 70};
    EXPECT_EQ(std::memcmp(bytes.data() + 16, second, 16), 0);
    // 79 bytes hold four records of 16 and 15 bytes left over, which the decoder has to drop.
    bytes.resize(bytes.size() + 15);  // a partial record is not a record
    EXPECT_EQ(DecodeIndex(bytes), expected);
}

TEST(MetadataRecord, HoldsBigEndianWordsThenSeventeenBytesAndChangesOverTime) {
    MetadataValues v = MakeMetadataValues(7, 42, 3);
    Bytes record = EncodeMetadata(v);
    ASSERT_EQ(record.size(), kMetadataRecordSize);
    EXPECT_EQ(GetBe32(&record[0]), 42u);  // frame number in the unread first word
    // The word is read back unsigned, so the cast is needed to get a negative degree value such as
    // -97.
    EXPECT_EQ(static_cast<int32_t>(GetBe32(&record[16])), v.longitudeDegrees);
    EXPECT_EQ(static_cast<int32_t>(GetBe32(&record[20])), v.longitudeFraction);
    EXPECT_EQ(GetBe32(&record[32]), v.speed);
    EXPECT_EQ(record[43], v.lights);
    EXPECT_EQ(record[55], v.inCarAudio);
    // West of Greenwich: degrees and fraction share the sign.
    EXPECT_EQ(v.longitudeDegrees, -97);
    EXPECT_LT(v.longitudeFraction, 0);
    EXPECT_EQ(v.latitudeDegrees, 32);
    // A shorter length gives a plain prefix of the full record, with no field moved or rewritten.
    EXPECT_EQ(EncodeMetadata(v, 40), Bytes(record.begin(), record.begin() + 40));

    // Over 20 seconds the triggers, speeds and microphone states all move.
    bool lights[2] = {}, siren[2] = {}, mic[3] = {};
    std::set<uint32_t> speeds;
    // Each step advances one second and 30 frames. The flags collect which states have been seen,
    // and the checks after the loop need both states of each trigger and all three microphone
    // states.
    for (uint32_t s = 0; s < 20; ++s) {
        MetadataValues m = MakeMetadataValues(7, s * 30, s);
        lights[m.lights != 0] = siren[m.siren != 0] = true;
        // Guards the index into `mic`, which has three slots, and so must come before it.
        ASSERT_LE(m.microphone1, 2);
        mic[m.microphone1] = true;
        speeds.insert(m.speed);
    }
    EXPECT_TRUE(lights[0] && lights[1] && siren[0] && siren[1]);
    EXPECT_TRUE(mic[0] && mic[1] && mic[2]);
    EXPECT_GT(speeds.size(), 10u);
    // Frame and second are the same as for `record`, so the difference comes from the first
    // argument alone.
    EXPECT_NE(EncodeMetadata(MakeMetadataValues(8, 42, 3)), record);
}

namespace {

// The long payload must decode to the same values despite its extra byte. The short one ends
// before the single-byte fields, which then take defaults: 0 for the radar target but 2 for the
// microphone and audio states.
TEST(MetadataRecord, DecodesAsThePlayerReadsShortAndLongPayloads) {
    MetadataValues v = MakeMetadataValues(5, 45, 1);
    // The largest 32-bit value would print as -1 if it were handled as signed on the way.
    v.heading = 4294967295u;
    // Differs from the default of 2, so the check on the short record can't pass by reading the
    // written value.
    v.microphone1 = 1;
    Bytes record = EncodeMetadata(v);
    record.push_back(0xEE);  // past the record: ignored
    const MetadataValues back = DecodeMetadata(record.data(), record.size());
    // The comparison goes through the text form, so it covers the fields that the line prints.
    EXPECT_EQ(FormatMetadataLine(7, back), FormatMetadataLine(7, v));
    EXPECT_NE(FormatMetadataLine(7, back).find("heading=4294967295 "), std::string::npos);

    const Bytes shortRecord = EncodeMetadata(v, 40);
    const MetadataValues cut = DecodeMetadata(shortRecord.data(), shortRecord.size());
    EXPECT_EQ(cut.heading, v.heading);
    EXPECT_EQ(cut.radarTarget, 0);
    EXPECT_EQ(cut.microphone1, 2) << "a state the recorder did not write is unknown";
    EXPECT_EQ(cut.inCarAudio, 2);
}

// By default the metric element is present and false, and there are no time zone elements.
// Clearing the optional leaves the element out altogether instead of writing it empty, and the two
// time zone strings appear exactly as given.
TEST(HeaderXml, MetricAndTimeZoneElementsAsAsked) {
    HeaderXmlFields f;
    EXPECT_NE(FormatHeaderXml(f).find("<metric>false</metric>"), std::string::npos);
    EXPECT_EQ(FormatHeaderXml(f).find("dts_"), std::string::npos);
    f.metric.reset();
    f.dtsTz = "-05:00";
    f.dtsDst = "true";
    const std::string xml = FormatHeaderXml(f);
    EXPECT_EQ(xml.find("<metric>"), std::string::npos);
    EXPECT_NE(xml.find("<dts_tz>-05:00</dts_tz>"), std::string::npos);
    EXPECT_NE(xml.find("<dts_dst>true</dts_dst>"), std::string::npos);
}

}  // namespace
