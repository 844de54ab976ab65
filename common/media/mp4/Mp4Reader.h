// The MP4 library calls the parser is written against, implemented on our
// own ISO BMFF reader (CMp4File). Every call takes the handle returned by
// MP4Read; with an invalid handle, track id or sample id each call answers 0,
// an empty result, -1 or false, and callers rely on that. Sample ids start at
// 1; times are in the track's media time scale: MP4GetSampleTime gives decode
// times, MP4GetSamplePresentationTime the time a sample is shown (its
// composition offset and the track's edit list applied). Handles share nothing, so different handles may be
// used on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mp4 {
class CMp4File;
}

using MP4FileHandle = mp4::CMp4File*;
using MP4TrackId = std::uint32_t;
using MP4SampleId = std::uint32_t;
using MP4Timestamp = std::uint64_t;
using MP4Duration = std::uint64_t;

inline constexpr MP4FileHandle MP4_INVALID_FILE_HANDLE = nullptr;
inline constexpr MP4TrackId MP4_INVALID_TRACK_ID = 0;
inline constexpr MP4Timestamp MP4_INVALID_TIMESTAMP = ~std::uint64_t{0};
inline constexpr std::uint64_t MP4_INVALID_OFFSET = ~std::uint64_t{0};

// Opens a file; MP4_INVALID_FILE_HANDLE when it cannot be opened or holds no
// usable moov box. MP4ReadFromBytes does the same over a copy of a buffer.
MP4FileHandle MP4Read(const char* fileName);
MP4FileHandle MP4ReadFromBytes(const std::uint8_t* data, std::size_t size);
void MP4Close(MP4FileHandle file, std::uint32_t flags = 0);

// Owning holder that closes the handle.
struct Mp4HandleCloser {
    void operator()(mp4::CMp4File* file) const { MP4Close(file); }
};
using Mp4FileHolder = std::unique_ptr<mp4::CMp4File, Mp4HandleCloser>;

// Summary text: "Track\tType\tInfo\n" and one line per track.
std::string MP4Info(MP4FileHandle file, MP4TrackId trackId = MP4_INVALID_TRACK_ID);

MP4Duration MP4GetDuration(MP4FileHandle file);
std::uint32_t MP4GetTimeScale(MP4FileHandle file);
std::uint32_t MP4GetNumberOfTracks(MP4FileHandle file);
MP4TrackId MP4FindTrackId(MP4FileHandle file, std::uint16_t index);

// Handler type ("vide", "soun", ...) and the code of the sole sample
// description ("avc1", "mp4a"); null when not known (or when the sample
// description does not hold exactly one entry).
const char* MP4GetTrackType(MP4FileHandle file, MP4TrackId trackId);
const char* MP4GetTrackMediaDataName(MP4FileHandle file, MP4TrackId trackId);

MP4Duration MP4GetTrackDuration(MP4FileHandle file, MP4TrackId trackId);
std::uint32_t MP4GetTrackTimeScale(MP4FileHandle file, MP4TrackId trackId);
std::uint32_t MP4GetTrackBitRate(MP4FileHandle file, MP4TrackId trackId);
MP4SampleId MP4GetTrackNumberOfSamples(MP4FileHandle file, MP4TrackId trackId);
std::uint32_t MP4GetTrackMaxSampleSize(MP4FileHandle file, MP4TrackId trackId);

MP4Timestamp MP4GetSampleTime(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId);
MP4Duration MP4GetSampleDuration(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId);
// Presentation time less decode time ("ctts"), signed; 0 without one.
std::int32_t MP4GetSampleRenderingOffset(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId);
// Where the edit list puts the track's media on the movie's timeline, in the
// track's time scale: its leading empty edits less the media time its first
// shown edit starts at. 0 without an edit list. Later edits (a cut or a
// repeated part) are not applied.
std::int64_t MP4GetTrackPresentationShift(MP4FileHandle file, MP4TrackId trackId);
// Decode time + composition offset + presentation shift; false for an
// invalid sample. May be negative: a sample the edit list leaves out.
bool MP4GetSamplePresentationTime(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId, std::int64_t* time);
std::uint64_t MP4GetSampleFileOffset(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId);
std::uint32_t MP4GetSampleSize(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId);
// 1 sync sample, 0 not, -1 invalid.
std::int8_t MP4GetSampleSync(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId);

// Reads sample bytes into the caller's buffer *bytes, whose capacity the
// caller passes in *numBytes; on success *numBytes is the sample size. False
// when the buffer is missing or too small or the bytes are not in the file
// (a moov-only file).
bool MP4ReadSample(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId, std::uint8_t** bytes,
                   std::uint32_t* numBytes, MP4Timestamp* startTime = nullptr, MP4Duration* duration = nullptr,
                   MP4Duration* renderingOffset = nullptr, bool* isSyncSample = nullptr);

std::uint16_t MP4GetTrackVideoWidth(MP4FileHandle file, MP4TrackId trackId);
std::uint16_t MP4GetTrackVideoHeight(MP4FileHandle file, MP4TrackId trackId);
bool MP4GetTrackH264ProfileLevel(MP4FileHandle file, MP4TrackId trackId, std::uint8_t* profile, std::uint8_t* level);
bool MP4GetTrackH264LengthSize(MP4FileHandle file, MP4TrackId trackId, std::uint32_t* lengthSize);
// Every SPS and PPS of the avcC record, header byte included.
bool MP4GetTrackH264SeqPictHeaders(MP4FileHandle file, MP4TrackId trackId,
                                   std::vector<std::vector<std::uint8_t>>* sps,
                                   std::vector<std::vector<std::uint8_t>>* pps);

// objectTypeIndication of the esds (0x40 AAC, 0x6B MP3); 0 without one.
std::uint8_t MP4GetTrackEsdsObjectTypeId(MP4FileHandle file, MP4TrackId trackId);
// The DecoderSpecificInfo bytes; false (and empty) when there are none.
bool MP4GetTrackESConfiguration(MP4FileHandle file, MP4TrackId trackId, std::vector<std::uint8_t>* config);
// channelcount of the audio sample entry; -1 without one.
int MP4GetTrackAudioChannels(MP4FileHandle file, MP4TrackId trackId);

// The properties read by path: "mdia.mdhd.language",
// "mdia.minf.stbl.stsd.avc1.avcC.numOfSequenceParameterSets",
// "...avcC.numOfPictureParameterSets", "...avcC.lengthSizeMinusOne" and
// "mdia.minf.stbl.stsd.mp4a.esds.decConfigDescr.avgBitrate". False for a
// property the track does not have.
bool MP4GetTrackIntegerProperty(MP4FileHandle file, MP4TrackId trackId, const char* name, std::uint64_t* value);
