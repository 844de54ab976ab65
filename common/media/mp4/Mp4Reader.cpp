/*
 * Answers queries about an opened MP4 file from its parsed movie: track headers, codec settings,
 * sample tables and sample bytes. MP4Read or MP4ReadFromBytes gives out an owning handle, the
 * calls in between borrow it, and MP4Close ends it. FindTrack does the lookup for the MP4GetTrack
 * and MP4GetSample calls, so a null handle, the invalid id and an unknown id end in the same
 * failure value of the call. That value differs from call to call (0, null, -1, false or an
 * MP4_INVALID constant), and a 0 can also be a real answer.
 */
#include "mp4/Mp4Reader.h"

#include <cstdio>
#include <cstring>

#include "mp4/Mp4File.h"

using mp4::CMp4File;
using mp4::Mp4TrackBoxes;

namespace {

// Searches in file order, so the first track wins if an id occurs twice. The pointer leads into
// the movie's own track list and must not be used after MP4Close. A non-null result also proves
// that the handle is not null, which callers rely on when they use it again.
const Mp4TrackBoxes* FindTrack(MP4FileHandle file, MP4TrackId trackId) {
    if (!file || trackId == MP4_INVALID_TRACK_ID) return nullptr;
    for (const auto& track : file->Movie().tracks)
        if (track.trackId == trackId) return &track;
    return nullptr;
}

MP4FileHandle Adopt(std::unique_ptr<CMp4File> file) {
    // The handle is owned by the caller until MP4Close (Mp4FileHolder does that).
    return file.release();
}

// The name alone is not enough: callers dereference the optional avcC right after this test.
bool IsAvc(const Mp4TrackBoxes& track) { return track.sampleEntryName == "avc1" && track.avcC.has_value(); }

}  // namespace

MP4FileHandle MP4Read(const char* fileName) {
    if (!fileName) return MP4_INVALID_FILE_HANDLE;
    return Adopt(CMp4File::Open(mp4::CMp4FileSource::Open(fileName)));
}

MP4FileHandle MP4ReadFromBytes(const std::uint8_t* data, std::size_t size) {
    // Null with a size of 0 goes on as an empty span, and CMp4File::Open decides what becomes of
    // it.
    if (!data && size) return MP4_INVALID_FILE_HANDLE;
    return Adopt(CMp4File::Open(std::make_unique<mp4::CMp4MemorySource>(std::span<const std::uint8_t>(data, size))));
}

// The unique_ptr takes the handle back and deletes the file on return, so a handle may be closed
// only once; null does nothing. The second argument is ignored.
void MP4Close(MP4FileHandle file, std::uint32_t) { std::unique_ptr<CMp4File> owned(file); }

// The invalid track id lists the whole movie. An id that no track has leaves just the heading
// line, while a null handle gives an empty string.
std::string MP4Info(MP4FileHandle file, MP4TrackId trackId) {
    if (!file) return {};
    std::string text = "Track\tType\tInfo\n";
    for (const auto& track : file->Movie().tracks) {
        if (trackId != MP4_INVALID_TRACK_ID && track.trackId != trackId) continue;
        const char* kind = track.handlerType == "vide" ? "video" : track.handlerType == "soun" ? "audio" : "other";
        // A time scale of 0 shows as 0 seconds instead of dividing by zero; 450000 ticks at 90000
        // show as 5.000.
        double seconds = track.timeScale ? static_cast<double>(track.duration) / track.timeScale : 0.0;
        char line[160];
        // snprintf stops at 159 characters, so a long entry name shortens the line rather than
        // overrunning the buffer. Picture size and sample rate are added to the string afterwards
        // and are not cut.
        std::snprintf(line, sizeof line, "%u\t%s\t%s, %.3f secs, %u samples", track.trackId, kind,
                      track.sampleEntryName.empty() ? "?" : track.sampleEntryName.c_str(), seconds,
                      track.samples.SampleCount());
        text += line;
        if (track.width && track.height) text += ", " + std::to_string(track.width) + "x" + std::to_string(track.height);
        if (track.audioEntry) text += ", " + std::to_string(track.sampleRate) + " Hz";
        text += "\n";
    }
    return text;
}

// Counted in ticks of MP4GetTimeScale, not in those of a track's own time scale.
MP4Duration MP4GetDuration(MP4FileHandle file) { return file ? file->Movie().duration : 0; }

std::uint32_t MP4GetTimeScale(MP4FileHandle file) { return file ? file->Movie().timeScale : 0; }

std::uint32_t MP4GetNumberOfTracks(MP4FileHandle file) {
    return file ? static_cast<std::uint32_t>(file->Movie().tracks.size()) : 0;
}

// The index is a position from 0 to MP4GetNumberOfTracks less one, not an id; the other calls want
// the id returned here.
MP4TrackId MP4FindTrackId(MP4FileHandle file, std::uint16_t index) {
    if (!file || index >= file->Movie().tracks.size()) return MP4_INVALID_TRACK_ID;
    return file->Movie().tracks[index].trackId;
}

// The text belongs to the track, so the pointer ends with the handle. An empty handler type is
// reported as null, just like a missing track.
const char* MP4GetTrackType(MP4FileHandle file, MP4TrackId trackId) {
    const auto* track = FindTrack(file, trackId);
    return track && !track->handlerType.empty() ? track->handlerType.c_str() : nullptr;
}

const char* MP4GetTrackMediaDataName(MP4FileHandle file, MP4TrackId trackId) {
    const auto* track = FindTrack(file, trackId);
    return track && !track->sampleEntryName.empty() ? track->sampleEntryName.c_str() : nullptr;
}

MP4Duration MP4GetTrackDuration(MP4FileHandle file, MP4TrackId trackId) {
    const auto* track = FindTrack(file, trackId);
    return track ? track->duration : 0;
}

std::uint32_t MP4GetTrackTimeScale(MP4FileHandle file, MP4TrackId trackId) {
    const auto* track = FindTrack(file, trackId);
    return track ? track->timeScale : 0;
}

// A stated average in the esds comes first. Without one, the rate is worked out from the sample
// bytes and the duration: 1000000 bytes over 900000 ticks at 90000 are 10 seconds, so 800000 bits
// per second.
std::uint32_t MP4GetTrackBitRate(MP4FileHandle file, MP4TrackId trackId) {
    const auto* track = FindTrack(file, trackId);
    if (!track) return 0;
    if (track->esds && track->esds->avgBitrate) return track->esds->avgBitrate;
    if (!track->timeScale || !track->duration) return 0;
    double seconds = static_cast<double>(track->duration) / track->timeScale;
    double bitsPerSecond = static_cast<double>(track->samples.TotalBytes()) * 8.0 / seconds;
    // Converting a double that does not fit 32 bits is undefined, and a tiny duration can produce
    // one; such a rate is given as 0, unknown.
    return bitsPerSecond >= 4294967295.0 ? 0 : static_cast<std::uint32_t>(bitsPerSecond);
}

MP4SampleId MP4GetTrackNumberOfSamples(MP4FileHandle file, MP4TrackId trackId) {
    const auto* track = FindTrack(file, trackId);
    return track ? track->samples.SampleCount() : 0;
}

std::uint32_t MP4GetTrackMaxSampleSize(MP4FileHandle file, MP4TrackId trackId) {
    const auto* track = FindTrack(file, trackId);
    return track ? track->samples.MaxSampleSize() : 0;
}

// Failure needs its own constant here, since 0 is a proper time for a first sample.
MP4Timestamp MP4GetSampleTime(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId) {
    const auto* track = FindTrack(file, trackId);
    MP4Timestamp time = 0;
    if (!track || !track->samples.SampleTime(sampleId, &time)) return MP4_INVALID_TIMESTAMP;
    return time;
}

// Failure is MP4_INVALID_TIMESTAMP here too, so test for it before adding durations up.
MP4Duration MP4GetSampleDuration(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId) {
    const auto* track = FindTrack(file, trackId);
    std::uint32_t duration = 0;
    if (!track || !track->samples.SampleDuration(sampleId, &duration)) return MP4_INVALID_TIMESTAMP;
    return duration;
}

// A failed lookup looks the same as an offset of 0. MP4GetSamplePresentationTime tells the two
// apart by returning false.
std::int32_t MP4GetSampleRenderingOffset(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId) {
    const auto* track = FindTrack(file, trackId);
    std::int32_t offset = 0;
    if (!track || !track->samples.SampleCompositionOffset(sampleId, &offset)) return 0;
    return offset;
}

// Reduces the edit list to one signed shift in track ticks: empty edits at the front delay the
// media, and the start of the first real edit pulls it forward. Later edits are not looked at.
// With a movie scale of 1000, an empty edit of 500 and a media start of 3000 at 90000, the delay
// is 45000 ticks and the shift 42000.
std::int64_t MP4GetTrackPresentationShift(MP4FileHandle file, MP4TrackId trackId) {
    const auto* track = FindTrack(file, trackId);
    if (!track) return 0;
    const std::uint32_t movieScale = file->Movie().timeScale;
    // Both sums stay far from overflow: the empty time and the media start
    // are each bounded by a year at their scale, so the shift, and the sample
    // times it is added to, stay far inside the signed range.
    constexpr std::uint64_t kLongestEditSeconds = 366ull * 24 * 3600;
    std::uint64_t empty = 0;  // in the movie's time scale
    for (const auto& edit : track->edits) {
        // A media time of -1 marks an empty edit. Several in a row add up, and the limit is tested
        // after each one.
        if (edit.mediaTime == -1) {
            empty += edit.duration;
            if (movieScale == 0 || empty / movieScale > kLongestEditSeconds) return 0;
            continue;
        }
        if (edit.mediaTime < 0) return 0;  // no meaning: ignored
        // A media start beyond a year into the track has no meaning either.
        if (track->timeScale == 0 || static_cast<std::uint64_t>(edit.mediaTime) / track->timeScale > kLongestEditSeconds)
            return 0;
        // Without an empty edit the media starts at once and no time is
        // converted, so the movie's time scale (0 in a damaged header) is
        // never divided by.
        if (empty == 0) return -edit.mediaTime;
        // Computed in double because the product of the empty time and the track's scale can
        // exceed 64 bits; the fraction of a tick is dropped.
        const auto emptyTicks = static_cast<std::int64_t>(static_cast<double>(empty) * track->timeScale / movieScale);
        return emptyTicks - edit.mediaTime;
    }
    return 0;  // nothing shown: the list places nothing
}

// The result may be negative: a first sample at decode time 0 with no offset and a shift of -3000
// is placed at -3000. On failure the output is left as it was. The shift is worked out again from
// the edit list on each call.
bool MP4GetSamplePresentationTime(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId, std::int64_t* time) {
    const auto* track = FindTrack(file, trackId);
    MP4Timestamp decode = 0;
    std::int32_t offset = 0;
    if (!track || !time || !track->samples.SampleTime(sampleId, &decode) ||
        !track->samples.SampleCompositionOffset(sampleId, &offset))
        return false;
    // Decode times are sums of 32-bit deltas over at most kMaxSamplesPerTrack
    // samples: far inside the signed range.
    *time = static_cast<std::int64_t>(decode) + offset + MP4GetTrackPresentationShift(file, trackId);
    return true;
}

std::uint64_t MP4GetSampleFileOffset(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId) {
    const auto* track = FindTrack(file, trackId);
    std::uint64_t offset = 0;
    if (!track || !track->samples.SampleOffset(sampleId, &offset)) return MP4_INVALID_OFFSET;
    return offset;
}

// A 0 means either a failed lookup or a sample without bytes.
std::uint32_t MP4GetSampleSize(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId) {
    const auto* track = FindTrack(file, trackId);
    std::uint32_t size = 0;
    if (!track || !track->samples.SampleSize(sampleId, &size)) return 0;
    return size;
}

// Three answers: 1 for a sync sample, 0 for another, -1 when unknown. Compare with 1, because -1
// also counts as true in a plain condition.
std::int8_t MP4GetSampleSync(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId) {
    const auto* track = FindTrack(file, trackId);
    bool sync = false;
    if (!track || !track->samples.SampleSync(sampleId, &sync)) return -1;
    return sync ? 1 : 0;
}

// The caller provides the buffer: *bytes points to it and *numBytes holds its capacity, which is
// replaced by the sample's size on success. Nothing is allocated here. The outputs after numBytes
// are optional, and null skips them.
bool MP4ReadSample(MP4FileHandle file, MP4TrackId trackId, MP4SampleId sampleId, std::uint8_t** bytes,
                   std::uint32_t* numBytes, MP4Timestamp* startTime, MP4Duration* duration,
                   MP4Duration* renderingOffset, bool* isSyncSample) {
    const auto* track = FindTrack(file, trackId);
    if (!track || !bytes || !*bytes || !numBytes) return false;
    const auto& samples = track->samples;
    std::uint32_t size = 0;
    std::uint64_t offset = 0;
    if (!samples.SampleSize(sampleId, &size) || !samples.SampleOffset(sampleId, &offset)) return false;
    // The capacity is tested before the read, so a sample too large for the buffer fails without
    // writing to it. *numBytes still holds the capacity after a failure.
    if (size > *numBytes || !file->ReadExact(offset, *bytes, size)) return false;
    *numBytes = size;
    if (startTime) samples.SampleTime(sampleId, startTime);
    if (duration) {
        std::uint32_t delta = 0;
        samples.SampleDuration(sampleId, &delta);
        *duration = delta;
    }
    // The offset is widened with its sign before the cast, so a caller who converts it back to a
    // signed 64-bit number gets -512 again for -512.
    if (renderingOffset) {
        std::int32_t offset = 0;
        samples.SampleCompositionOffset(sampleId, &offset);
        *renderingOffset = static_cast<MP4Duration>(static_cast<std::int64_t>(offset));
    }
    if (isSyncSample) samples.SampleSync(sampleId, isSyncSample);
    return true;
}

std::uint16_t MP4GetTrackVideoWidth(MP4FileHandle file, MP4TrackId trackId) {
    const auto* track = FindTrack(file, trackId);
    return track ? track->width : 0;
}

std::uint16_t MP4GetTrackVideoHeight(MP4FileHandle file, MP4TrackId trackId) {
    const auto* track = FindTrack(file, trackId);
    return track ? track->height : 0;
}

bool MP4GetTrackH264ProfileLevel(MP4FileHandle file, MP4TrackId trackId, std::uint8_t* profile, std::uint8_t* level) {
    const auto* track = FindTrack(file, trackId);
    if (!track || !IsAvc(*track) || !profile || !level) return false;
    *profile = track->avcC->profile;
    *level = track->avcC->level;
    return true;
}

// The avcC stores the size less one: a stored 3 means that 4 bytes of length precede each NAL
// unit.
bool MP4GetTrackH264LengthSize(MP4FileHandle file, MP4TrackId trackId, std::uint32_t* lengthSize) {
    const auto* track = FindTrack(file, trackId);
    if (!track || !IsAvc(*track) || !lengthSize) return false;
    *lengthSize = track->avcC->lengthSizeMinusOne + 1u;
    return true;
}

// Both lists are replaced whole on success. On failure they keep their old contents, unlike the
// output of MP4GetTrackESConfiguration.
bool MP4GetTrackH264SeqPictHeaders(MP4FileHandle file, MP4TrackId trackId,
                                   std::vector<std::vector<std::uint8_t>>* sps,
                                   std::vector<std::vector<std::uint8_t>>* pps) {
    const auto* track = FindTrack(file, trackId);
    if (!track || !IsAvc(*track) || !sps || !pps) return false;
    *sps = track->avcC->sps;
    *pps = track->avcC->pps;
    return true;
}

std::uint8_t MP4GetTrackEsdsObjectTypeId(MP4FileHandle file, MP4TrackId trackId) {
    const auto* track = FindTrack(file, trackId);
    return track && track->esds ? track->esds->objectTypeIndication : 0;
}

bool MP4GetTrackESConfiguration(MP4FileHandle file, MP4TrackId trackId, std::vector<std::uint8_t>* config) {
    const auto* track = FindTrack(file, trackId);
    if (!config) return false;
    // Cleared before the track is tested, so a false return cannot leave another track's
    // configuration behind. An esds without decoder data also counts as false.
    config->clear();
    if (!track || !track->esds || track->esds->decoderSpecificInfo.empty()) return false;
    *config = track->esds->decoderSpecificInfo;
    return true;
}

// -1 says that there is no audio entry, which keeps it apart from an entry that states 0 channels.
int MP4GetTrackAudioChannels(MP4FileHandle file, MP4TrackId trackId) {
    const auto* track = FindTrack(file, trackId);
    return track && track->audioEntry ? track->channelCount : -1;
}

// Only the property paths spelled out below are known, and they must match exactly, case included.
// Any other name returns false and leaves the value untouched.
bool MP4GetTrackIntegerProperty(MP4FileHandle file, MP4TrackId trackId, const char* name, std::uint64_t* value) {
    const auto* track = FindTrack(file, trackId);
    if (!track || !name || !value) return false;
    const std::string property = name;
    const std::string avcC = "mdia.minf.stbl.stsd.avc1.avcC.";
    if (property == "mdia.mdhd.language") {
        if (!track->language) return false;
        *value = *track->language;
        return true;
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; what follows the prefix names the avcC field.
    if (property.rfind(avcC, 0) == 0) {
        if (!IsAvc(*track)) return false;
        const std::string field = property.substr(avcC.size());
        // These are the stored fields as they stand: the counts are not taken from the lengths of
        // the parameter set lists, and lengthSizeMinusOne gives 3 where MP4GetTrackH264LengthSize
        // gives 4.
        if (field == "numOfSequenceParameterSets") *value = track->avcC->numOfSequenceParameterSets;
        else if (field == "numOfPictureParameterSets") *value = track->avcC->numOfPictureParameterSets;
        else if (field == "lengthSizeMinusOne") *value = track->avcC->lengthSizeMinusOne;
        else return false;
        return true;
    }
    if (property == "mdia.minf.stbl.stsd.mp4a.esds.decConfigDescr.avgBitrate") {
        // Gives the stated rate even when it is 0, where MP4GetTrackBitRate would go on to
        // estimate one.
        if (track->sampleEntryName != "mp4a" || !track->esds) return false;
        *value = track->esds->avgBitrate;
        return true;
    }
    return false;
}
