// What a container reader says of one of its streams, and the pieces of
// media types that more than one container builds alike: H.264 in an
// MPEG-2 video format block, raw AAC and MP3 audio, the parameter sets of a
// start-code byte stream. Each piece also fills the stream's record with
// what the type carries (frame rate, picture size, audio configuration), as
// the delivery reads them from there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KVZStreamReaders.h"
#include "StreamRecords.h"
#include "VideoMode.h"
#include "dshow/Formats.h"
#include "dshow/MediaType.h"

// What a stream's output pin is made with: the media types it offers, best
// first, and every stream's record as the reader knew them once this stream
// was typed: the pin's own (its buffers, its configuration, where it starts
// and ends) and, for seeking, the cameras' and the origin stream's. They do
// not change while the recording plays.
struct StreamInfo {
    std::vector<CMediaType> mediaTypes;
    StreamRecordSet records = EmptyStreamRecords();
};

namespace streamtypes {

// The sample size the MP3 and the older RurOv audio types declare, which is
// also the size of those pins' buffers.
constexpr long kAudioSampleSize = 256000;

constexpr DWORD Fourcc(const char (&s)[5]) {
    return DWORD(BYTE(s[0])) | DWORD(BYTE(s[1])) << 8 | DWORD(BYTE(s[2])) << 16 | DWORD(BYTE(s[3])) << 24;
}

// The stream's frame-rate fraction as a frame time, else its first frame step.
REFERENCE_TIME FractionFrameTime(const SPLITTER_STREAM& stream);

// The picture fields of an SPS payload (after its NAL header byte); false
// when the SPS is damaged.
bool ReadSps(const std::uint8_t* payload, std::size_t length, kvzparse::KVZVideoFormat& format);

// The format block: `info` up to its sequence header, then seqSize bytes of seq.
HRESULT SetMpeg2VideoFormat(CMediaType& mt, const MPEG2VIDEOINFO& info, const BYTE* seq, ULONG seqSize);

// An H.264 picture in an MPEG-2 video format block, its sequence header the
// parameter sets of `seq`. The containers' types differ in a few fields (the
// decoders were tried against each as it is), so those are chosen here; the
// aspect, profile and pixel density come from `seq` alike.
struct H264Picture {
    const GUID* subtype = nullptr;
    DWORD fourcc = 0;
    // Each sample a whole frame (fixed size, no temporal compression).
    bool wholeSamples = false;
    LONG width = 0, height = 0;
    // The picture as the source and target rectangles.
    bool rectangles = true;
    REFERENCE_TIME frameTime = 0;
    DWORD interlaceFlags = 0;
    // The level is stated (else left 0).
    bool statesLevel = true;
    DWORD imageSize = 0;
    DWORD flags = 0;
};
HRESULT SetH264Type(CMediaType& mt, const kvzparse::SEQ_HEADER& seq, ULONG seqSize, const H264Picture& picture);
// The aspect the mode gives a picture of seq's width.
void SetPictureAspect(kvzparse::SEQ_HEADER& seq, VIDEO_MODE mode);

// The frame rate an SPS states, where it states one, goes to the stream's
// record and to the caller's copy of it.
void TakeSpsFrameRate(IStreamRecords& records, int streamIndex, const kvzparse::KVZVideoFormat& format,
                      SPLITTER_STREAM& stream);
// A sequence header of the SPS's picture fields and the two sets' bytes (the
// caller checked that they fit); its joined header is left to the caller.
kvzparse::SEQ_HEADER SequenceOfSets(const kvzparse::KVZVideoFormat& format, const std::uint8_t* sps,
                                    std::size_t spsLength, const std::uint8_t* pps, std::size_t ppsLength);

// Raw AAC frames with their decoder configuration after the format, the
// type the audio decoder takes from MP4 and Matroska recordings alike.
HRESULT SetRawAacType(IStreamRecords& records, int stream, CMediaType& mt, std::uint32_t channels,
                      std::uint32_t sampleRate, const std::uint8_t* config, size_t configSize);
// Stereo MPEG layer-3 frames.
HRESULT SetMp3Type(IStreamRecords& records, int stream, CMediaType& mt, DWORD sampleRate);

// The MP3 type is offered only in stereo at 44.1 or 32 kHz.
bool Mp3LayoutOffered(std::uint32_t channels, std::uint32_t sampleRate);
// Why a Matroska or MP4 sound track gets no type, in words the player shows
// the reviewer beside the recording: the sound is there and not heard. MP3
// of another layout is told by its layout; a coding other than AAC and MP3
// is named as the recording names it (ShownName: the name comes from the file).
std::wstring Mp3LayoutRefusal(std::uint32_t channels, std::uint32_t sampleRate);
std::wstring SoundCodingRefusal(const std::string& coding);

// Why an H.264 stream's parameter sets give it no picture type, in words
// the player shows the reviewer: without them no picture can be decoded.
std::wstring MissingSetsRefusal();
std::wstring DamagedSpsRefusal();
std::wstring OversizeSetsRefusal(std::size_t spsLength, std::size_t ppsLength);

// The last SPS and PPS of a start-code byte stream become the stream's
// sequence header (start codes in front of each). Where they cannot,
// `why` (when given) receives the reason, as the refusals above put it.
HRESULT SetSequenceHeaderFromAnnexB(IStreamRecords& records, int streamIndex, const std::vector<std::uint8_t>& bytes,
                                    SPLITTER_STREAM& stream, std::wstring* why = nullptr);

}  // namespace streamtypes
