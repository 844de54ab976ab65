#include "AviContainerReader.h"

#include <algorithm>
#include <cstring>

#include "com/Bstr.h"
#include "SplitterRules.h"
#include "VideoModeNames.h"
#include "IKVZSourceFilter.h"
#include "log/FILELog.h"
#include "pins/AudioOutputPin.h"
#include "pins/SplitterOutputPin.h"
#include "pins/VideoOutputPin.h"

namespace {

// A chunk's 8-byte header is read with it.
constexpr LONG kChunkHeaderSize = 8;
// The parse buffer holds this many of the largest chunks.
constexpr LONG kBufferedChunks = 30;

}  // namespace

CAviContainerReader::CAviContainerReader(IContainerReaderHost& host) : CContainerReader(host), m_parser(*this) {}

HRESULT CAviContainerReader::Open(IFileSourceFilter* pSource, IKVZSourceFilter* pDescription) {
    BSTR indexName = nullptr;
    BOOL deleteIndex = FALSE;
    pDescription->GetIndexFilename(&indexName, &deleteIndex);
    m_sourceIndexFilename = indexName != nullptr ? std::wstring(indexName) : std::wstring();
    SysFreeString(indexName);
    m_chunks.clear();
    m_startChunk = 0;
    HRESULT hr = Initialize(TRUE, TRUE);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - m_pCurParser->Initialize() FAILED";
        return hr;
    }
    if (!VerifyVideoMode(m_parser.VideoMediaType())) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - VerifyRurOvVideoMode() FAILED";
        return E_FAIL;
    }
    hr = m_host.InitializeIndexer(pSource);
    if (FAILED(hr)) return hr;
    m_chunks = m_host.IndexedAviChunks();
    ComputeStartOffset();
    return S_OK;
}

BOOL CAviContainerReader::VerifyVideoMode(const kvzparse::AviMediaType& type) {
    const VIDEO_MODE mode = m_host.GetCurrentVideoMode();
    if (ContainerOf(mode) != Container::RurOv) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::VerifyRurOvVideoMode(EXITING) - Invalid Video Mode: "
                            << VideoModeName(mode) << ", returning FALSE";
        return FALSE;
    }
    if (type.formattype != FORMAT_VideoInfo || type.format.size() < sizeof(VIDEOINFOHEADER)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::VerifyRurOvVideoMode(EXITING) - Unexpected Format Type, returning FALSE";
        return FALSE;
    }
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, type.format.data(), sizeof(vih));
    const LONG w = vih.bmiHeader.biWidth, h = vih.bmiHeader.biHeight;
    const char* sizeText = "";
    switch (splitrules::CheckRurOvSize(mode, w, h, &sizeText)) {
        case splitrules::RurOvSize::Valid:
            return TRUE;
        case splitrules::RurOvSize::WrongMode:
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::VerifyRurOvVideoMode(EXITING) - Resolution: " << sizeText
                                << ", Invalid Video Mode: " << VideoModeName(mode) << ", returning FALSE";
            return FALSE;
        case splitrules::RurOvSize::Unknown:
            break;
    }
    FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::VerifyRurOvVideoMode(EXITING) - Unexpected Video Resolution: " << w
                        << "x" << h << ", returning FALSE";
    return FALSE;
}

HRESULT CAviContainerReader::Initialize(BOOL bVideo, BOOL bAudio) { return m_parser.Initialize(bVideo, bAudio); }

CContainerReader::InputBuffers CAviContainerReader::InputBufferSizes(LONG maxPacket) const {
    const LONG unit = maxPacket + kChunkHeaderSize;
    return {unit, kBufferedChunks * unit};
}

// The types are the file's own: none before it is open.
HRESULT CAviContainerReader::InitializeVideoType(CVideoOutputPin& pin) {
    if (m_parser.AviFile() == nullptr) return E_POINTER;
    return pin.InitializeRurOvType(m_parser.VideoMediaType());
}

HRESULT CAviContainerReader::InitializeAudioType(CAudioOutputPin& pin) {
    if (m_parser.AviFile() == nullptr) {
        FILE_LOG(LOG_DEBUG) << "CAudioOutputPin::InitializePin(EXITING) - "
                            << VideoModeName(m_host.GetCurrentVideoMode()) << ", returning E_POINTER";
        return E_POINTER;
    }
    return pin.InitializeRurOvType(m_parser.AudioMediaType());
}

bool CAviContainerReader::NextListEntry(LONGLONG* pBegin, LONGLONG* pEnd, int* pEntry) {
    if (m_nextChunk >= m_chunks.size()) return false;
    const AVI_CHUNK_INFO& chunk = m_chunks[m_nextChunk];
    *pBegin = LONGLONG(chunk.ulOffset);
    *pEnd = *pBegin + LONGLONG(chunk.ulSize) + kChunkHeaderSize;
    *pEntry = int(m_nextChunk++);
    return true;
}

HRESULT CAviContainerReader::FindSeekEntry(LONGLONG byte, REFERENCE_TIME time, int* pEntry) const {
    const auto it = std::find_if(m_chunks.begin(), m_chunks.end(), [&](const AVI_CHUNK_INFO& c) {
        return c.streamType == VIDEO_STREAM1 && c.llMediaTime == time && LONGLONG(c.ulOffset) == byte;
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

HRESULT CAviContainerReader::ParseData(const BYTE* pData, long cbData, long* pcbConsumed, long) {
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

kvzparse::AviIndexSideFile CAviContainerReader::IndexSideFile() {
    return {std::int64_t(m_host.AviIndexSideFileSize()), m_sourceIndexFilename};
}

std::uint32_t CAviContainerReader::MaxVideoPacketSize() {
    const INT size = m_host.StreamRecord(VIDEO_STREAM1).nMaxPacketSize;
    return size > 0 ? std::uint32_t(size) : 0;
}

std::int64_t CAviContainerReader::CurrentPosition() { return m_host.GetMediaPosition(); }
std::int64_t CAviContainerReader::Duration() { return m_host.GetDuration(); }
bool CAviContainerReader::AudioEnabled() { return m_host.AudioEnabled() != FALSE; }

std::int32_t CAviContainerReader::DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                              std::uint32_t flags, int stream, std::int64_t duration) {
    CSplitterOutputPin* pin = OutputPin(stream);
    if (pin == nullptr || !pin->IsConnected()) return 0;
    return pin->DeliverData(data, size, time, flags, stream, duration);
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
    return false;
}
