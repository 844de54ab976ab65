#include "KvzContainerReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "SplitterRules.h"
#include "KVZStreamReaders.h"
#include "KVZTime.h"
#include "KVZVideoStreamSetup.h"
#include "SplitterIndexer.h"
#include "VideoModeNames.h"
#include "dshow/Guids.h"
#include "kvz/KvzBoxReader.h"
#include "log/FILELog.h"
#include "util/StringHelpers.h"

namespace {

const char* const kVideoFailure[2][2] = {
    {"CKVZParser::InitializeStream(EXITING) : Video Reader 1 Init Failed",
     "CKVZParser::InitializeStream(EXITING) : Video Reader 2 Init Failed"},
    {"CKVZParser::InitializeStream(EXITING) : Video Reader 1 InitializeVideoStream Failed",
     "CKVZParser::InitializeStream(EXITING) : Video Reader 2 InitializeVideoStream Failed"}};

REFERENCE_TIME StartTime(const SPLITTER_STREAM& record) {
    return kvzparse::Kvz90kHzTo100ns(double(record.llStartCTS));
}

// Front-to-back reading: large blocks into a parse buffer that holds the
// largest box many times over.
constexpr LONG kKvzReadBlockSize = 819200;
constexpr LONG kKvzParseBufferSize = 163840000;
// A file's configuration boxes come before its frames: the head read for
// them after a seek into a set's file is this long at most.
constexpr LONGLONG kConfigSearchBytes = 65536;
constexpr std::uint32_t kConfigBoxFlag = 0x1;

// The wave format block of a KVZ sound stream (a WAVEFORMATEX and the two
// bytes of its AudioSpecificConfig) from the configuration's bytes.
WAVEFORMATEX WaveFormatOf(const kvzparse::KVZAudioFormat& format) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = format.wFormatTag;
    wave.nChannels = format.nChannels;
    wave.nSamplesPerSec = format.nSamplesPerSec;
    wave.nAvgBytesPerSec = format.nAvgBytesPerSec;
    wave.nBlockAlign = format.nBlockAlign;
    wave.wBitsPerSample = format.wBitsPerSample;
    wave.cbSize = format.cbSize;
    return wave;
}

std::vector<BYTE> SoundFormatBlock(std::span<const std::uint8_t> config) {
    const kvzparse::KVZAudioFormat format = kvzparse::ReadKVZAudioConfig(config.data(), config.size());
    WAVEFORMATEX wave = WaveFormatOf(format);
    wave.cbSize = sizeof(format.audioConfig);
    std::vector<BYTE> block(sizeof(WAVEFORMATEX) + sizeof(format.audioConfig));
    std::memcpy(block.data(), &wave, sizeof(WAVEFORMATEX));
    std::memcpy(block.data() + sizeof(WAVEFORMATEX), format.audioConfig, sizeof(format.audioConfig));
    return block;
}

}  // namespace

namespace {

// The recorders' frame-rate table, two audio tracks, buffers by packet, the
// parameter sets in-band, an index per camera, the metadata with camera 1;
// a block's last picture waits for its camera's next.
ReaderTraits KvzTraits() {
    ReaderTraits traits;
    traits.holdsLastFrame = true;
    traits.lastAudioStream = AUDIO_STREAM2;
    traits.usesFrameRateTable = true;
    traits.videoBuffersByPacket = true;
    traits.audioBuffersByPacket = true;
    traits.parameterSetsInBand = true;
    traits.camerasStartApart = true;
    traits.metadataAmongCamera1 = true;
    traits.picturesEndTheSoundSegment = true;
    return traits;
}

}  // namespace

CKvzContainerReader::CKvzContainerReader(IContainerReaderHost& host, const ReaderSetup& setup)
    : CContainerReader(host, setup, KvzTraits()),
      m_parser(*this),
      m_firmware(setup.recorder.szFirmware, strnlen(setup.recorder.szFirmware, sizeof(setup.recorder.szFirmware))),
      m_recordedWidth(setup.recorder.nWidth[1]),
      m_recordedHeight(setup.recorder.nHeight[1]),
      m_setFileEndsCutByIndex(setup.setFileEndsCutByIndex) {}

HRESULT CKvzContainerReader::Open(IFileSourceFilter* pSource, IKVZSourceFilter*) {
    HRESULT hr = m_host.SetUpIndex(pSource, {}, &m_indexed);
    if (FAILED(hr)) return hr;
    hr = Initialize(TRUE, TRUE);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - m_pCurParser->Initialize() FAILED";
    }
    return hr;
}

CContainerReader::InputBuffers CKvzContainerReader::InputBufferSizes(LONG) const {
    return {kKvzReadBlockSize, kKvzParseBufferSize};
}

HRESULT CKvzContainerReader::BuildVideoType(int stream, CMediaType& mt) {
    SPLITTER_STREAM record = StreamRecord(stream);
    kvzparse::SEQ_HEADER& seq = record.seqHeader;
    SetStreamVideoFormat(stream, seq, seq.nWidth, seq.nHeight);
    // The record is ours, but never trust a size past the bytes it describes.
    const ULONG seqSize = ULONG(seq.nSeqHeaderSize > 0 ? seq.nSeqHeaderSize : 0);
    if (seqSize > sizeof(seq.SeqHeader)) return E_UNEXPECTED;

    streamtypes::SetPictureAspect(seq, KVZ_VIDEO_MODE);
    SetStreamVideoFormat(stream, seq, seq.nWidth, seq.nHeight);
    return streamtypes::SetH264Type(mt, seq, seqSize,
                                    {.subtype = &MEDIASUBTYPE_AVC1,
                                     .fourcc = streamtypes::Fourcc("avc1"),
                                     .width = seq.nWidth,
                                     .height = seq.nHeight,
                                     .rectangles = false,
                                     .frameTime = record.rtInitialFrameDuration,
                                     .interlaceFlags = DWORD(seq.bInterlaced ? 1 : 0),
                                     .flags = 4});
}

// This reader also serves a mode outside the known ones, whose audio it does
// not type.
HRESULT CKvzContainerReader::BuildAudioType(int stream, CMediaType& mt) {
    const VIDEO_MODE mode = m_mode;
    if (ContainerOf(mode) != Container::Kvz) {
        FILE_LOG(LOG_DEBUG) << "CAudioOutputPin::InitializePin(EXITING) - " << VideoModeName(mode)
                            << " not supported, returning E_NOTIMPL";
        return E_NOTIMPL;
    }
    const SPLITTER_STREAM record = StreamRecord(stream);
    mt.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.bFixedSizeSamples = FALSE;
    mt.bTemporalCompression = TRUE;
    // The block holds cbSize bytes after the format; never copy more
    // configuration than both the block and the record hold.
    const size_t extra = record.waveFormat.cbSize;
    BYTE* block = mt.AllocFormatBuffer(ULONG(sizeof(WAVEFORMATEX) + extra));
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memcpy(block, &record.waveFormat, sizeof(WAVEFORMATEX));
    const size_t config = std::min({extra, size_t(std::max(record.nAudioConfigSize, 0)), sizeof(record.audioConfig)});
    std::memcpy(block + sizeof(WAVEFORMATEX), record.audioConfig, config);
    SetStreamFrameRate(stream, 90000, 1920);
    return S_OK;
}

bool CKvzContainerReader::TimeZeroByte(LONGLONG* pByte) const {
    *pByte = m_llFirstMediaOffset;
    return true;
}

HRESULT CKvzContainerReader::Initialize(BOOL, BOOL) {
    const SPLITTER_STREAM video1 = StreamRecord(VIDEO_STREAM1);
    m_parser.SetStartCts(std::uint64_t(video1.llStartCTS));
    SetOrigin(m_parser.StartTime(), VIDEO_STREAM1);
    for (int stream = VIDEO_STREAM1; stream <= AUDIO_STREAM2; ++stream) {
        if (!IsStreamPresent(StreamRecord(stream), stream)) continue;
        const HRESULT hr = stream <= VIDEO_STREAM2 ? InitializeVideoStream(stream) : InitializeAudioStream(stream);
        if (FAILED(hr)) return hr;
    }
    ComputeStartOffset();
    LoadStreamStates();
    return S_OK;
}

HRESULT CKvzContainerReader::InitializeVideoStream(int stream) {
    SPLITTER_STREAM record = StreamRecord(stream);
    const bool hasConfig = record.nConfigDataSize > 0;
    const size_t configSize = std::min<size_t>(size_t(std::max(record.nConfigDataSize, 0)), sizeof(record.pConfigData));
    kvzparse::KVZVideoSetupFailure why;
    const auto setup = kvzparse::SetUpKVZVideoStream(hasConfig ? record.pConfigData : nullptr, configSize,
                                                     m_recordedWidth, m_recordedHeight, &why);
    if (!setup) {
        FILE_LOG(LOG_DEBUG) << kVideoFailure[hasConfig ? 1 : 0][stream];
        if (why.nWidth > 0) {
            // Another size's headers would misstate the pictures: the
            // reviewer is told what is missing, not that the file is unreadable.
            const std::wstring size = std::to_wstring(why.nWidth) + L"x" + std::to_wstring(why.nHeight);
            m_openFailure = L"the video of camera " + std::to_wstring(stream + 1) +
                            L" holds no parameter sets (SPS and PPS) of its own, and the player has none for its " +
                            size + L" pictures, the size its header side file gives";
            FILE_LOG(LOG_WARNING) << "CKVZParser::InitializeStream() - Video Reader " << (stream + 1)
                                  << ": no parameter sets in the recording and no default headers for "
                                  << why.nWidth << "x" << why.nHeight;
        }
        return E_FAIL;
    }
    SetStreamVideoFormat(stream, setup->seqHeader, setup->nWidth, setup->nHeight);
    if (setup->ulFrameRateNum != 0 && setup->ulFrameRateDen != 0) {
        SetStreamFrameRate(stream, setup->ulFrameRateNum, setup->ulFrameRateDen);
    }
    if (setup->bUsedDefaults) {
        // The decoder gets the default parameter sets in-band as well.
        const size_t size = std::min(setup->configData.size(), sizeof(record.pConfigData));
        SetStreamConfigData(stream, setup->configData.data(), INT(size));
    }
    SetStreamResolution(stream, m_mode);
    record.rtStreamStart = StartTime(record) - m_parser.StartTime();
    // The duration counts from the stream's own first frame: a second camera
    // that starts late ends that much later, and its pictures up to then
    // must stay reachable (switching to it, reporting it).
    record.rtStreamStop = record.rtStreamStart + record.rtDuration;
    if (record.rtInitialFrameDuration > 0) {
        while (record.rtStreamStart < 0) record.rtStreamStart += record.rtInitialFrameDuration;
    }
    SetStreamTimes(stream, record.rtStreamStart, record.rtStreamStop);
    return S_OK;
}

HRESULT CKvzContainerReader::InitializeAudioStream(int stream) {
    SPLITTER_STREAM record = StreamRecord(stream);
    const bool hasConfig = record.nConfigDataSize > 0;
    const size_t configSize = std::min<size_t>(size_t(std::max(record.nConfigDataSize, 0)), sizeof(record.pConfigData));
    const kvzparse::KVZAudioFormat format =
        kvzparse::ReadKVZAudioConfig(hasConfig ? record.pConfigData : nullptr, configSize);
    const BYTE config[2] = {format.audioConfig[0], format.audioConfig[1]};
    if (!hasConfig) SetStreamConfigData(stream, config, 2);
    record.waveFormat = WaveFormatOf(format);
    SetStreamAudioFormat(stream, record.waveFormat, config, 2);
    record.rtStreamStart = StartTime(record) - m_parser.StartTime();
    record.rtStreamStop = record.rtDuration;
    if (record.rtInitialFrameDuration > 0) {
        while (record.rtStreamStart < 0) record.rtStreamStart += record.rtInitialFrameDuration;
    }
    SetStreamTimes(stream, record.rtStreamStart, record.rtStreamStop);
    return S_OK;
}

void CKvzContainerReader::LoadStreamStates() {
    for (int stream = VIDEO_STREAM1; stream <= AUDIO_STREAM2; ++stream) {
        const SPLITTER_STREAM record = StreamRecord(stream);
        kvzparse::KVZStreamState& state = m_parser.Stream(stream);
        state = kvzparse::KVZStreamState{};
        state.present = IsStreamPresent(record, stream);
        if (!state.present) continue;
        // A stream that starts after the clock passed 0xFFFFFFFF (its start
        // reads in Video 1's corrected time) has wrapped from its first box
        // on: its times are measured against Video 1's first, as the clock's.
        state.ulFirstCTS = stream != VIDEO_STREAM1 && record.llStartCTS > LONGLONG(0xFFFFFFFF)
                               ? StreamRecord(VIDEO_STREAM1).ulFirstCTS
                               : record.ulFirstCTS;
        state.rtStreamStart = record.rtStreamStart;
        state.rtLastFrameDuration = record.rtInitialFrameDuration;
        if (m_indexed.endsKnown) {
            state.rtLastFrameTime = m_indexed.lastFrameTime[stream];
            state.rtFinalFrameDuration = m_indexed.lastFrameDuration[stream];
        }
    }
}

HRESULT CKvzContainerReader::Reset(REFERENCE_TIME) {
    m_parser.Reset();
    m_configsDue = true;
    for (int stream = VIDEO_STREAM1; stream <= AUDIO_STREAM2; ++stream) m_parser.Stream(stream).rtPrevFrameTime = -1;
    return S_OK;
}

HRESULT CKvzContainerReader::ParseBlock(const BYTE* pData, long cbData, long* pcbConsumed, long) {
    if (pcbConsumed == nullptr) return E_POINTER;
    *pcbConsumed = 0;
    if (pData == nullptr || cbData <= 0) {
        // The end of the stream with every byte parsed: the pictures waiting
        // for a next one go out as they are.
        if (!IsEndOfStream() || m_parser.QueuedSamples() == 0) return S_OK;
        m_parser.SetEndOfStream(true);
        return HRESULT(m_parser.Deliver());
    }
    m_parser.SetCurrentPosition(m_playback.position);
    m_parser.SetDuration(Duration());
    m_parser.SetAudioEnabled(m_playback.audioEnabled);
    m_parser.SetEndOfStream(IsEndOfStream() != FALSE);
    // The ends of a set's files in the block: a box that reaches across one
    // was cut with its file.
    std::vector<size_t> fileEnds;
    if (m_playback.blockStart >= 0) {
        for (auto end = std::upper_bound(m_setFileEnds.begin(), m_setFileEnds.end(), m_playback.blockStart);
             end != m_setFileEnds.end() && *end - m_playback.blockStart <= cbData; ++end)
            fileEnds.push_back(size_t(*end - m_playback.blockStart));
    }
    m_blockStart = m_playback.blockStart;
    if (std::exchange(m_configsDue, false)) TakeConfigsOfTheFileEntered();
    size_t consumed = 0;
    const std::int32_t result = m_parser.ParseData(pData, size_t(cbData), &consumed, fileEnds);
    *pcbConsumed = long(consumed);
    // At the end of the stream the bytes left unread are the file's last: a
    // box they start that runs past them was cut with the file, and so was
    // one whose header they hold only a part of.
    if (IsEndOfStream() && consumed < size_t(cbData)) NoteCutAtTheEnd(pData + consumed, size_t(cbData) - consumed);
    return HRESULT(result);
}

void CKvzContainerReader::NoteCutAtTheEnd(const BYTE* pTail, size_t cbTail) {
    const kvz::CutBox cut = kvz::MissingBytesOfCutBox(pTail, cbTail);
    // The walk passes over bytes with no header until fewer than a header's
    // are left: those it left after passing some over, with no box size
    // among them, are the rest of what holds no box, not a header cut short.
    if (!cut.sizeRead && (cut.noBoxBytes > 0 || m_parser.BytesPassedOverSinceLastBox() > 0)) {
        m_noBoxLeftAtTheEnd = std::uint32_t(cbTail);
        return;
    }
    if (cut.missing == 0) return;
    // A second pass to the end (after a seek back) finds the same cut.
    if (m_missingAtTheEnd.exchange(cut.missing) == cut.missing || cut.sizeRead) return;
    // The filter tells the end the box's header gives; here no header gave
    // one, so what the count stands on is said.
    FILE_LOG(LOG_WARNING) << "CKvzContainerReader::ParseBlock() - the file ends on " << cbTail
                          << " bytes, fewer than a box header's " << kvz::kHeaderSize
                          << ", that give no box size: the " << cut.missing
                          << " bytes to the header's end are missing, and whatever followed it";
}

LONGLONG CKvzContainerReader::DeclaredEnd() {
    const std::uint32_t missing = m_missingAtTheEnd;
    LONGLONG total = 0, available = 0;
    if (missing == 0 || FAILED(m_host.GetInputLength(&total, &available)) || available <= 0) return 0;
    return available + LONGLONG(missing);
}

LONGLONG CKvzContainerReader::NoBoxBytesAtTheEnd() {
    if (m_missingAtTheEnd > 0) return 0;
    return LONGLONG(m_parser.BytesPassedOverSinceLastBox() + m_noBoxLeftAtTheEnd);
}

CContainerReader::FileEnd CKvzContainerReader::DeclaredEndOfSetFile(LONGLONG start, LONGLONG size) {
    if (start < 0 || size <= 0) return {};
    const LONGLONG window = std::min<LONGLONG>(size, LONGLONG(kvz::kCutSearchBytes));
    std::vector<BYTE> tail(static_cast<size_t>(window));
    if (FAILED(m_host.SyncReadInput(start + size - window, LONG(window), tail.data()))) {
        FILE_LOG(LOG_WARNING) << "CKvzContainerReader::DeclaredEndOfSetFile() - the last " << window
                              << " bytes of the set's file at byte " << start << " could not be read";
        return {};
    }
    const kvz::CutBox cut = kvz::CutAtTheEndOfFile(tail.data(), tail.size(), window == size);
    if (cut.noBoxBytes > 0) return {.declared = 0, .sizeRead = false, .noBoxBytes = LONGLONG(cut.noBoxBytes)};
    if (cut.missing == 0) return {};
    return {size + LONGLONG(cut.missing), cut.sizeRead};
}

// Cuts are passed over in the order of the stream, and a camera's next
// picture comes after the last of them: pictures told lost in the gap before
// it are that file's tail. (Were a whole file of the set passed over without
// a picture, its own cut would be counted besides.)
void CKvzContainerReader::FileCutPassedOver(std::size_t fileEnd) {
    m_lastCutPassedOver = m_blockStart + LONGLONG(fileEnd);
}

// A file cut between two boxes leaves nothing in the stream to pass over:
// the gap before the next file's first picture is what tells its pictures,
// so the cut is marked where the side index says the file went on.
bool CKvzContainerReader::FileCutBetweenBoxes(std::size_t fileEnd) {
    if (m_blockStart < 0) return false;
    return std::binary_search(m_setFileEndsCutByIndex.begin(), m_setFileEndsCutByIndex.end(),
                              m_blockStart + LONGLONG(fileEnd));
}

void CKvzContainerReader::PicturesLostToTheCut() {
    if (m_lastCutPassedOver < 0) return;
    std::lock_guard lock(m_cutsLock);
    m_cutsCountedByTheirPictures.insert(m_lastCutPassedOver);
}

void CKvzContainerReader::PictureTimeDamaged(int stream, std::uint32_t time90, std::size_t boxInBlock,
                                             std::int64_t placedAt) {
    constexpr int kLinesTold = 10;
    const LONGLONG at = m_blockStart >= 0 ? m_blockStart + LONGLONG(boxInBlock) : -1;
    if (placedAt < 0) m_host.CountDamagedFrame(stream, at >= 0 ? at : LONGLONG(time90));
    if (m_damagedTimesLogged > kLinesTold) return;
    if (m_damagedTimesLogged++ == kLinesTold) {
        FILE_LOG(LOG_WARNING) << "CKvzContainerReader::ParseBlock() - more pictures with a damaged time follow; "
                                 "they are placed (or left out) as those before, without a line each";
        return;
    }
    const std::string where = at >= 0 ? " at byte " + std::to_string(at) : std::string();
    if (placedAt >= 0) {
        FILE_LOG(LOG_WARNING) << "CKvzContainerReader::ParseBlock() - the picture of camera " << stream + 1 << where
                              << " has the damaged time " << time90 << " (90 kHz), past the recording's end: shown at "
                              << placedAt << " (100 ns), one frame after the picture before it";
    } else {
        FILE_LOG(LOG_WARNING) << "CKvzContainerReader::ParseBlock() - the picture of camera " << stream + 1 << where
                              << " has the damaged time " << time90
                              << " (90 kHz), past the recording's end, and no picture before it to place it by: "
                                 "skipped as damaged";
    }
}

bool CKvzContainerReader::CutCountedByItsPictures(LONGLONG end) {
    std::lock_guard lock(m_cutsLock);
    return m_cutsCountedByTheirPictures.count(end) > 0;
}

// A time below Video 1's first lies past a wrap of the clock.
std::optional<REFERENCE_TIME> CKvzContainerReader::MediaTimeOfClock(std::uint32_t clock) const {
    std::uint64_t ticks = clock;
    if (clock < StreamRecord(VIDEO_STREAM1).ulFirstCTS) ticks += kvzparse::kKVZClockWrap;
    return kvzparse::Kvz90kHzSince(ticks, std::uint64_t(StreamRecord(VIDEO_STREAM1).llStartCTS));
}

// The records' times are the pictures' own: timed as the parse times them,
// or a seek to a camera's last picture lands 100 ns before it and shows the
// picture before.
REFERENCE_TIME CKvzContainerReader::MediaTimeOfTicks(LONGLONG ticks) const {
    return kvzparse::Kvz90kHzSince(std::uint64_t(std::max<LONGLONG>(ticks, 0)),
                                   std::uint64_t(std::max<LONGLONG>(StreamRecord(VIDEO_STREAM1).llStartCTS, 0)));
}

void CKvzContainerReader::TakeConfigsOfTheFileEntered() {
    if (m_blockStart < 0) return;
    const auto next = std::upper_bound(m_setFileEnds.begin(), m_setFileEnds.end(), m_blockStart);
    const std::size_t index = std::size_t(next - m_setFileEnds.begin());
    const std::optional<StreamConfigs> configs = index == 0 ? StreamConfigs{} : ConfigsOfFile(index);
    if (!configs) return;
    for (int stream : {VIDEO_STREAM1, VIDEO_STREAM2}) m_parser.SetVideoConfig(stream, (*configs)[size_t(stream)]);
    for (int stream : {AUDIO_STREAM1, AUDIO_STREAM2}) m_parser.SetSoundConfig(stream, (*configs)[size_t(stream)]);
}

std::optional<CKvzContainerReader::StreamConfigs> CKvzContainerReader::ConfigsOfFile(std::size_t index) {
    if (const auto known = m_fileConfigs.find(index); known != m_fileConfigs.end()) return known->second;
    StreamConfigs configs;
    const LONGLONG start = index == 0 ? 0 : m_setFileEnds[index - 1];
    LONGLONG total = 0, available = 0;
    const LONGLONG end = index < m_setFileEnds.size() ? m_setFileEnds[index]
                         : SUCCEEDED(m_host.GetInputLength(&total, &available)) ? available
                                                                                  : start;
    const LONGLONG window = std::min(end - start, kConfigSearchBytes);
    // An empty file of the set holds no configuration: none is in force from it.
    if (window <= 0 && index < m_setFileEnds.size()) return m_fileConfigs[index] = configs;
    std::vector<BYTE> head(size_t(std::max<LONGLONG>(window, 0)));
    if (head.empty() || FAILED(m_host.SyncReadInput(start, LONG(head.size()), head.data()))) {
        // Not kept: a later seek into the file tries again.
        FILE_LOG(LOG_WARNING) << "CKvzContainerReader::ConfigsOfFile() - the first bytes of the set's file at byte "
                              << start << " could not be read: its pictures and sound are decoded as those before "
                              << "the seek were";
        return std::nullopt;
    }
    std::array<bool, 4> framesMet{};
    for (size_t at = 0; at < head.size() && std::count(framesMet.begin(), framesMet.end(), false) > 0;) {
        const kvz::BoxRead box = kvz::ReadBox(head.data() + at, head.size() - at, true);
        if (box.consumed == 0) break;
        at += box.consumed;
        const int stream = box.header.streamId - 1;
        if (box.status != kvz::ReadStatus::Ok || stream < VIDEO_STREAM1 || stream > AUDIO_STREAM2 ||
            framesMet[size_t(stream)])
            continue;
        if (!(box.header.flags & kConfigBoxFlag)) {
            framesMet[size_t(stream)] = true;
        } else if (configs[size_t(stream)].empty()) {
            const size_t most = stream <= VIDEO_STREAM2 ? kvzparse::kMaxVideoConfigBytes : kvzparse::kMaxSoundConfigBytes;
            configs[size_t(stream)].assign(box.payload, box.payload + std::min<size_t>(box.payloadSize, most));
        }
    }
    m_fileConfigs[index] = configs;
    return configs;
}

void CKvzContainerReader::SoundConfigInForce(int stream, std::span<const std::uint8_t> config) {
    m_host.SoundFormatInForce(stream, config.empty() ? std::vector<BYTE>() : SoundFormatBlock(config));
}

// The first file's parameter sets are the stream's own, which its pin sends
// from the stream record (the default ones where the file holds none): only
// a later file's that differ from them are handed on.
void CKvzContainerReader::VideoConfigInForce(int stream, std::span<const std::uint8_t> config) {
    if (m_setFileEnds.empty() || config.empty()) {
        m_host.ParameterSetsInForce(stream, {});
        return;
    }
    const std::optional<StreamConfigs> first = ConfigsOfFile(0);
    const bool own = first && std::ranges::equal(config, (*first)[size_t(stream)]);
    m_host.ParameterSetsInForce(stream, own ? std::vector<BYTE>() : std::vector<BYTE>(config.begin(), config.end()));
}

bool CKvzContainerReader::HasConnectedPin(int stream) { return m_playback.Delivers(stream); }

std::int32_t CKvzContainerReader::DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                            std::uint32_t flags, int stream, std::int64_t duration) {
    return Deliver(data, size, time, flags, stream, duration);
}

void CKvzContainerReader::AddFrameRateSegment(int stream, std::int64_t ticks90, std::int64_t start) {
    SetLastFrameDuration(stream, m_parser.Stream(stream).rtLastFrameDuration);
    m_host.AddFrameRate(stream, kvzparse::GetFrameRateIndex(ticks90), start);
}

void CKvzContainerReader::CameraPicturesEnded(int stream) { m_host.CameraPicturesEnded(stream); }

void CKvzContainerReader::SecondStreamStarted(std::int64_t start) {
    m_host.SetSecondStreamStart(start);
}

bool CKvzContainerReader::LastVideo1Time(std::int64_t& time) {
    REFERENCE_TIME start = 0;
    if (!m_host.LastVideo1Start(&start)) return false;
    time = start;
    return true;
}

void CKvzContainerReader::AddMetaData(const CKVZMetaData& record, std::int64_t time, std::uint32_t pts) {
    m_host.AddMetaData(record, time, int(pts));
}

bool CKvzContainerReader::IsFlushing() { return m_host.IsFlushing() != FALSE; }

REFERENCE_TIME CKvzContainerReader::FrameTime(int stream, int rateIndex, VIDEO_MODE) {
    const SPLITTER_STREAM record = StreamRecord(stream);
    const splitrules::FrameTimeRow row = splitrules::KvzFrameTimeRow(
        stream == VIDEO_STREAM1, m_recorderType, m_firmwareNumber, m_recordedWidth,
        record.ulFrameRateNum, record.ulFrameRateDen);
    return splitrules::FrameTimeOf(row, rateIndex);
}

HRESULT CKvzContainerReader::IdentifyRecorder() {
    const SPLITTER_STREAM video1 = StreamRecord(VIDEO_STREAM1);
    const SPLITTER_STREAM video2 = StreamRecord(VIDEO_STREAM2);
    splitrules::RecorderFacts facts;
    facts.firmware = m_firmware.c_str();
    facts.width = m_recordedWidth;
    facts.lastMinus2 = video1.llLastMinus2CTS;
    facts.lastMinus1 = video1.llLastMinus1CTS;
    facts.last = video1.llLastCTS;
    facts.den1 = video1.ulFrameRateDen;
    facts.den2 = video2.ulFrameRateDen;
    facts.video2Present = IsStreamPresent(video2, VIDEO_STREAM2);
    if (facts.firmware[0] != '\0') m_firmwareNumber = splitrules::FirmwareNumber(facts.firmware);
    const int type = splitrules::RecorderType(facts);
    if (type == splitrules::kRecorderUndetermined) {
        // The recording is refused; the reviewer is told why in the recorder's
        // own words, as its container reads well.
        const std::string shown = ShownName(m_firmware, "");
        m_openFailure = L"its header side file names recorder firmware \"" + std::wstring(shown.begin(), shown.end()) +
                        L"\", which is not of a recorder this player knows: the times of its pictures cannot be "
                        L"worked out";
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::DetermineRecorderType() - recorder firmware \"" << shown
                              << "\" (" << facts.den1 << " and " << facts.den2
                              << " as the cameras' frame-rate denominators) gives no recorder type, returning E_FAIL";
        return E_FAIL;
    }
    m_recorderType = type;
    return S_OK;
}
