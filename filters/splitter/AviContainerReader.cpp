/*
 * Serves AVI recordings of the RurOv video modes to the splitter: it opens and checks the
 * container, builds the media types for the video and sound pins and answers seeks from the
 * index's chunk list. Open has to run first, because it parses the headers, refuses unsuitable
 * video and then fills m_chunks, which ListEntrySpan and FindSeekEntry read. After that ParseBlock
 * feeds input to m_parser, which holds a reference to this object; SyncRead, Length and
 * DeliverData pass requests on to the host or the base class. Reasons a user should see travel in
 * m_openFailure and m_soundRefusal rather than in the HRESULT.
 */
#include "AviContainerReader.h"

#include <algorithm>
#include <cstring>

#include "com/Bstr.h"
#include "SplitterRules.h"
#include "VideoModeNames.h"
#include "IKVZSourceFilter.h"
#include "log/FILELog.h"
#include "dshow/Guids.h"
#include "dshow/VfwErrors.h"
#include "win32/Strings.h"

namespace {

// A chunk's 8-byte header is read with it.
constexpr LONG kChunkHeaderSize = 8;
// The parse buffer holds this many of the largest chunks.
constexpr LONG kBufferedChunks = 30;
// Read from the first video chunk when the format has no parameter sets.
constexpr size_t kSpsSearchBytes = 328;

// Two audio tracks, the recorders' frame-rate table, video buffers by
// packet, one chunk of the index's list per read; the sound may end before
// the pictures or start after them.
ReaderTraits AviTraits() {
    ReaderTraits traits;
    traits.lastAudioStream = AUDIO_STREAM2;
    traits.usesFrameRateTable = true;
    traits.videoBuffersByPacket = true;
    traits.readsListEntries = true;
    traits.picturesEndTheSoundSegment = true;
    return traits;
}

}  // namespace

// The parser is handed this object while it is still being constructed. Its constructor may keep
// the reference but must not rely on members declared after m_parser.
CAviContainerReader::CAviContainerReader(IContainerReaderHost& host, const ReaderSetup& setup)
    : CContainerReader(host, setup, AviTraits()),
      m_indexSideFileSize(std::int64_t(setup.recorder.nAviIdxSize)),
      m_parser(*this) {}

// Runs from cheap checks to costly ones: parser headers, then mode and picture size, then video
// coding, and the index last. A failure at any step ends the open with its code. Where a reason
// can be told to the user, m_openFailure holds the text.
HRESULT CAviContainerReader::Open(IFileSourceFilter* pSource, IKVZSourceFilter* pDescription) {
    // Both names come back as BSTRs that are released here, so they are copied into members first.
    // A null BSTR becomes an empty string, and SysFreeString accepts null.
    BSTR indexName = nullptr;
    BOOL deleteIndex = FALSE;
    pDescription->GetIndexFilename(&indexName, &deleteIndex);
    m_sourceIndexFilename = indexName != nullptr ? std::wstring(indexName) : std::wstring();
    SysFreeString(indexName);
    BSTR localName = nullptr;
    pDescription->GetLocalFilename(&localName);
    m_localFilePath = localName != nullptr ? std::wstring(localName) : std::wstring();
    SysFreeString(localName);
    // Entries left from an earlier open would point into another recording. Clearing them before
    // the first possible failure means a failed Open leaves an empty list.
    m_chunks.clear();
    SetStartEntry(0);
    // Both file names must be stored by now: IndexSideFile hands out m_sourceIndexFilename, and
    // the messages below name m_localFilePath.
    HRESULT hr = Initialize(TRUE, TRUE);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - m_pCurParser->Initialize() FAILED";
        // A recording cut short before its index is told as such, with the
        // index side file looked for, not as a container that cannot be read.
        m_openFailure = m_parser.OpenRefusal();
        if (!m_openFailure.empty()) {
            FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CompleteConnect(EXITING) - " << WideToUtf8(m_localFilePath)
                                  << ": " << WideToUtf8(m_openFailure);
        }
        return hr;
    }
    if (!VerifyVideoMode(m_parser.VideoMediaType())) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - VerifyRurOvVideoMode() FAILED";
        // A picture size no camera of this kind records is no damage of the
        // container: the user is told the size, not that it could not be read.
        return m_openFailure.empty() ? E_FAIL : VFW_E_UNSUPPORTED_STREAM;
    }
    // Before the index is set up: video of another coding would otherwise
    // fail only when its type is built, as a container that cannot be read.
    m_openFailure = VideoCodingRefusal();
    if (!m_openFailure.empty()) {
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CompleteConnect(EXITING) - " << WideToUtf8(m_localFilePath)
                              << ": " << WideToUtf8(m_openFailure);
        return VFW_E_UNSUPPORTED_STREAM;
    }
    // From here to SetUpIndex, damage the parser has worked around is logged, and lost frames are
    // counted, but nothing ends the open: the recording still plays with what was found.
    if (const auto& cut = m_parser.AviFile()->CutIdx1()) {
        const kvzparse::CAviFile::CutIdx1Scan& scan = m_parser.AviFile()->ChunksAfterCutIdx1();
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CompleteConnect() - " << WideToUtf8(m_localFilePath) << ": "
                              << avi::CutIdx1Notice(*cut) << " (" << scan.chunks << " from byte " << scan.from
                              << (scan.status == ParseStatus::Ok ? ", to its end)"
                                                                 : ", up to a chunk header damaged or cut)");
    }
    if (const auto& repaired = m_parser.AviFile()->Idx1Repaired()) {
        const avi::Idx1Repair& repair = repaired->repair;
        // Stays as it is when the walk lost nothing. With two lost stretches, the first from byte
        // 5000 to 9000, it becomes ", passing over 2 stretches whose chunk headers are damaged
        // (the first from byte 5000 to byte 9000), skipped as damaged frames".
        std::string lost = " to its end";
        if (!repair.lost.empty()) {
            const avi::LostStretch& first = repair.lost.front();
            lost = ", passing over " + std::to_string(repair.lost.size()) +
                   (repair.lost.size() == 1 ? " stretch" : " stretches") +
                   " whose chunk headers are damaged (the first from byte " + std::to_string(first.begin) +
                   " to byte " + std::to_string(first.end) + "), skipped as damaged frames";
        }
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CompleteConnect() - " << WideToUtf8(m_localFilePath) << ": "
                              << repaired->mismatched << " of the " << repaired->entries
                              << " entries of its index (idx1) do not point at their chunks (damaged; the first: entry "
                              << repaired->firstMismatched << "), so its chunks are read from its movi list: "
                              << repair.walked << " from byte " << repaired->walkedFrom << lost;
        // Every chunk the walk finds plays at its own time; what a damaged
        // header hides is lost: each chunk the index places there, at least one.
        for (const avi::LostStretch& stretch : repair.lost) {
            // Adding k gives the frames of one stretch different positions. A stretch beginning at
            // byte 5000 with 3 listed chunks is counted at 5000, 5001 and 5002; with 0 listed
            // chunks it is counted once, at 5000.
            for (std::size_t k = 0; k < std::max<std::size_t>(stretch.listedChunks, 1); ++k)
                m_host.CountDamagedFrame(VIDEO_STREAM1, LONGLONG(stretch.begin + k));
        }
    }
    // Tested before ChunksFromMoviWalk, so a file for which both hold is reported as having a
    // missing or empty index, not as one that stopped early.
    if (m_parser.AviFile()->WholeFileMoviWalk()) {
        const kvzparse::CAviFile::CutIdx1Scan& scan = m_parser.AviFile()->ChunksAfterCutIdx1();
        const bool whole = scan.status == ParseStatus::Ok;
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CompleteConnect() - " << WideToUtf8(m_localFilePath)
                              << ": its index (idx1) is missing or lists no chunk; " << scan.chunks
                              << " chunks are read from its movi list, from byte " << scan.from << " up to byte "
                              << scan.stoppedAt
                              << (whole ? ", its end" : ", where a chunk header is damaged: the rest of the list is "
                                                        "passed over, counted as one damaged frame");
        if (!whole) m_host.CountDamagedFrame(VIDEO_STREAM1, LONGLONG(scan.stoppedAt));
    } else if (m_parser.AviFile()->ChunksFromMoviWalk()) {
        const kvzparse::CAviFile& file = *m_parser.AviFile();
        const kvzparse::CAviFile::CutIdx1Scan& scan = file.ChunksAfterCutIdx1();
        // NeedMore means the walk ran into the end of the file inside a chunk, which is the usual
        // mark of a recording that stopped. Ok means the list was read to its end, and any other
        // status is taken as a damaged header.
        const char* stop = scan.status == ParseStatus::NeedMore ? ", where a chunk the end of the file cuts begins"
                           : scan.status == ParseStatus::Ok    ? ", its end"
                                                               : ", where a chunk header is damaged (the rest is passed over)";
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CompleteConnect() - " << WideToUtf8(m_localFilePath)
                              << ": it ends at byte " << file.TotalLength()
                              << " (a recording or copy that stopped before its end) without the index (idx1) written "
                                 "at its end; "
                              << scan.chunks << " chunks are read from its movi list, from byte " << scan.from
                              << " up to byte " << scan.stoppedAt << stop;
    }
    if (const auto& repaired = m_parser.AviFile()->SoundRateRepaired()) {
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CompleteConnect() - " << WideToUtf8(m_localFilePath)
                              << ": its sound stream header gives a rate of " << repaired->declaredRate << "/"
                              << repaired->declaredScale << " samples a second, its PCM format "
                              << repaired->formatRate << " (the header is damaged); the format's rate is used";
    }
    IndexedRecording found;
    // If this fails, m_chunks is still empty from the clearing above, so no entry can be looked
    // up. UntimedSoundRefusal has to wait until after it, since it judges by whether the index
    // left the first sound stream present.
    hr = m_host.SetUpIndex(pSource, {}, &found);
    if (FAILED(hr)) return hr;
    m_chunks = std::move(found.aviChunks);
    ComputeStartOffset();
    m_soundRefusal = UntimedSoundRefusal();
    return S_OK;
}

// Despite the name, what is told here is sound that does play, at a corrected rate. With a
// declared rate of 1/1 and a format rate of 48000, the text gives both and says the sound is
// played at 48000. The result is empty when there is no parsed file or no rate was repaired.
std::wstring CAviContainerReader::LeftOutTracks() const {
    const kvzparse::CAviFile* file = m_parser.AviFile();
    if (file == nullptr || !file->SoundRateRepaired()) return {};
    const auto& repaired = *file->SoundRateRepaired();
    return L"The recording's sound stream header gives a rate of " + std::to_wstring(repaired.declaredRate) + L"/" +
           std::to_wstring(repaired.declaredScale) + L" samples a second, its sound format " +
           std::to_wstring(repaired.formatRate) + L": the header is damaged, and the sound is played at " +
           std::to_wstring(repaired.formatRate) + L" samples a second.";
}

// Sound the index could give no times (a damaged stream header whose rate
// puts its end days on) is left out while the pictures play: told, or the
// recording passes for one without sound.
std::wstring CAviContainerReader::UntimedSoundRefusal() const {
    // Goes on only when the parser found a sound type and yet the first sound stream is absent
    // after indexing. A recording without sound, or one whose sound was indexed, returns an empty
    // text here.
    const kvzparse::CAviFile* file = m_parser.AviFile();
    if (file == nullptr || m_parser.AudioMediaType().majortype != MEDIATYPE_Audio ||
        IsStreamPresent(StreamRecord(AUDIO_STREAM1), AUDIO_STREAM1))
        return {};
    for (const kvzparse::AVI_STREAM& stream : file->Streams()) {
        // A sound stream without chunks has nothing that could be missed, so it is passed over.
        // The first one with chunks supplies the rate and scale for the message.
        if (stream.strh.fccType != avi::AviFourcc("auds") || stream.chunks.empty()) continue;
        return L"its stream header gives a rate (" + std::to_wstring(stream.strh.dwRate) + L"/" +
               std::to_wstring(stream.strh.dwScale) +
               L" units a second) at which its times cannot be worked out: the header may be damaged";
    }
    return {};
}

// Returns FALSE in two different ways. A wrong mode or format type leaves m_openFailure alone, and
// Open then answers E_FAIL; a refused picture size sets the text, and Open answers
// VFW_E_UNSUPPORTED_STREAM. A new refusal added here has to choose between the two by setting
// m_openFailure or not.
BOOL CAviContainerReader::VerifyVideoMode(const kvzparse::AviMediaType& type) {
    const VIDEO_MODE mode = m_mode;
    if (ContainerOf(mode) != Container::RurOv) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::VerifyRurOvVideoMode(EXITING) - Invalid Video Mode: "
                            << VideoModeName(mode) << ", returning FALSE";
        return FALSE;
    }
    // The length test has to come before the memcpy below, which reads a whole VIDEOINFOHEADER.
    // Formats of type FORMAT_VideoInfo2 are refused here as well.
    if (type.formattype != FORMAT_VideoInfo || type.format.size() < sizeof(VIDEOINFOHEADER)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::VerifyRurOvVideoMode(EXITING) - Unexpected Format Type, returning FALSE";
        return FALSE;
    }
    // The format is a plain byte vector, so the header is copied into a local structure instead of
    // being read through a cast pointer, which alignment and aliasing rules would not allow for.
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, type.format.data(), sizeof(vih));
    const LONG w = vih.bmiHeader.biWidth, h = vih.bmiHeader.biHeight;
    const char* sizeText = "";
    const splitrules::RurOvSize size = splitrules::CheckRurOvSize(mode, w, h, &sizeText);
    if (size == splitrules::RurOvSize::Valid) return TRUE;
    m_openFailure = splitrules::RurOvSizeRefusal(mode, w, h);
    FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CompleteConnect(EXITING) - " << WideToUtf8(m_localFilePath) << ": "
                          << WideToUtf8(m_openFailure);
    // Both refusals return FALSE with the same kind of user text; the distinction serves the debug
    // log, which names either the mode that does not fit a known size or the size itself.
    if (size == splitrules::RurOvSize::WrongMode) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::VerifyRurOvVideoMode(EXITING) - Resolution: " << sizeText
                            << ", Invalid Video Mode: " << VideoModeName(mode) << ", returning FALSE";
        return FALSE;
    }
    FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::VerifyRurOvVideoMode(EXITING) - Unexpected Video Resolution: " << w
                        << "x" << h << ", returning FALSE";
    return FALSE;
}

// An empty result lets Open go on. That covers video whose coding passes the rule and also a
// format too short to hold a VIDEOINFOHEADER, about which nothing can be said here.
std::wstring CAviContainerReader::VideoCodingRefusal() const {
    const kvzparse::CAviFile* file = m_parser.AviFile();
    const kvzparse::AviMediaType& type = m_parser.VideoMediaType();
    if (file == nullptr || type.format.size() < sizeof(VIDEOINFOHEADER)) return {};
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, type.format.data(), sizeof(vih));
    // The video stream the parser took as Video 1: the first one.
    std::uint32_t handler = 0;
    // Only the first stream of type "vids" counts, hence the break. If there is none, the handler
    // stays 0 and the rule is given that together with the bitmap header's compression code.
    for (const kvzparse::AVI_STREAM& stream : file->Streams()) {
        if (stream.strh.fccType != avi::AviFourcc("vids")) continue;
        handler = stream.strh.fccHandler;
        break;
    }
    return splitrules::RurOvCodingRefusal(m_mode, handler, vih.bmiHeader.biCompression, vih.bmiHeader.biWidth,
                                          vih.bmiHeader.biHeight);
}

HRESULT CAviContainerReader::Initialize(BOOL bVideo, BOOL bAudio) { return m_parser.Initialize(bVideo, bAudio); }

// The first value is the room for one chunk with its header, the second the whole parse buffer.
// For a largest packet of 100000 bytes that is 100008 and 30 * 100008 = 3000240.
CContainerReader::InputBuffers CAviContainerReader::InputBufferSizes(LONG maxPacket) const {
    const LONG unit = maxPacket + kChunkHeaderSize;
    return {unit, kBufferedChunks * unit};
}

// The range test relies on the enum listing the RurOv 3 and RurOv 4 modes side by side, from
// RUROV3_SD_VIDEO_MODE to RUROV4_FHD_VIDEO_MODE; a mode inserted between them would be treated as
// H.264. For modes outside both branches mt is left untouched and the result is S_OK.
HRESULT CAviContainerReader::BuildVideoType(int stream, CMediaType& mt) {
    if (m_parser.AviFile() == nullptr) return E_POINTER;
    const kvzparse::AviMediaType& type = m_parser.VideoMediaType();
    const VIDEO_MODE mode = m_mode;
    if (mode == RUROV2_VIDEO_MODE) return BuildRurOv2Type(stream, type, mt);
    if (mode >= RUROV3_SD_VIDEO_MODE && mode <= RUROV4_FHD_VIDEO_MODE) return BuildRurOvH264Type(stream, type, mode, mt);
    return S_OK;
}

namespace {

// Copies the parser's own type description into the DirectShow type, field by field. An empty
// format leaves the format block of mt as it was.
void SetFromAviType(const kvzparse::AviMediaType& type, CMediaType& mt) {
    mt.SetType(&type.majortype);
    mt.SetSubtype(&type.subtype);
    mt.SetFormatType(&type.formattype);
    mt.bFixedSizeSamples = type.bFixedSizeSamples ? TRUE : FALSE;
    mt.bTemporalCompression = type.bTemporalCompression ? TRUE : FALSE;
    mt.lSampleSize = type.lSampleSize;
    if (!type.format.empty()) mt.SetFormat(type.format.data(), ULONG(type.format.size()));
}

}  // namespace

// Passes the container's type through unchanged, with no sequence header parsed, and then records
// picture size and frame rate for the stream. mt is filled before the format is checked, so after
// E_UNEXPECTED its contents must not be used.
HRESULT CAviContainerReader::BuildRurOv2Type(int streamIndex, const kvzparse::AviMediaType& type, CMediaType& mt) {
    SetFromAviType(type, mt);
    const SPLITTER_STREAM stream = StreamRecord(streamIndex);
    // The two format structures hold the bitmap header at different places: 48 bytes in for
    // VIDEOINFOHEADER, 72 for VIDEOINFOHEADER2. With the 40 bytes of BITMAPINFOHEADER, the format
    // must have at least 88 or 112 bytes for the copy below.
    const size_t bitmap = type.formattype == FORMAT_VideoInfo2 ? offsetof(VIDEOINFOHEADER2, bmiHeader)
                                                                 : offsetof(VIDEOINFOHEADER, bmiHeader);
    if ((type.formattype != FORMAT_VideoInfo && type.formattype != FORMAT_VideoInfo2) ||
        type.format.size() < bitmap + sizeof(BITMAPINFOHEADER)) {
        return E_UNEXPECTED;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, type.format.data() + bitmap, sizeof(header));
    SetStreamVideoFormat(streamIndex, stream.seqHeader, header.biWidth, header.biHeight);
    // 30000/1000 is 30 frames a second, the same fraction DefaultFrameRate gives for this mode;
    // the two have to be changed together.
    SetStreamFrameRate(streamIndex, 30000, 1000);
    return S_OK;
}

// Needs an H.264 sequence header before it can describe the stream. It looks first in the bytes
// after the container's video format, then in the first video chunk of the file. The second way
// asks the host for an index entry, so the index must be set up before this is called.
HRESULT CAviContainerReader::BuildRurOvH264Type(int streamIndex, const kvzparse::AviMediaType& type, VIDEO_MODE mode,
                                                CMediaType& mt) {
    // A local copy: the picture size changed on it further down reaches the stream's record
    // through SetStreamVideoFormat.
    SPLITTER_STREAM stream = StreamRecord(streamIndex);
    REFERENCE_TIME aviFrameTime = 0;
    LONG width = 0, height = 0;
    if (type.formattype == FORMAT_VideoInfo && type.format.size() >= sizeof(VIDEOINFOHEADER)) {
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, type.format.data(), sizeof(vih));
        aviFrameTime = vih.AvgTimePerFrame;
        width = vih.bmiHeader.biWidth;
        height = vih.bmiHeader.biHeight;
    }
    if (type.format.empty()) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::InitializePin() - GetExtraData() FAILED";
        return E_INVALIDARG;
    }
    std::vector<std::uint8_t> bytes;
    // Extra data is looked for only behind a VIDEOINFOHEADER, which takes 88 bytes: a format of
    // 120 bytes leaves 32 to parse. With any other format type, or with nothing behind the header,
    // bytes stays empty.
    const size_t extraOffset = type.formattype == FORMAT_VideoInfo ? sizeof(VIDEOINFOHEADER) : 0;
    if (extraOffset != 0 && type.format.size() > extraOffset) {
        bytes.assign(type.format.begin() + long(extraOffset), type.format.end());
    }
    // An empty buffer is turned into an error so that missing extra data and extra data that
    // cannot be used take the same way to the file. This first try passes no place for a refusal
    // text, because its failure is not yet final; the second try passes m_openFailure.
    HRESULT hr = bytes.empty() ? E_UNEXPECTED : streamtypes::SetSequenceHeaderFromAnnexB(*this, streamIndex, bytes, stream);
    if (FAILED(hr)) {
        FILE_LOG(LOG_WARNING) << "CVideoOutputPin::InitializePin() - CodecExtraData not available, attempting to parse "
                                 "SPS from file: "
                              << WideToUtf8(m_localFilePath);
        hr = ReadFirstVideoBytes(bytes);
        if (FAILED(hr)) return hr;
        hr = streamtypes::SetSequenceHeaderFromAnnexB(*this, streamIndex, bytes, stream, &m_openFailure);
        if (FAILED(hr)) {
            FILE_LOG(LOG_WARNING) << "CVideoOutputPin::InitializePin() - " << WideToUtf8(m_localFilePath) << ": "
                                  << WideToUtf8(m_openFailure);
            return hr;
        }
    }
    // The container's picture size takes precedence over what the record holds, but only when both
    // values are positive. A bitmap height may be zero or negative, and then the size already in
    // the record stays.
    if (width > 0 && height > 0) {
        stream.nPictureWidth = width;
        stream.nPictureHeight = height;
    }
    kvzparse::SEQ_HEADER& seq = stream.seqHeader;
    streamtypes::SetPictureAspect(seq, mode);
    SetStreamVideoFormat(streamIndex, seq, stream.nPictureWidth, stream.nPictureHeight);
    // Both parts of the fraction must be non-zero before a frame time is worked out from it;
    // 30000/1001, for example, gives about 333667 units of 100 ns. Otherwise the container's own
    // frame time is used, which is 0 if the format was no VIDEOINFOHEADER.
    const REFERENCE_TIME frameTime = (stream.ulFrameRateNum != 0 && stream.ulFrameRateDen != 0)
                                         ? streamtypes::FractionFrameTime(stream)
                                         : aviFrameTime;
    // The image size is three bytes a pixel, so 1920 x 1080 gives 6220800. It is multiplied as
    // double, which keeps large sizes from overflowing an int, and the added 0.5 rounds before the
    // cast cuts off the fraction.
    return streamtypes::SetH264Type(mt, seq, ULONG(seq.nSeqHeaderSize),
                                    {.subtype = &MEDIASUBTYPE_H264,
                                     .fourcc = streamtypes::Fourcc("H264"),
                                     .width = seq.nWidth,
                                     .height = seq.nHeight,
                                     .frameTime = frameTime,
                                     .interlaceFlags = DWORD(seq.bInterlaced ? 0x21 : 0),
                                     .imageSize = DWORD(double(seq.nWidth) * 3 * double(seq.nHeight) + 0.5)});
}

// The first bytes of the first Video 1 chunk the index knows.
HRESULT CAviContainerReader::ReadFirstVideoBytes(std::vector<std::uint8_t>& bytes) {
    // Entry 0 of Video 1 is asked for, which works only once the host has an index; its error is
    // passed on unchanged. The time is required by the call but not needed here.
    LONGLONG time = 0;
    ULONGLONG offset = 0;
    HRESULT hr = m_host.IndexedTimeEntry(VIDEO1, 0, &time, &offset);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::InitializePin() - Attempting to parse SPS, GetNearestTimeEntry() FAILED";
        return hr;
    }
    bytes.assign(kSpsSearchBytes, 0);
    hr = m_host.SyncReadInput(LONGLONG(offset), LONG(bytes.size()), bytes.data());
    // Compared with S_OK instead of tested with FAILED, so a success code such as S_FALSE also
    // ends in E_FAIL and the buffer's zero filling is not parsed as video.
    if (hr != S_OK) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::InitializePin() - Attempting to parse SPS, fread() FAILED";
        return E_FAIL;
    }
    return S_OK;
}

// Builds the sound type from the container's WAVEFORMATEX, with a format block whose length
// depends on the mode, and then records the format and its extra bytes for the stream. The record
// is made from the container's original bytes, not from the adjusted block.
HRESULT CAviContainerReader::BuildAudioType(int streamIndex, CMediaType& mt) {
    const VIDEO_MODE mode = m_mode;
    if (m_parser.AviFile() == nullptr) {
        FILE_LOG(LOG_DEBUG) << "CAudioOutputPin::InitializePin(EXITING) - " << VideoModeName(mode)
                            << ", returning E_POINTER";
        return E_POINTER;
    }
    const kvzparse::AviMediaType& type = m_parser.AudioMediaType();
    if (type.formattype != FORMAT_WaveFormatEx || type.format.size() < sizeof(WAVEFORMATEX)) {
        FILE_LOG(LOG_DEBUG) << "CAudioOutputPin::InitializePin(EXITING) - " << VideoModeName(mode)
                            << ", returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    mt.SetType(&type.majortype);
    mt.SetSubtype(&type.subtype);
    mt.SetFormatType(&type.formattype);
    mt.bFixedSizeSamples = type.bFixedSizeSamples ? TRUE : FALSE;
    mt.bTemporalCompression = type.bTemporalCompression ? TRUE : FALSE;
    // Depends on the RurOv 4 modes coming after the RurOv 2 and 3 modes in the enum.
    const bool rurov4 = mode >= RUROV4_SD_VIDEO_MODE;
    mt.lSampleSize = rurov4 ? 2 : ULONG(streamtypes::kAudioSampleSize);
    std::vector<std::uint8_t> block = type.format;
    // resize cuts a longer format and fills a shorter one with zeros. A 30-byte format grows to 50
    // bytes for RurOv 3 and shrinks to 18, the bare WAVEFORMATEX, for RurOv 4. RurOv 2 keeps the
    // container's format at its own length.
    if (mode != RUROV2_VIDEO_MODE) block.resize(rurov4 ? 18 : 50, 0);
    if (!mt.SetFormat(block.data(), ULONG(block.size()))) return E_OUTOFMEMORY;

    const SPLITTER_STREAM stream = StreamRecord(streamIndex);
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, type.format.data(), sizeof(WAVEFORMATEX));
    // cbSize comes from the recording and may claim more than is there, so it is bounded by the
    // bytes that follow the header and by the room in audioConfig. With cbSize 32 and a 30-byte
    // format, 30 - 18 = 12 bytes follow, and no more than 12 are taken.
    const size_t extra =
        std::min({size_t(wfx.cbSize), type.format.size() - sizeof(WAVEFORMATEX), sizeof(stream.audioConfig)});
    SetStreamAudioFormat(streamIndex, wfx, type.format.data() + sizeof(WAVEFORMATEX), INT(extra));
    // The in-band configuration keeps its bytes and takes the new length.
    SetStreamConfigData(streamIndex, stream.pConfigData, INT(extra));
    return S_OK;
}

// The span covers the chunk's header as well as its data: an entry at offset 4096 with 1000 bytes
// of data ends at 4096 + 1000 + 8 = 5104. Past the last entry the result is false and neither
// output is written.
bool CAviContainerReader::ListEntrySpan(std::size_t entry, LONGLONG* pBegin, LONGLONG* pEnd) const {
    if (entry >= m_chunks.size()) return false;
    *pBegin = LONGLONG(AviChunkOffset(m_chunks[entry]));
    *pEnd = *pBegin + LONGLONG(m_chunks[entry].ulSize) + kChunkHeaderSize;
    return true;
}

// Both byte and time must match a Video 1 chunk exactly; there is no search for the nearest one,
// so the caller has to pass values taken from the index. The result counts sound chunks too, which
// makes it the same numbering ListEntrySpan takes. The scan is linear, and the first match wins.
HRESULT CAviContainerReader::FindSeekEntry(LONGLONG byte, REFERENCE_TIME time, int* pEntry) const {
    const auto it = std::find_if(m_chunks.begin(), m_chunks.end(), [&](const AVI_CHUNK_INFO& c) {
        return c.streamType == VIDEO_STREAM1 && c.llMediaTime == time && LONGLONG(AviChunkOffset(c)) == byte;
    });
    if (it == m_chunks.end()) return E_UNEXPECTED;
    *pEntry = int(it - m_chunks.begin());
    return S_OK;
}

HRESULT CAviContainerReader::Reset(REFERENCE_TIME position) { return m_parser.Reset(position); }

HRESULT CAviContainerReader::MoviOffset(LONGLONG* pOffset) const {
    if (m_parser.AviFile() == nullptr || pOffset == nullptr) return E_POINTER;
    *pOffset = m_parser.AviFile()->MoviOffset();
    return S_OK;
}

// Tells how far the recording would reach by its own headers, for files that end too early. The
// result is 0 when the parser reports neither a walk over a cut file nor a cut index, so 0 means
// that no such end is known.
LONGLONG CAviContainerReader::DeclaredEnd() {
    const kvzparse::CAviFile* file = m_parser.AviFile();
    if (file != nullptr && file->ChunksFromMoviWalk()) {
        // The RIFF header, the movi list and the chunk the file cuts each
        // give an end; the furthest is what the recording would have held.
        return std::max({LONGLONG(file->AnnouncedLength()), LONGLONG(file->FirstMoviDeclaredEnd()),
                         LONGLONG(file->ChunksAfterCutIdx1().cutChunkEnd)});
    }
    if (file == nullptr || !file->CutIdx1()) return 0;
    const avi::CutIdx1& cut = *file->CutIdx1();
    // The index ends after its header and its data padded to an even length, as RIFF requires. An
    // index at byte 1000000 that announces 1601 bytes ends at 1000000 + 8 + 1602 = 1001610; the
    // RIFF header's length is returned instead if it reaches further.
    const std::uint64_t indexEnd = cut.position + avi::kChunkHeaderSize + avi::PaddedSize(cut.announcedSize);
    return LONGLONG(std::max<std::uint64_t>(indexEnd, std::uint64_t(file->AnnouncedLength())));
}

// A negative length is handed to the parser as 0, as the cast to size_t would otherwise make it
// huge. The consumed count is written whatever the parser returns, so the caller can read it after
// an error too.
HRESULT CAviContainerReader::ParseBlock(const BYTE* pData, long cbData, long* pcbConsumed, long) {
    if (pcbConsumed == nullptr) return E_POINTER;
    std::size_t consumed = 0;
    const std::int32_t result = m_parser.ParseData(pData, std::size_t(cbData > 0 ? cbData : 0), &consumed);
    *pcbConsumed = long(consumed);
    return HRESULT(result);
}

HRESULT CAviContainerReader::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
    return m_host.GetInputLength(pTotal, pAvailable);
}

HRESULT CAviContainerReader::SyncRead(LONGLONG position, LONG length, BYTE* pBuffer) {
    return m_host.SyncReadInput(position, length, pBuffer);
}

// The size is fixed at construction from the recorder's setup, while the name is set by Open and
// is empty until then.
kvzparse::AviIndexSideFile CAviContainerReader::IndexSideFile() {
    return {m_indexSideFileSize, m_sourceIndexFilename};
}

// A sound chunk may be larger than every picture (PCM beside a still or dark
// picture of a few hundred bytes): bounded by the pictures alone, all the
// sound was skipped as damage and the recording played silent.
std::uint32_t CAviContainerReader::MaxPacketSize() {
    // Sizes of zero or below give 0; cast directly, -1 would turn into a limit of 4294967295
    // bytes.
    const INT size = std::max(StreamRecord(VIDEO_STREAM1).nMaxPacketSize, StreamRecord(AUDIO_STREAM1).nMaxPacketSize);
    return size > 0 ? std::uint32_t(size) : 0;
}

std::int64_t CAviContainerReader::CurrentPosition() { return m_playback.position; }
// The class name is needed: a plain Duration() would call this same method again without end.
std::int64_t CAviContainerReader::Duration() { return CContainerReader::Duration(); }
bool CAviContainerReader::AudioEnabled() { return m_playback.audioEnabled; }

std::int32_t CAviContainerReader::DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                              std::uint32_t flags, int stream, std::int64_t duration) {
    return Deliver(data, size, time, flags, stream, duration);
}

void CAviContainerReader::AddFrameRateSegment(int stream, std::int32_t rateIndex, std::int64_t start) {
    m_host.AddFrameRate(stream, rateIndex, start);
}

// RurOv 2 and 4 record 30 frames a second, RurOv 3 NTSC's 30000/1001.
bool CAviContainerReader::DefaultFrameRate(VIDEO_MODE mode, ULONG* pNum, ULONG* pDen) const {
    if (mode == RUROV2_VIDEO_MODE || (mode >= RUROV4_SD_VIDEO_MODE && mode <= RUROV4_FHD_VIDEO_MODE)) {
        *pNum = 30000;
        *pDen = 1000;
        return true;
    }
    if (mode == RUROV3_SD_VIDEO_MODE || mode == RUROV3_HD_VIDEO_MODE) {
        *pNum = 30000;
        *pDen = 1001;
        return true;
    }
    // For other modes both outputs stay unwritten, so the result has to be tested before they are
    // used.
    return false;
}
