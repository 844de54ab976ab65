// The ISO BMFF reader on synthetic files whose every sample is known: the
// structural variants a recording may use, damaged tables and the lookups'
// cursors walked forwards, backwards and at random.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "SyntheticMovie.h"
#include "mp4/Mp4Reader.h"
#include "mp4/Mp4SampleTable.h"

using namespace mp4test;

namespace {

// Gives a holder that tests false when the reader refuses the bytes, which the refusal tests rely
// on. Callers that go on to use the handle keep the bytes in a named variable declared before it,
// so the bytes outlive the handle.
Mp4FileHolder OpenBytes(const Bytes& b) { return Mp4FileHolder(MP4ReadFromBytes(b.data(), b.size())); }

// Compares one track, sample by sample, with what the generator recorded. A failed ASSERT here
// leaves only this helper, so the calling test goes on with its next check. The count is asserted
// first because the loop takes its length from the expected list.
void ExpectTrack(MP4FileHandle h, MP4TrackId id, const std::vector<SyntheticSample>& expected, const Bytes& file) {
    ASSERT_EQ(MP4GetTrackNumberOfSamples(h, id), expected.size());
    std::uint32_t largest = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Sample ids start at 1, so expected[0] is sample 1.
        MP4SampleId n = static_cast<MP4SampleId>(i + 1);
        const auto& s = expected[i];
        EXPECT_EQ(MP4GetSampleTime(h, id, n), s.time) << "sample " << n;
        EXPECT_EQ(MP4GetSampleFileOffset(h, id, n), s.offset) << "sample " << n;
        EXPECT_EQ(MP4GetSampleSize(h, id, n), s.size) << "sample " << n;
        // The sync answer has three values: 1 and 0 for samples that exist, and -1 for an id
        // outside the track, as checked at the end.
        EXPECT_EQ(MP4GetSampleSync(h, id, n), s.sync ? 1 : 0) << "sample " << n;
        // Three bytes more than the sample needs, so the length must really be written by the
        // read: a sample of 10 bytes goes in with a capacity of 13 and has to come back as 10.
        std::vector<std::uint8_t> buffer(s.size + 3);
        std::uint8_t* p = buffer.data();
        std::uint32_t len = static_cast<std::uint32_t>(buffer.size());
        ASSERT_TRUE(MP4ReadSample(h, id, n, &p, &len)) << "sample " << n;
        ASSERT_EQ(len, s.size);
        // Sample offsets count from the start of the file, so the expected bytes are taken
        // straight from the file image.
        EXPECT_EQ(0, std::memcmp(p, file.data() + s.offset, s.size));
        largest = std::max(largest, s.size);
    }
    EXPECT_EQ(MP4GetTrackMaxSampleSize(h, id), largest);
    // Outside the track: the invalid answers callers rely on.
    auto past = static_cast<MP4SampleId>(expected.size() + 1);
    // Both ends are tried: the id after the last sample, and 0, which lies before the first.
    EXPECT_EQ(MP4GetSampleTime(h, id, past), MP4_INVALID_TIMESTAMP);
    EXPECT_EQ(MP4GetSampleTime(h, id, 0), MP4_INVALID_TIMESTAMP);
    EXPECT_EQ(MP4GetSampleSize(h, id, past), 0u);
    EXPECT_EQ(MP4GetSampleSync(h, id, past), -1);
    EXPECT_EQ(MP4GetSampleFileOffset(h, id, past), MP4_INVALID_OFFSET);
}

}  // namespace

// The expectations in the loop are the same for every layout; only the way the boxes are written
// differs. A new variant must therefore keep the two tracks, their ids and their durations.
TEST(Mp4Reader, StructuralVariantsGiveTheSameSamples) {
    struct Case {
        const char* name;
        SyntheticOptions options;
    };
    // Options a case does not name keep their defaults. The size-0 mdat also needs moovFirst: a
    // box of size 0 runs to the end of the file, so no moov box could follow it.
    std::vector<Case> cases = {
        {"mdat first", {}},
        {"moov first", {.moovFirst = true}},
        {"64-bit mdat size", {.largeMdat = true}},
        {"size-0 mdat", {.moovFirst = true, .mdatSizeZero = true}},
        {"co64", {.co64 = true}},
        {"stz2 16 bit", {.stz2Bits = 16}},
        {"stz2 8 bit", {.stz2Bits = 8}},
        {"stz2 4 bit", {.stz2Bits = 4}},
        {"no stss", {.withStss = false}},
        {"version 1 headers", {.version1Headers = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticMovie m = MakeSyntheticMovie(c.options);
        auto h = OpenBytes(m.file);
        ASSERT_TRUE(h);
        EXPECT_EQ(MP4GetTimeScale(h.get()), 1000u);
        // Movie time: 400 units at 1000 per second are 0.4 s. The track durations below count in
        // each track's own time scale instead.
        EXPECT_EQ(MP4GetDuration(h.get()), 400u);
        ASSERT_EQ(MP4GetNumberOfTracks(h.get()), 2u);
        EXPECT_EQ(MP4FindTrackId(h.get(), 0), 1u);
        EXPECT_EQ(MP4FindTrackId(h.get(), 1), 2u);
        // Track indexes start at 0 while the ids here start at 1, so index 2 is the first one past
        // the two tracks.
        EXPECT_EQ(MP4FindTrackId(h.get(), 2), MP4_INVALID_TRACK_ID);
        EXPECT_EQ(MP4GetTrackTimeScale(h.get(), 1), 90000u);
        // The sum of the video's sample durations: 6 x 3003 + 4 x 1500 = 18018 + 6000 = 24018, in
        // units of 1/90000 s.
        EXPECT_EQ(MP4GetTrackDuration(h.get(), 1), 24018u);
        // The expected samples come from the movie built with the same options, so the case
        // without an stss box is held to the sync flags of its own movie.
        ExpectTrack(h.get(), 1, m.video, m.file);
        ExpectTrack(h.get(), 2, m.audio, m.file);
    }
}

// Asks each question of the track it fits and many of them also of the other track, because a
// caller must be able to tell "not this kind of track" from a real value.
TEST(Mp4Reader, TrackDescriptions) {
    SyntheticMovie m = MakeSyntheticMovie({});
    auto h = OpenBytes(m.file);
    ASSERT_TRUE(h);
    EXPECT_STREQ(MP4GetTrackType(h.get(), 1), "vide");
    EXPECT_STREQ(MP4GetTrackType(h.get(), 2), "soun");
    EXPECT_STREQ(MP4GetTrackMediaDataName(h.get(), 1), "avc1");
    EXPECT_STREQ(MP4GetTrackMediaDataName(h.get(), 2), "mp4a");
    EXPECT_EQ(MP4GetTrackVideoWidth(h.get(), 1), 64);
    EXPECT_EQ(MP4GetTrackVideoHeight(h.get(), 1), 48);
    std::uint8_t profile = 0, level = 0;
    ASSERT_TRUE(MP4GetTrackH264ProfileLevel(h.get(), 1, &profile, &level));
    // 0x42 is 66, the H.264 Baseline profile, and 0x1E is 30, which stands for level 3.0.
    EXPECT_EQ(profile, 0x42);
    EXPECT_EQ(level, 0x1E);
    std::uint32_t lengthSize = 0;
    ASSERT_TRUE(MP4GetTrackH264LengthSize(h.get(), 1, &lengthSize));
    // The avcC box stores this length less one: the property read further down gives 3 for the
    // same field.
    EXPECT_EQ(lengthSize, 4u);
    std::vector<std::vector<std::uint8_t>> sps, pps;
    ASSERT_TRUE(MP4GetTrackH264SeqPictHeaders(h.get(), 1, &sps, &pps));
    ASSERT_EQ(sps.size(), 1u);
    ASSERT_EQ(pps.size(), 1u);
    EXPECT_EQ(sps[0], m.sps);
    EXPECT_EQ(pps[0], m.pps);
    // Track 2 is sound and has no avcC box, so the call has to report failure.
    EXPECT_FALSE(MP4GetTrackH264ProfileLevel(h.get(), 2, &profile, &level));

    std::uint64_t v = 0;
    // The path names the boxes below the track, joined by dots, and ends in a field of the last
    // box.
    EXPECT_TRUE(MP4GetTrackIntegerProperty(h.get(), 1, "mdia.minf.stbl.stsd.avc1.avcC.numOfSequenceParameterSets", &v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(MP4GetTrackIntegerProperty(h.get(), 1, "mdia.minf.stbl.stsd.avc1.avcC.numOfPictureParameterSets", &v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(MP4GetTrackIntegerProperty(h.get(), 1, "mdia.minf.stbl.stsd.avc1.avcC.lengthSizeMinusOne", &v));
    EXPECT_EQ(v, 3u);
    EXPECT_TRUE(MP4GetTrackIntegerProperty(h.get(), 2, "mdia.mdhd.language", &v));
    // The mdhd box packs a language as three letters of five bits, each less 0x60: 5, 14 and 7
    // give 5 x 1024 + 14 x 32 + 7 = 0x15C7, which is "eng".
    EXPECT_EQ(v, 0x15C7u);
    // The same path succeeds on track 1, so it is the track that makes it fail; the next path
    // fails because no such box exists.
    EXPECT_FALSE(MP4GetTrackIntegerProperty(h.get(), 2, "mdia.minf.stbl.stsd.avc1.avcC.lengthSizeMinusOne", &v));
    EXPECT_FALSE(MP4GetTrackIntegerProperty(h.get(), 1, "mdia.no.such", &v));

    // 0x40 is the object type of MPEG-4 audio. A track without an esds box answers 0.
    EXPECT_EQ(MP4GetTrackEsdsObjectTypeId(h.get(), 2), 0x40);
    EXPECT_EQ(MP4GetTrackEsdsObjectTypeId(h.get(), 1), 0);
    std::vector<std::uint8_t> config;
    ASSERT_TRUE(MP4GetTrackESConfiguration(h.get(), 2, &config));
    EXPECT_EQ(config, m.audioConfig);
    EXPECT_FALSE(MP4GetTrackESConfiguration(h.get(), 1, &config));
    EXPECT_EQ(MP4GetTrackAudioChannels(h.get(), 2), 2);
    EXPECT_EQ(MP4GetTrackAudioChannels(h.get(), 1), -1);
    EXPECT_EQ(MP4GetTrackBitRate(h.get(), 2), 96000u);  // the esds average
    EXPECT_GT(MP4GetTrackBitRate(h.get(), 1), 0u);      // from the sample sizes
    std::string info = MP4Info(h.get());
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // text begins with the heading line.
    EXPECT_EQ(info.rfind("Track\tType\tInfo\n", 0), 0u);
    EXPECT_NE(info.find("1\tvideo\t"), std::string::npos);
    EXPECT_NE(info.find("2\taudio\t"), std::string::npos);
}

// Callers may pass on a failed open or an unknown track id without a check of their own: each call
// must answer with its empty value, which is 0, -1, a null pointer or an empty string depending on
// the call.
TEST(Mp4Reader, InvalidHandleAndTrackAnswerEmpty) {
    MP4FileHandle none = MP4_INVALID_FILE_HANDLE;
    EXPECT_EQ(MP4GetNumberOfTracks(none), 0u);
    EXPECT_EQ(MP4GetDuration(none), 0u);
    EXPECT_EQ(MP4FindTrackId(none, 0), MP4_INVALID_TRACK_ID);
    EXPECT_EQ(MP4GetTrackType(none, 1), nullptr);
    EXPECT_EQ(MP4GetSampleSync(none, 1, 1), -1);
    EXPECT_EQ(MP4Info(none), "");
    MP4Close(none);
    SyntheticMovie m = MakeSyntheticMovie({});
    auto h = OpenBytes(m.file);
    // The movie's tracks have the ids 1 and 2, so 7 names none.
    EXPECT_EQ(MP4GetTrackType(h.get(), 7), nullptr);
    EXPECT_EQ(MP4GetTrackNumberOfSamples(h.get(), 7), 0u);
    EXPECT_EQ(MP4GetTrackAudioChannels(h.get(), 7), -1);
}

TEST(Mp4Reader, MoovOnlyFileHasTablesButNoSampleBytes) {
    SyntheticMovie m = MakeSyntheticMovie({});
    // mdat first: the moov box is the tail of the file.
    std::size_t moovStart = m.file.size();
    // A box starts with four size bytes and then its type, so a match at i + 4 puts the start at
    // i. The bound i + 8 keeps the comparison inside the file. The last match wins, which passes
    // over the same four letters among earlier sample bytes. With no match the tail is empty, and
    // the open below fails.
    for (std::size_t i = 0; i + 8 <= m.file.size(); ++i)
        if (std::memcmp(&m.file[i + 4], "moov", 4) == 0) moovStart = i;
    Bytes tail(m.file.begin() + static_cast<std::ptrdiff_t>(moovStart), m.file.end());
    auto h = OpenBytes(tail);
    ASSERT_TRUE(h);
    // The chunk offsets still count from the start of the whole file, so the tables must give the
    // old positions although the bytes there are gone.
    ASSERT_EQ(MP4GetTrackNumberOfSamples(h.get(), 1), m.video.size());
    for (std::size_t i = 0; i < m.video.size(); ++i)
        EXPECT_EQ(MP4GetSampleFileOffset(h.get(), 1, static_cast<MP4SampleId>(i + 1)), m.video[i].offset);
    // A sample beyond the end of what is there cannot be read.
    const auto& last = m.video.back();
    // Guards the premise: if the last sample's old position still lay within the tail, the read
    // would find other bytes there and could succeed.
    ASSERT_GT(last.offset + last.size, tail.size());
    std::vector<std::uint8_t> buffer(4096);
    std::uint8_t* p = buffer.data();
    std::uint32_t len = 4096;
    EXPECT_FALSE(MP4ReadSample(h.get(), 1, static_cast<MP4SampleId>(m.video.size()), &p, &len));
}

TEST(Mp4Reader, RefusesWhatItCannotRead) {
    // The default layout ends with the moov box, so the ten bytes dropped further down come off
    // its end while its header still states the full size.
    SyntheticMovie m = MakeSyntheticMovie({});
    EXPECT_FALSE(OpenBytes(MakeSyntheticMovie({.fragmented = true}).file));
    EXPECT_FALSE(OpenBytes(Bytes{}));
    // Cut inside the moov box: no complete movie.
    Bytes cut(m.file.begin(), m.file.end() - 10);
    EXPECT_FALSE(OpenBytes(cut));
    // No moov at all.
    EXPECT_FALSE(OpenBytes(Box("ftyp", Bytes(8, 0))));
    // A box whose size is below its header.
    Bytes bad = Box("ftyp", Bytes(8, 0));
    // The low byte of the big-endian size: 16, for 8 bytes of header and 8 of body, becomes 4. A
    // reader stepping on by that size would land inside the header it has just read.
    bad[3] = 4;
    EXPECT_FALSE(OpenBytes(bad));
    EXPECT_FALSE(MP4Read("/nonexistent/file.mp4"));
}

TEST(Mp4Reader, DamagedTablesNeverReachPastTheirBox) {
    SyntheticMovie m = MakeSyntheticMovie({.moovFirst = true});
    // Returns the first box of the type. With the moov box in front, the tables come before the
    // sample bytes, and the first match belongs to the first track, the video. Positions found in
    // the intact file hold in the damaged copies too, since bytes are only overwritten there.
    auto findBox = [&](const char* type) {
        for (std::size_t i = 0; i + 8 <= m.file.size(); ++i)
            if (std::memcmp(&m.file[i + 4], type, 4) == 0) return i;
        return std::size_t{0};
    };
    struct Case {
        const char* box;
        std::size_t field;  // offset of the entry count in the box
        std::uint32_t value;
        std::uint32_t videoSamplesAfter;  // -1 = track dropped
    };
    // Entry counts far beyond the box: the first track is dropped whole, the
    // second still reads.
    for (const char* box : {"stts", "stsc", "stco", "stss"}) {
        SCOPED_TRACE(box);
        Bytes damaged = m.file;
        // The entry count follows the size, the type and the version with flags, 4 bytes each, so
        // it starts at 12.
        std::size_t at = findBox(box) + 12;
        // Overwrites the top byte of the count, which claims at least 0x7F000000 entries, over two
        // billion.
        damaged[at] = 0x7F;
        auto h = OpenBytes(damaged);
        ASSERT_TRUE(h);
        EXPECT_EQ(MP4GetNumberOfTracks(h.get()), 1u);
        // Indexes close up after a dropped track but ids stay: index 0 now gives track 2.
        EXPECT_EQ(MP4FindTrackId(h.get(), 0), 2u);
        EXPECT_EQ(MP4GetTrackNumberOfSamples(h.get(), 2), m.audio.size());
    }
    // A sample count larger than the stts covers: only the timed samples exist.
    {
        Bytes damaged = m.file;
        std::size_t stts = findBox("stts");
        // The first run starts at 16, behind the entry count, and 3 more bytes reach the low byte
        // of its sample count.
        damaged[stts + 16 + 3] = 2;  // first run: 2 samples instead of 6
        auto h = OpenBytes(damaged);
        ASSERT_TRUE(h);
        // 2 samples from the shortened run and 4 from the second; the sizes for 10 samples are
        // still there but do not count without a time.
        EXPECT_EQ(MP4GetTrackNumberOfSamples(h.get(), 1), 6u);
    }
    // A sample-to-chunk table that does not start at chunk 1 describes nothing.
    {
        Bytes damaged = m.file;
        // The low byte of the first entry's first chunk, which turns from 1 to 2 and leaves chunk
        // 1 without a description.
        damaged[findBox("stsc") + 16 + 3] = 2;
        auto h = OpenBytes(damaged);
        ASSERT_TRUE(h);
        EXPECT_EQ(MP4GetTrackNumberOfSamples(h.get(), 1), 0u);
    }
    // Two sample descriptions: no media data name (the parser skips the track).
    {
        Bytes damaged = m.file;
        // The low byte of the entry count at 12 to 15; nothing else in the box changes.
        damaged[findBox("stsd") + 15] = 2;
        auto h = OpenBytes(damaged);
        ASSERT_TRUE(h);
        EXPECT_EQ(MP4GetTrackMediaDataName(h.get(), 1), nullptr);
    }
}

namespace {

// Each run is a sample count and an offset. Both versions store the same 32 bits, so -1500 is
// written as 0xFFFFFA24 either way and only the version byte tells how to read it.
Bytes Ctts(std::uint8_t version, const std::vector<std::pair<std::uint32_t, std::int32_t>>& runs) {
    Bytes b;
    Put32(b, runs.size());
    for (auto [count, offset] : runs) Put32(b, count), Put32(b, static_cast<std::uint32_t>(offset));
    return FullBox("ctts", version, b);
}

// An edit list of (duration in the movie's 1 ms, media time in 90 kHz)
// entries; `declared` entries claimed (damage when more than given).
Bytes Edts(std::uint8_t version, const std::vector<std::pair<std::uint64_t, std::int64_t>>& edits,
           std::size_t declared = 0) {
    Bytes b;
    // A declared count of 0 means the real number of entries, so this helper cannot claim an empty
    // list while giving entries.
    Put32(b, declared ? declared : edits.size());
    for (auto [duration, media] : edits) {
        // Version 1 has 64-bit durations and media times, version 0 has 32-bit ones. The -1 of an
        // empty edit becomes all ones in either width.
        if (version == 1) Put64(b, duration), Put64(b, static_cast<std::uint64_t>(media));
        else Put32(b, duration), Put32(b, static_cast<std::uint32_t>(media));
        Put32(b, 0x00010000);  // rate 1.0
    }
    return Box("edts", FullBox("elst", version, b));
}

}  // namespace

// Presentation time = decode time + composition offset + where the edit list
// puts the media (leading empty edits less the media start), in the track's
// time scale. The video's decode times are 0, 3003, ... (6 x 3003, 4 x 1500).
TEST(Mp4Reader, CompositionOffsetsAndEditListsGivePresentationTimes) {
    // An I P B B pattern: the P shown after its two B-frames.
    const std::vector<std::pair<std::uint32_t, std::int32_t>> reordered = {
        {1, 3003}, {1, 12012}, {2, 0}, {1, 9009}, {5, 3003}};
    // The runs above written out per sample. The second sample, decoded at 3003, is shown at 3003
    // + 12012 = 15015, after the two decoded behind it, which are shown at 6006 and 9009.
    const std::vector<std::int64_t> reorderedOffsets = {3003, 12012, 0, 0, 9009, 3003, 3003, 3003, 3003, 3003};
    struct Case {
        const char* name;
        Bytes ctts, edts;
        std::vector<std::int64_t> offsets;  // per sample; missing ones 0
        // In 90 kHz units, while empty edits last movie milliseconds: 500 ms are 500 x 90000 /
        // 1000 = 45000, and a media start of 3003 takes that much off, leaving 41997. Several
        // empty edits add up, as 250 + 250 ms do.
        std::int64_t shift;
    } cases[] = {
        {"ctts version 0", Ctts(0, reordered), {}, reorderedOffsets, 0},
        {"ctts version 1, signed", Ctts(1, {{1, 0}, {1, 6006}, {2, -3003}}), {}, {0, 6006, -3003, -3003}, 0},
        {"ctts version 0 as writers put negative offsets there", Ctts(0, {{2, -1500}}), {}, {-1500, -1500}, 0},
        {"ctts runs shorter than the track", Ctts(0, {{3, 3003}}), {}, {3003, 3003, 3003}, 0},
        {"media start only", Ctts(0, reordered), Edts(0, {{400, 3003}}), reorderedOffsets, -3003},
        {"an empty edit of 0.5 s, then the media", Ctts(0, reordered), Edts(0, {{500, -1}, {400, 3003}}),
         reorderedOffsets, 45000 - 3003},
        {"64-bit edits", Ctts(0, reordered), Edts(1, {{250, -1}, {250, -1}, {400, 0}}), reorderedOffsets, 45000},
        {"only the leading edits place the media", {}, Edts(0, {{400, 1500}, {100, 9000}}), {}, -1500},
        {"an edit list longer than its box is left out", {}, Edts(0, {{500, -1}}, 5), {}, 0},
        {"a media time below -1 has no meaning", {}, Edts(0, {{400, -2}}), {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticMovie m = MakeSyntheticMovie({.videoCtts = c.ctts, .videoEdts = c.edts});
        auto h = OpenBytes(m.file);
        ASSERT_TRUE(h);
        // An edit list that is left out as damaged must not cost the track its samples.
        ASSERT_EQ(MP4GetTrackNumberOfSamples(h.get(), 1), m.video.size());
        EXPECT_EQ(MP4GetTrackPresentationShift(h.get(), 1), c.shift);
        EXPECT_EQ(MP4GetTrackPresentationShift(h.get(), 2), 0);  // the sound has no edit list
        for (std::size_t i = 0; i < m.video.size(); ++i) {
            const auto n = static_cast<MP4SampleId>(i + 1);
            const std::int64_t offset = i < c.offsets.size() ? c.offsets[i] : 0;
            EXPECT_EQ(MP4GetSampleTime(h.get(), 1, n), m.video[i].time) << n;  // decode times stay
            EXPECT_EQ(MP4GetSampleRenderingOffset(h.get(), 1, n), offset) << n;
            std::int64_t shown = 0;
            ASSERT_TRUE(MP4GetSamplePresentationTime(h.get(), 1, n, &shown)) << n;
            // For the second sample in the case with the 0.5 s empty edit: 3003 + 12012 + 41997 =
            // 57012.
            EXPECT_EQ(shown, static_cast<std::int64_t>(m.video[i].time) + offset + c.shift) << n;
            std::vector<std::uint8_t> buffer(m.video[i].size);
            std::uint8_t* p = buffer.data();
            std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
            MP4Duration rendering = 0;
            ASSERT_TRUE(MP4ReadSample(h.get(), 1, n, &p, &length, nullptr, nullptr, &rendering));
            // The offset comes back in an MP4Duration; the cast to a signed value lets a negative
            // one such as -3003 compare as itself.
            EXPECT_EQ(static_cast<std::int64_t>(rendering), offset) << n;
        }
        std::int64_t shown = 0;
        EXPECT_FALSE(MP4GetSamplePresentationTime(h.get(), 1, static_cast<MP4SampleId>(m.video.size() + 1), &shown));
        // Id 0 gets the same 0 as a sample without an offset. A caller who must tell them apart
        // needs the presentation time call, which returns false outside the track.
        EXPECT_EQ(MP4GetSampleRenderingOffset(h.get(), 1, 0), 0);
    }
}

// A lookup must give the same answer whatever was asked before it, so any position kept between
// calls has to be found again after a jump.
TEST(Mp4Reader, LookupsAgreeInAnyOrder) {
    SyntheticMovie m = MakeSyntheticMovie({});
    auto h = OpenBytes(m.file);
    ASSERT_TRUE(h);
    // The fixed seed makes the sequence of ids the same on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 500; ++i) {
        // 500 draws from 10 samples give steps forwards and backwards, long and short, and the
        // same sample twice in a row.
        std::size_t k = random() % m.video.size();
        auto n = static_cast<MP4SampleId>(k + 1);
        ASSERT_EQ(MP4GetSampleFileOffset(h.get(), 1, n), m.video[k].offset) << n;
        ASSERT_EQ(MP4GetSampleTime(h.get(), 1, n), m.video[k].time) << n;
        ASSERT_EQ(MP4GetSampleSync(h.get(), 1, n), m.video[k].sync ? 1 : 0) << n;
    }
    // The test comes before the decrement, so the unsigned index runs from 9 down to 0 and stops
    // without wrapping.
    for (std::size_t k = m.video.size(); k-- > 0;)
        ASSERT_EQ(MP4GetSampleFileOffset(h.get(), 1, static_cast<MP4SampleId>(k + 1)), m.video[k].offset);
}

TEST(Mp4Reader, ForgedSampleCountsAreCapped) {
    // A few dozen bytes of tables claiming four billion one-byte samples.
    auto full = [](const char* type, Bytes body) { return FullBox(type, 0, body); };
    Bytes stts, stsc, stsz, stco, stsd, mdhd, mvhd, tkhd, hdlr;
    // One run of 0xFFFFFFFF samples, each lasting 1 unit.
    Put32(stts, 1), Put32(stts, 0xFFFFFFFF), Put32(stts, 1);
    // One entry: from chunk 1 on, 0xFFFFFFFF samples per chunk, using description 1.
    Put32(stsc, 1), Put32(stsc, 1), Put32(stsc, 0xFFFFFFFF), Put32(stsc, 1);
    // A common size of 1 needs no table of sizes, which is how so few bytes can claim so many
    // samples.
    Put32(stsz, 1), Put32(stsz, 0xFFFFFFFF);
    // A single chunk at offset 0, so sample n lies at n - 1.
    Put32(stco, 1), Put32(stco, 0);
    Put32(stsd, 1), PutBytes(stsd, Box("mp4a", Bytes(28, 0)));
    Put32(mdhd, 0), Put32(mdhd, 0), Put32(mdhd, 1000), Put32(mdhd, 0), Put32(mdhd, 0);
    Put32(mvhd, 0), Put32(mvhd, 0), Put32(mvhd, 1000), Put32(mvhd, 0);
    Put32(tkhd, 0), Put32(tkhd, 0), Put32(tkhd, 1);
    Put32(hdlr, 0), PutText(hdlr, "soun");
    Bytes stbl = Box("stbl", Concat({full("stsd", stsd), full("stts", stts), full("stsc", stsc), full("stsz", stsz),
                                     full("stco", stco)}));
    Bytes trak = Box("trak", Concat({full("tkhd", tkhd),
                                     Box("mdia", Concat({full("mdhd", mdhd), full("hdlr", hdlr), Box("minf", stbl)}))}));
    Bytes file = Box("moov", Concat({full("mvhd", mvhd), trak}));
    auto h = OpenBytes(file);
    ASSERT_TRUE(h);
    // The stts, stsc and stsz boxes agree on the count, so comparing them with each other cannot
    // lower it; only the limit does.
    EXPECT_EQ(MP4GetTrackNumberOfSamples(h.get(), 1), mp4::kMaxSamplesPerTrack);
    // The last sample kept is still looked up correctly: chunk offset 0 plus the one-byte samples
    // before it.
    EXPECT_EQ(MP4GetSampleFileOffset(h.get(), 1, mp4::kMaxSamplesPerTrack), mp4::kMaxSamplesPerTrack - 1u);
}
