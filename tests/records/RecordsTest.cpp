/*
 * Checks how the Matroska and MP4 record types start out and what copying, assigning and moving do
 * to them. Track records hold fixed byte buffers with a separate length, so the tests look at the
 * bytes past that length as well as those before it. File records hold their tracks in a map of
 * shared pointers, so the tests tell a new track object from a shared or handed-over one.
 * Assigning a file record replaces its plain values but merges its tracks by map key. The small
 * helpers build tracks with just enough set to recognise them afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "records/MkvFileInfo.h"
#include "records/MkvIndexData.h"
#include "records/Mp4FileInfo.h"
#include "records/Mp4IndexData.h"

namespace {

// Sets the number inside the track only; the key in a record's map is chosen by the caller, and
// merging goes by that key.
std::shared_ptr<MatroskaTrack> MkvTrack(std::uint32_t number, const std::string& name) {
    auto track = std::make_shared<MatroskaTrack>();
    track->m_uiTrackNumber = number;
    track->m_strName = name;
    return track;
}

std::shared_ptr<Mp4Track> Mp4TrackOfKind(std::uint64_t kind, const std::string& codec) {
    auto track = std::make_shared<Mp4Track>();
    track->m_ullTrackKind = kind;
    track->m_strCodecName = codec;
    return track;
}

// Used on the tail of a buffer, from the recorded length to its end. A count of 0 gives true.
bool AllZero(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST(Records, Defaults) {
    MkvFileInfo mkv;
    EXPECT_EQ(mkv.m_iDocTypeVersion, -1);
    EXPECT_EQ(mkv.m_iDocTypeReadVersion, -1);
    EXPECT_EQ(mkv.m_dFrameTimeBase, -1.0);
    EXPECT_EQ(mkv.m_llTargetTime, -1);
    EXPECT_TRUE(mkv.m_mapTracks.empty());

    Mp4FileInfo mp4;
    // Both start at the largest value of their type, so no real start or offset compares greater
    // and the first one found can replace them by a plain minimum.
    EXPECT_EQ(mp4.m_llEarliestStart, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(mp4.m_uiFirstSampleOffset, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(mp4.m_uiMoovOffset, 0u);

    MatroskaTrack track;
    EXPECT_TRUE(track.m_bFlagEnabled);
    EXPECT_TRUE(track.m_bFlagDefault);
    EXPECT_FALSE(track.m_bFlagForced);
    EXPECT_EQ(track.m_iNalFormat, 2);
    EXPECT_EQ(track.m_dFirstFrameTime, -1.0);
    EXPECT_EQ(track.m_llLastKeyFramePosition, -1);
    EXPECT_EQ(track.m_iPrivateCodecSPSInterlaced, -1);
    EXPECT_EQ(track.m_iH264SPSFixedFrameRate, -1);
    EXPECT_TRUE(AllZero(track.m_ucStrippedHeader, sizeof track.m_ucStrippedHeader));

    Mp4Track mp4Track;
    EXPECT_EQ(mp4Track.m_iNalFormat, 2);
    EXPECT_EQ(mp4Track.m_iAudioCodec, -1);
    for (std::int32_t v : {mp4Track.m_iH264SPSInterlaced, mp4Track.m_iH264SPSFixedFrameRate,
                           mp4Track.m_iH264SPSCropping, mp4Track.m_iH264SPSCropLeft, mp4Track.m_iH264SPSCropRight,
                           mp4Track.m_iH264SPSCropTop, mp4Track.m_iH264SPSCropBottom,
                           mp4Track.m_iStreamH264SPSCropping, mp4Track.m_iStreamH264SPSCropLeft,
                           mp4Track.m_iStreamH264SPSCropRight, mp4Track.m_iStreamH264SPSCropTop,
                           mp4Track.m_iStreamH264SPSCropBottom, mp4Track.m_iStreamH264SPSInterlaced,
                           mp4Track.m_iStreamH264SPSFixedFrameRate}) {
        EXPECT_EQ(v, -1);
    }
    EXPECT_EQ(mp4Track.m_uiDefaultEsConfigLen, 2u);
    EXPECT_EQ(mp4Track.m_ucDefaultEsConfig[0], 0x11);
    EXPECT_EQ(mp4Track.m_ucDefaultEsConfig[1], 0x90);

    MkvIndexData mkvIndex;
    EXPECT_FALSE(mkvIndex.m_bHasAudioCues);
    Mp4IndexData mp4Index;
    EXPECT_FALSE(mp4Index.m_bFirstPointIsAudio);
}

// The type is matched as a whole value, not as a set of flags: 3 has the bits of both 1 and 2 yet
// gives 8, the result for these values outside 1, 2 and 0x11, as do 0x12 and 0.
TEST(Records, TrackTypeBits) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{1, 1}, {2, 2}, {0x11, 4}, {3, 8}, {0x12, 8}, {0, 8}};
    for (auto [type, bit] : cases) EXPECT_EQ(MatroskaTrackTypeBit(type), bit) << type;
}

TEST(Records, TrackCopyTakesOnlyTheRecordedBytes) {
    MatroskaTrack source;
    // The whole buffer is filled but only 40 bytes are recorded, so a copy of the full buffer
    // would show as 0xAB from byte 40 on, where zeros are expected.
    std::memset(source.m_ucCodecPrivate, 0xAB, sizeof source.m_ucCodecPrivate);
    source.m_uiCodecPrivateLen = 40;
    source.m_uiH264SPSLen = 500;  // longer than its buffer
    // Byte 63 is the last one kept when the length of 500 is cut to 64. Copying by the unchecked
    // length would read past the end of the buffer.
    source.m_ucH264SPS[63] = 0x55;
    source.m_vecStartupFrameTimes = {0.0, 0.04};
    source.m_strCodecID = "V_MPEG4/ISO/AVC";

    MatroskaTrack copy(source);
    EXPECT_TRUE(std::all_of(copy.m_ucCodecPrivate, copy.m_ucCodecPrivate + 40, [](std::uint8_t b) { return b == 0xAB; }));
    EXPECT_TRUE(AllZero(copy.m_ucCodecPrivate + 40, sizeof copy.m_ucCodecPrivate - 40));
    EXPECT_EQ(copy.m_uiCodecPrivateLen, 40u);
    EXPECT_EQ(copy.m_uiH264SPSLen, 64u) << "a length never exceeds its buffer";
    EXPECT_EQ(copy.m_ucH264SPS[63], 0x55);
    EXPECT_EQ(copy.m_vecStartupFrameTimes, source.m_vecStartupFrameTimes);
    EXPECT_EQ(copy.m_strCodecID, source.m_strCodecID);

    MatroskaTrack assigned;
    // A leftover byte in the destination, at a place the source never filled. Assignment has to
    // clear old contents as well as write new ones, or bytes of the previous track would survive.
    assigned.m_ucAnnexB[10] = 1;
    assigned = source;
    EXPECT_TRUE(AllZero(assigned.m_ucCodecPrivate + 40, sizeof assigned.m_ucCodecPrivate - 40));
    EXPECT_EQ(assigned.m_ucAnnexB[10], 0);

    Mp4Track mp4;
    mp4.m_uiEsConfigLen = 2;
    std::memset(mp4.m_ucEsConfig, 0x12, sizeof mp4.m_ucEsConfig);
    mp4.m_vecAnnexBSPS = {0, 0, 0, 1, 0x67};
    Mp4Track mp4Copy(mp4);
    EXPECT_EQ(mp4Copy.m_ucEsConfig[1], 0x12);
    EXPECT_TRUE(AllZero(mp4Copy.m_ucEsConfig + 2, sizeof mp4Copy.m_ucEsConfig - 2));
    EXPECT_EQ(mp4Copy.m_vecAnnexBSPS, mp4.m_vecAnnexBSPS);
    // The default configuration was not touched in the source, so this shows that a copy keeps it
    // beside the recorded one rather than zeroing it.
    EXPECT_EQ(mp4Copy.m_uiDefaultEsConfigLen, 2u);
    EXPECT_EQ(mp4Copy.m_ucDefaultEsConfig[0], 0x11);
    EXPECT_EQ(mp4Copy.m_ucDefaultEsConfig[1], 0x90);
}

TEST(Records, CopiedFileInfoOwnsItsTracks) {
    MkvFileInfo source;
    source.m_strDocType = "matroska";
    source.m_mapTracks[1] = MkvTrack(1, "video");
    MkvFileInfo copy(source);
    // Changed through the copy and then read through the source: if the copy took over just the
    // shared pointers, both records would show the new name.
    copy.m_mapTracks[1]->m_strName = "changed";
    EXPECT_EQ(source.m_mapTracks[1]->m_strName, "video");
    EXPECT_EQ(copy.m_strDocType, "matroska");

    Mp4FileInfo mp4;
    mp4.m_mapTracks[0] = Mp4TrackOfKind(0, "H.264");
    Mp4FileInfo mp4Copy(mp4);
    mp4Copy.m_mapTracks[0]->m_strCodecName = "changed";
    EXPECT_EQ(mp4.m_mapTracks[0]->m_strCodecName, "H.264");
}

TEST(Records, AssignmentMergesTrackMaps) {
    MkvFileInfo source;
    source.m_dDuration = 12.5;
    source.m_mapTracks[1] = MkvTrack(1, "source one");
    source.m_mapTracks[2] = MkvTrack(2, "source two");
    MkvFileInfo destination;
    destination.m_dDuration = 3.0;
    destination.m_mapTracks[2] = MkvTrack(2, "old two");
    destination.m_mapTracks[3] = MkvTrack(3, "old three");

    // Key 1 is added, key 2 is in both and takes the source's track, and key 3 is only in the
    // destination and stays, which makes three tracks. The duration has no such merge and goes
    // from 3.0 to 12.5.
    destination = source;
    EXPECT_EQ(destination.m_dDuration, 12.5);
    ASSERT_EQ(destination.m_mapTracks.size(), 3u);
    EXPECT_EQ(destination.m_mapTracks[1]->m_strName, "source one");
    EXPECT_EQ(destination.m_mapTracks[2]->m_strName, "source two");
    EXPECT_EQ(destination.m_mapTracks[3]->m_strName, "old three");
    EXPECT_NE(destination.m_mapTracks[1], source.m_mapTracks[1]) << "a new copy, not shared";

    Mp4FileInfo mp4Source;
    mp4Source.m_mapTracks[1] = Mp4TrackOfKind(1, "AAC");
    Mp4FileInfo mp4Destination;
    mp4Destination.m_mapTracks[0] = Mp4TrackOfKind(0, "H.264");
    // The keys do not overlap here, so the result holds both tracks: 0 from the destination and 1
    // from the source.
    mp4Destination = mp4Source;
    ASSERT_EQ(mp4Destination.m_mapTracks.size(), 2u);
    EXPECT_EQ(mp4Destination.m_mapTracks[0]->m_strCodecName, "H.264");
    EXPECT_EQ(mp4Destination.m_mapTracks[1]->m_strCodecName, "AAC");
}

// A record handed on (the MP4 open path moves its records along) merges as
// a copy does, and no track is left in two records.
TEST(Records, HandedOnMp4FileInfoMergesAsACopyAndLeavesNoTrackBehind) {
    Mp4FileInfo source;
    source.m_llDuration = 125;
    source.m_mapTracks[1] = Mp4TrackOfKind(1, "AAC");
    // Kept to recognise the track object after the moves. It owns nothing and stays valid because
    // one of the records holds the track throughout.
    const Mp4Track* sound = source.m_mapTracks[1].get();
    Mp4FileInfo destination;
    destination.m_mapTracks[0] = Mp4TrackOfKind(0, "H.264");
    destination = std::move(source);
    EXPECT_EQ(destination.m_llDuration, 125);
    ASSERT_EQ(destination.m_mapTracks.size(), 2u);
    EXPECT_EQ(destination.m_mapTracks[0]->m_strCodecName, "H.264");
    EXPECT_EQ(destination.m_mapTracks[1].get(), sound) << "handed over, not copied";
    // Reading the source after the move is deliberate: an emptied map is part of what these
    // records promise, since a track left in both would let a change in one record show in the
    // other.
    EXPECT_TRUE(source.m_mapTracks.empty());

    // Construction has no earlier tracks to merge with, so both tracks arrive, again as the same
    // objects.
    Mp4FileInfo built(std::move(destination));
    EXPECT_EQ(built.m_mapTracks.size(), 2u);
    EXPECT_EQ(built.m_mapTracks[1].get(), sound);
    EXPECT_TRUE(destination.m_mapTracks.empty());

    Mp4FileInfo& alias = built;
    // Moving a record onto itself must change nothing. Handing the tracks over and then emptying
    // the source's map would here empty the only record there is.
    built = std::move(alias);
    EXPECT_EQ(built.m_llDuration, 125);
    EXPECT_EQ(built.m_mapTracks.size(), 2u);
}

TEST(Records, SelfAssignmentKeepsEveryValue) {
    MkvFileInfo info;
    info.m_strDocType = "webm";
    info.m_mapTracks[1] = MkvTrack(1, "video");
    info.m_mapTracks[1]->m_uiCodecPrivateLen = 3;
    // Byte 2 is the last of the 3 recorded bytes. An assignment that cleared its buffers before
    // copying would lose it when source and destination are the same record.
    info.m_mapTracks[1]->m_ucCodecPrivate[2] = 9;
    MkvFileInfo& alias = info;
    info = alias;
    EXPECT_EQ(info.m_strDocType, "webm");
    ASSERT_EQ(info.m_mapTracks.size(), 1u);
    EXPECT_EQ(info.m_mapTracks[1]->m_strName, "video");
    EXPECT_EQ(info.m_mapTracks[1]->m_ucCodecPrivate[2], 9);
}

}  // namespace
