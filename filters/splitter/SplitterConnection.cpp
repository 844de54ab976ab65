// Connection set-up of the splitter: the source filter's description of the
// recording, the video mode, the container parser, the index, the recorder
// type, the output pins and the input buffers; and its undo.
#include <cstring>
#include <string>

#include "AviParserAdapter.h"
#include "KVZParserAdapter.h"
#include "KVZSplitterFilter.h"
#include "KVZTime.h"
#include "MkvParserAdapter.h"
#include "Mp4ParserAdapter.h"
#include "SplitterIndexer.h"
#include "VideoModeNames.h"
#include "dshow/Guids.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"
#include "parsing/KVZParser.h"
#include "pins/SplitterInputPin.h"
#include "pins/SplitterOutputPin.h"

namespace {

constexpr int kKvzReadBlockSize = 819200;
constexpr LONG kKvzParseBufferSize = 163840000;

bool IsKvzMode(VIDEO_MODE mode) { return mode == KVZ_VIDEO_MODE || mode == KVZ_HD_VIDEO_MODE; }
bool IsAviMode(VIDEO_MODE mode) { return mode >= RUROV2_VIDEO_MODE && mode <= RUROV4_FHD_VIDEO_MODE; }
bool IsMkvMode(VIDEO_MODE mode) { return mode == ZRT3_SD_VIDEO_MODE || mode == ZRT3_HD_VIDEO_MODE; }
bool IsMp4Mode(VIDEO_MODE mode) { return mode >= MP4_SD_VIDEO_MODE && mode <= MP4_FHD_VIDEO_MODE; }

struct ResolutionEntry {
    int width, height, code;
};
constexpr ResolutionEntry kResolutions[] = {{720, 480, 0}, {320, 240, 1}, {640, 240, 2}, {640, 480, 3},
                                            {720, 240, 4}, {848, 480, 5}, {1280, 720, 6}, {1920, 1080, 7}};

bool IsDecimalDigits(const std::string& token) {
    return token.find_first_not_of("0123456789") == std::string::npos;
}

// "3.2.0.b22" gives 320: the all-digit tokens joined in order.
int FirmwareNumber(const char* text) {
    const std::string firmware(text, strnlen(text, 63));
    std::string digits;
    size_t start = 0;
    for (;;) {
        const size_t dot = firmware.find('.', start);
        const std::string token = firmware.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (IsDecimalDigits(token)) digits += token;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (digits.empty()) return 0;
    // Far more digits than any firmware has would overflow: such a text is not a version.
    if (digits.size() > 9) return 0;
    return std::stoi(digits);
}

}  // namespace

HRESULT CKVZSplitterFilter::CompleteConnect(IPin* pSourcePin) {
    IFileSourceFilter* fileSource = nullptr;
    HRESULT hr = S_OK;
    try {
        PIN_INFO info{};
        if (pSourcePin != nullptr && SUCCEEDED(pSourcePin->QueryPinInfo(&info)) && info.pFilter != nullptr) {
            info.pFilter->QueryInterface(IID_IKVZSourceFilter, reinterpret_cast<void**>(&m_pIKVZSourceFilter));
            info.pFilter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fileSource));
            info.pFilter->Release();
        }
        if (m_pIKVZSourceFilter == nullptr || fileSource == nullptr) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - Incorect Source Filter";
            hr = E_UNEXPECTED;
        }
        if (SUCCEEDED(hr)) hr = TakeSourceDescription();
        if (SUCCEEDED(hr)) hr = CheckModeAgainstSubtype();
        // A recorder type that cannot be determined fails the connection,
        // but only after the pins are made.
        HRESULT recorderStatus = S_OK;
        if (SUCCEEDED(hr)) hr = CreateParserAndIndex(fileSource, &recorderStatus);
        if (SUCCEEDED(hr) && WaitForSingleObject(HANDLE(m_hAbortEvent), 0) == WAIT_OBJECT_0) {
            FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::CompleteConnect(EXITING) - Abort Event Detected, returning E_FAIL";
            hr = E_FAIL;
        }
        if (SUCCEEDED(hr)) hr = CreateStreamPins();
        if (SUCCEEDED(hr)) hr = recorderStatus;
        if (SUCCEEDED(hr)) AllocateInputBuffers();
    } catch (...) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect() - Unknown exception caught during CompleteConnect";
        if (SUCCEEDED(hr)) hr = E_FAIL;
    }
    if (fileSource != nullptr) fileSource->Release();
    if (m_pIKVZSourceFilter != nullptr) {
        m_pIKVZSourceFilter->Release();
        m_pIKVZSourceFilter = nullptr;
    }
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - returning FAILURE";
    }
    return hr;
}

// Interview-room set or single recording: XML records, duration, video mode, options.
HRESULT CKVZSplitterFilter::TakeSourceDescription() {
    m_bInterviewRoomMode = m_pIKVZSourceFilter->IsInterviewRoomMode() == S_OK ? TRUE : FALSE;
    m_interviewRoomXmlData.clear();
    m_failedPinStatus = S_OK;
    if (m_bInterviewRoomMode) {
        m_vecFilenames.clear();
        m_pIKVZSourceFilter->GetFilenames(&m_vecFilenames);
        int count = 0;
        if (SUCCEEDED(m_pIKVZSourceFilter->GetInterviewRoomXMLDataCount(&count))) {
            LONGLONG sum = 0;
            for (int i = 0; i < count; ++i) {
                auto record = std::make_shared<CXMLData3>();
                if (FAILED(m_pIKVZSourceFilter->GetInterviewRoomXMLData(UINT(i), record.get()))) continue;
                sum += record->llStopTime - record->llStartTime;
                m_interviewRoomXmlData.push_back(std::move(record));
            }
            if (sum > 0) SetDuration(sum, FALSE);
        }
    } else {
        int size = 0;
        if (SUCCEEDED(m_pIKVZSourceFilter->GetXMLData(&m_xmlData, &size)) && m_xmlData.llStartTime > 0 &&
            m_xmlData.llStopTime > 0) {
            SetDuration(m_xmlData.llStopTime - m_xmlData.llStartTime, FALSE);
        }
        if (IsMp4Mode(GetCurrentVideoMode())) m_pIKVZSourceFilter->GetMp4FileInfo(&m_mp4FileInfo);
    }
    {
        std::lock_guard<std::mutex> lock(m_csVideoMode);
        if (m_nVideoMode == UNDEF_VIDEO_MODE) m_pIKVZSourceFilter->GetVideoMode(&m_nVideoMode);
        if (m_nVideoMode == UNDEF_VIDEO_MODE) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - Invalid Video Mode: "
                                << VideoModeName(m_nVideoMode);
            return E_UNEXPECTED;
        }
    }
    m_pIKVZSourceFilter->GetClearCache(&m_bClearCache);
    for (SPLITTER_STREAM& stream : m_streams) {
        const STREAM_TYPE type = stream.streamType;
        std::memset(static_cast<STREAM_INFO*>(&stream), 0, sizeof(STREAM_INFO));
        stream.streamType = type;
    }
    return S_OK;
}

HRESULT CKVZSplitterFilter::CheckModeAgainstSubtype() {
    const VIDEO_MODE mode = GetCurrentVideoMode();
    const GUID& subtype = m_pInputPin->CurrentMediaType().subtype;
    const char* text = nullptr;
    bool allowed = true;
    if (subtype == MEDIASUBTYPE_Avi) {
        allowed = IsAviMode(mode);
        text = " for media type MEDIASUBTYPE_Avi";
    } else if (subtype == MEDIASUBTYPE_Matroska) {
        allowed = IsMkvMode(mode);
        text = " for media type MEDIASUBTYPE_Matroska";
    } else if (subtype == MEDIASUBTYPE_KVZ) {
        allowed = IsKvzMode(mode);
        text = " for media type MEDIASUBTYPE_KVZ";
    } else if (subtype == MEDIASUBTYPE_MP4) {
        allowed = IsMp4Mode(mode);
        text = " for media type MEDIASUBTYPE_MP4";
    }
    if (allowed) return S_OK;
    FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - Invalid Video Mode: " << VideoModeName(mode)
                        << text;
    return E_UNEXPECTED;
}

HRESULT CKVZSplitterFilter::CreateParserAndIndex(IFileSourceFilter* pFileSource, HRESULT* pRecorderStatus) {
    if (m_bstrLocalFilename != nullptr) SysFreeString(m_bstrLocalFilename);
    m_bstrLocalFilename = nullptr;
    m_pIKVZSourceFilter->GetLocalFilename(&m_bstrLocalFilename);
    const VIDEO_MODE mode = GetCurrentVideoMode();
    if (IsMkvMode(mode) && m_mkvFileInfo.m_dDuration > 0.0) {
        SetDuration(REFERENCE_TIME(m_mkvFileInfo.m_dDuration * 10000000.0 + 0.5), TRUE);
    }
    if (IsMp4Mode(mode) && m_mp4FileInfo.m_llDuration > 0) SetDuration(m_mp4FileInfo.m_llDuration, TRUE);
    LONGLONG available = 0;
    m_pInputPin->Length(&m_llFileLength, &available);

    if (IsMp4Mode(mode)) return CreateMp4Parser(pFileSource);
    if (IsMkvMode(mode)) return CreateMkvParser(pFileSource);
    if (IsAviMode(mode)) return CreateAviParser(pFileSource);

    m_bIndexerUsed = TRUE;
    HRESULT hr = m_pIndexer->InitializeIndexer(pFileSource, m_pInputPin->AsyncReader());
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - InitializeIndexer() FAILED";
        return hr;
    }
    m_pCurParser = std::make_unique<CKVZParserAdapter>(this);
    hr = m_pCurParser->Initialize(TRUE, TRUE);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - m_pCurParser->Initialize() FAILED";
        return hr;
    }
    *pRecorderStatus = DetermineRecorderType();
    return S_OK;
}

HRESULT CKVZSplitterFilter::CreateMp4Parser(IFileSourceFilter* pFileSource) {
    m_bIndexerUsed = TRUE;
    HRESULT hr = m_pIndexer->InitializeIndexer(pFileSource, m_pInputPin->AsyncReader());
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - InitializeIndexer() FAILED";
        return hr;
    }
    m_llFirstMediaOffset = m_pIndexer->FirstMediaOffset();
    m_mp4Frames.clear();
    m_pIKVZSourceFilter->GetMp4Frames(&m_mp4Frames);
    m_pCurParser = std::make_unique<CMp4ParserAdapter>(this, &m_mp4FileInfo, &m_mp4Frames);
    const HRESULT init = m_pCurParser->Initialize(TRUE, m_bAudioEnabled);
    m_pCurParser->ComputeStartOffset();
    if (FAILED(init)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - m_pCurParser->Initialize() FAILED";
    }
    return init;
}

HRESULT CKVZSplitterFilter::CreateAviParser(IFileSourceFilter* pFileSource) {
    BSTR indexName = nullptr;
    BOOL deleteIndex = FALSE;
    m_pIKVZSourceFilter->GetIndexFilename(&indexName, &deleteIndex);
    m_sourceIndexFilename = indexName != nullptr ? std::wstring(indexName) : std::wstring();
    SysFreeString(indexName);
    m_aviChunks.clear();
    m_nAviChunkIndex = 0;

    auto parser = std::make_unique<CAviParserAdapter>(this);
    CAviParserAdapter* avi = parser.get();
    m_pCurParser = std::move(parser);
    HRESULT hr = m_pCurParser->Initialize(TRUE, TRUE);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - m_pCurParser->Initialize() FAILED";
        return hr;
    }
    if (!VerifyRurOvVideoMode(avi->VideoMediaType())) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - VerifyRurOvVideoMode() FAILED";
        return E_FAIL;
    }
    m_bIndexerUsed = TRUE;
    hr = m_pIndexer->InitializeIndexer(pFileSource, m_pInputPin->AsyncReader());
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - InitializeIndexer() FAILED";
        return hr;
    }
    m_aviChunks = m_pIndexer->AviChunks();
    m_pCurParser->ComputeStartOffset();
    return S_OK;
}

BOOL CKVZSplitterFilter::VerifyRurOvVideoMode(const kvzparse::AviMediaType& type) {
    const VIDEO_MODE mode = GetCurrentVideoMode();
    if (!IsAviMode(mode)) {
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
    struct Rule {
        LONG width, height;
        VIDEO_MODE first, second;
        const char* text;
    };
    static const Rule kRules[] = {
        {640, 480, RUROV2_VIDEO_MODE, RUROV2_VIDEO_MODE, "640x480"},
        {848, 480, RUROV3_SD_VIDEO_MODE, RUROV4_SD_VIDEO_MODE, "848x480"},
        {1280, 720, RUROV3_HD_VIDEO_MODE, RUROV4_HD_VIDEO_MODE, "1280x720"},
        {1920, 1080, RUROV4_FHD_VIDEO_MODE, RUROV4_FHD_VIDEO_MODE, "1920x1080"},
    };
    for (const Rule& rule : kRules) {
        if (rule.width != w || rule.height != h) continue;
        if (mode == rule.first || mode == rule.second) return TRUE;
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::VerifyRurOvVideoMode(EXITING) - Resolution: " << rule.text
                            << ", Invalid Video Mode: " << VideoModeName(mode) << ", returning FALSE";
        return FALSE;
    }
    FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::VerifyRurOvVideoMode(EXITING) - Unexpected Video Resolution: " << w
                        << "x" << h << ", returning FALSE";
    return FALSE;
}

HRESULT CKVZSplitterFilter::CreateMkvParser(IFileSourceFilter* pFileSource) {
    m_bIndexerUsed = TRUE;
    HRESULT hr = m_pIndexer->InitializeIndexer(pFileSource, m_pInputPin->AsyncReader());
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - InitializeIndexer() FAILED";
        return hr;
    }
    m_llFirstMediaOffset = m_pIndexer->FirstMediaOffset();
    if (hr == S_FALSE) {
        hr = UpdateMkvStartUpData(&m_mkvFileInfo);
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - UpdateMkvStartUpData() FAILED";
            return hr;
        }
    }
    auto parser = std::make_unique<CMkvParserAdapter>(this, &m_mkvFileInfo);
    parser->SetInputLength(m_llFileLength);
    m_pCurParser = std::move(parser);
    hr = m_pCurParser->Initialize(TRUE, m_bAudioEnabled);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - m_pCurParser->Initialize() FAILED";
    }
    return hr;
}

// A recording without an index yet: the last frames of its tracks from the indexer.
HRESULT CKVZSplitterFilter::UpdateMkvStartUpData(MkvFileInfo* info) {
    MatroskaTrack* video = nullptr;
    MatroskaTrack* audio = nullptr;
    for (auto& entry : info->m_mapTracks) {
        if (!entry.second) continue;
        if (entry.second->m_ullTrackType == MKV_TRACK_VIDEO) video = entry.second.get();
        if (entry.second->m_ullTrackType == MKV_TRACK_AUDIO) audio = entry.second.get();
    }
    IKVZIndexer* indexer = Indexer();
    if (video == nullptr || indexer == nullptr) return E_UNEXPECTED;
    HRESULT hr = indexer->GetUpdatedMKVTrackValues(VIDEO_STREAM1, &video->m_dLastFrameTime,
                                                   &video->m_llLastFramePosition, &video->m_dPreviousFrameTime,
                                                   &video->m_llPreviousFramePosition, &video->m_dLastKeyFrameTime,
                                                   &video->m_llLastKeyFramePosition);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG)
            << "CKVZSplitterFilter::UpdateMkvStartUpData(EXITING) - GetUpdatedMKVTrackValues(VIDEO_STREAM1) FAILED";
        return hr;
    }
    if (audio == nullptr) return E_UNEXPECTED;
    hr = indexer->GetUpdatedMKVTrackValues(AUDIO_STREAM1, &audio->m_dLastFrameTime, &audio->m_llLastFramePosition,
                                           &audio->m_dPreviousFrameTime, &audio->m_llPreviousFramePosition,
                                           &audio->m_dLastKeyFrameTime, &audio->m_llLastKeyFramePosition);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG)
            << "CKVZSplitterFilter::UpdateMkvStartUpData(EXITING) - GetUpdatedMKVTrackValues(AUDIO_STREAM1) FAILED";
    }
    return hr;
}

HRESULT CKVZSplitterFilter::CreateStreamPins() {
    const VIDEO_MODE mode = GetCurrentVideoMode();
    if (m_bAudioEnabled) {
        const int lastAudio = (IsKvzMode(mode) || IsAviMode(mode)) ? AUDIO_STREAM2 : AUDIO_STREAM1;
        for (int stream = AUDIO_STREAM1; stream <= lastAudio; ++stream) {
            if (!IsStreamPresent(m_streams[stream], stream)) continue;
            bool leftOut = false;
            if (CreateOutputPin(stream, &leftOut) == nullptr && !leftOut) return E_OUTOFMEMORY;
        }
    }
    for (int stream = VIDEO_STREAM1; stream <= VIDEO_STREAM2; ++stream) {
        SPLITTER_STREAM& record = m_streams[stream];
        if (!IsStreamPresent(record, stream)) continue;
        CSplitterOutputPin* pin = CreateOutputPin(stream);
        if (pin == nullptr) return E_OUTOFMEMORY;
        const LONGLONG ticks = kvzparse::Kvz100nsTo90kHzRounded(double(record.rtInitialFrameDuration));
        const int rateIndex = (IsKvzMode(mode) || IsAviMode(mode)) ? kvzparse::GetFrameRateIndex(ticks) : 0;
        pin->AddFrameRate(rateIndex, record.rtStreamStart);
        record.rtLastFrameDuration = record.rtInitialFrameDuration;
        SetStreamResolution(stream);
    }
    if (mode == KVZ_VIDEO_MODE && m_streams[VIDEO_STREAM1].nResolutionCode == 6) SetVideoMode(KVZ_HD_VIDEO_MODE);
    return m_failedPinStatus;
}

void CKVZSplitterFilter::AllocateInputBuffers() {
    const VIDEO_MODE mode = GetCurrentVideoMode();
    const LONG m = std::max(m_streams[VIDEO_STREAM1].nMaxPacketSize, m_streams[AUDIO_STREAM1].nMaxPacketSize);
    LONG unit = kKvzReadBlockSize;
    LONG size = kKvzParseBufferSize;
    if (IsAviMode(mode)) {
        unit = m + 8;
        size = 30 * unit;
    } else if (IsMkvMode(mode)) {
        unit = m > 0 ? m : kKvzReadBlockSize;
        size = 30 * unit;
    } else if (IsMp4Mode(mode)) {
        unit = m > 0 ? 2 * m : kKvzReadBlockSize;
        size = 30 * unit;
    }
    m_nReadBlockSize = unit;
    if (m_pRingBuffer) m_pRingBuffer->Close();
    m_pWorkBuffer.reset(new BYTE[size_t(size)]);
    m_cbWorkBuffer = size;
    m_pRingBuffer = std::make_unique<CRingBuffer>(size);
}

HRESULT CKVZSplitterFilter::ResetConnection() {
    CAutoLock filterLock(&m_csFilter);
    CAutoLock pinsLock(&m_csPins);
    m_bIndexerUsed = FALSE;
    {
        std::lock_guard<std::mutex> lock(m_csDuration);
        m_llDuration = 0;
    }
    if (m_pIndexer) m_pIndexer->ResetConnection();
    if (!IsStopped()) return VFW_E_WRONG_STATE;
    std::lock_guard<std::recursive_mutex> mapLock(m_csPinMap);
    for (auto& entry : m_outputPins) {
        IPin* peer = entry.second->GetConnected();
        if (peer == nullptr) continue;
        peer->AddRef();
        peer->Disconnect();
        entry.second->Disconnect();
        peer->Release();
    }
    RemoveOutputPins();
    return S_OK;
}

HRESULT CKVZSplitterFilter::DetermineRecorderType() {
    std::lock_guard<std::mutex> lock(m_csRecorderType);
    const CXMLData3& xml = GetXmlRecord();
    const char* firmware = xml.szFirmware;
    const int width = xml.nWidth[1];
    const SPLITTER_STREAM& video1 = m_streams[VIDEO_STREAM1];
    const SPLITTER_STREAM& video2 = m_streams[VIDEO_STREAM2];
    int type = kRecorderUndetermined;
    if (firmware[0] == '\0') {
        const LONGLONG last = video1.llLastCTS - video1.llLastMinus1CTS;
        const LONGLONG previous = video1.llLastMinus1CTS - video1.llLastMinus2CTS;
        type = last == previous ? kRecorderFirmware2 : (width > 720 ? kRecorderHD : kRecorderFirmware3);
    } else {
        m_nFirmwareNumber = FirmwareNumber(firmware);
        const bool newFirmware = m_nFirmwareNumber >= 320;
        const ULONG den1 = video1.ulFrameRateDen, den2 = video2.ulFrameRateDen;
        if (firmware[0] == '2') {
            type = kRecorderFirmware2;
        } else if (firmware[0] == '3' && newFirmware) {
            if (width > 720) {
                type = kRecorderHD;
            } else if (IsStreamPresent(video2, VIDEO_STREAM2)) {
                if (den2 % 960 == 0) type = kRecorderHD;
                else if (den2 % 1020 == 0) type = kRecorderFirmware3;
                else if (den2 % 1001 == 0) type = den1 % 1001 == 0 ? kRecorderFirmware3 : kRecorderHD;
                else if (den1 % 1000 == 0) type = kRecorderHD;
                else if (den1 % 1001 == 0) type = kRecorderFirmware3;
            } else {
                if (den1 % 1000 == 0) type = kRecorderHD;
                else if (den1 % 1020 == 0) type = kRecorderHD;
                else if (den1 % 1001 == 0) type = kRecorderFirmware3;
            }
        } else if (firmware[0] == '3') {
            const std::string text(firmware, strnlen(firmware, XMLDATA3_TEXT_SIZE));
            const bool hd = text.find("HD") != std::string::npos || text.find("3.2.0.b22") != std::string::npos ||
                            text.find("3.2.0.b23") != std::string::npos;
            type = hd ? kRecorderHD : kRecorderFirmware3;
        }
    }
    if (type == kRecorderUndetermined) return E_FAIL;
    m_nRecorderType = type;
    return S_OK;
}

void CKVZSplitterFilter::SetStreamResolution(int stream) {
    if (stream < VIDEO_STREAM1 || stream > VIDEO_STREAM2) return;
    SPLITTER_STREAM& record = m_streams[stream];
    if (record.nPictureWidth == 0 && record.nPictureHeight == 0) {
        switch (GetCurrentVideoMode()) {
            case ZRT3_SD_VIDEO_MODE:
            case MP4_SD_VIDEO_MODE:
                record.nPictureWidth = 720;
                record.nPictureHeight = 480;
                break;
            case ZRT3_HD_VIDEO_MODE:
            case MP4_HD_VIDEO_MODE:
                record.nPictureWidth = 1280;
                record.nPictureHeight = 720;
                break;
            case MP4_FHD_VIDEO_MODE:
                record.nPictureWidth = 1920;
                record.nPictureHeight = 1080;
                break;
            default:
                break;
        }
    }
    for (const ResolutionEntry& entry : kResolutions) {
        if (entry.width == record.nPictureWidth && entry.height == record.nPictureHeight) {
            record.nResolutionCode = entry.code;
            return;
        }
    }
    FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::SetStreamResolution() - Invalid Resolution: " << record.nPictureWidth
                        << "x" << record.nPictureHeight;
    record.nResolutionCode = 0;
}

void CKVZSplitterFilter::SetSecondStreamStart(REFERENCE_TIME rtStart) {
    m_rtSecondStreamStart = rtStart;
    if (m_pIKVZTransformFilter != nullptr) m_pIKVZTransformFilter->SetSecondStreamStartTime(rtStart);
}
