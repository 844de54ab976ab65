// Connection set-up of the splitter: the source filter's description of the
// recording, the video mode, the container parser, the index, the recorder
// type, the output pins and the input buffers; and its undo.
#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "ComReference.h"
#include "KVZSplitterFilter.h"
#include "KVZTime.h"
#include "SplitterIndexer.h"
#include "SplitterRules.h"
#include "VideoModeNames.h"
#include "dshow/Guids.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"
#include "parsing/KVZParser.h"
#include "pins/SplitterInputPin.h"
#include "pins/SplitterOutputPin.h"
#include "win32/Strings.h"
#include "util/FrameLimits.h"
#include "win32/Strings.h"

namespace {

// A set's files as the source joins them, each with its KVZ side index, to
// check each for a cut at the end of the stream; none when a file cannot be
// measured (the source refuses such a set).
std::vector<SetFile> SetFilesOf(IKVZSourceFilter& source, Container container) {
    std::vector<std::wstring> names, indexes;
    if (FAILED(source.GetFilenames(&names))) return {};
    // Only a KVZ file's index is a side file of its own; other containers'
    // entries name the media file itself.
    if (container != Container::Kvz || FAILED(source.GetIndexFilenames(&indexes, nullptr))) indexes.clear();
    std::vector<SetFile> files;
    LONGLONG start = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(WideToUtf8(names[i]), error);
        if (error || size > std::uintmax_t(LLONG_MAX - start)) {
            FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CompleteConnect() - no size for " << WideToUtf8(names[i])
                                  << ": the set's files are not checked for a cut";
            return {};
        }
        files.push_back({names[i], i < indexes.size() ? indexes[i] : std::wstring(), start, LONGLONG(size)});
        start += LONGLONG(size);
    }
    return files;
}


}  // namespace

HRESULT CKVZSplitterFilter::CompleteConnect(IPin* pSourcePin) {
    bpcom::ComPtr<IFileSourceFilter> fileSource;
    HRESULT hr = S_OK;
    m_failure.Clear();
    m_leftOutSound.Set({});
    m_leftOutTracks.Set({});
    // The descriptions, lists and buffers made here come from the recording's
    // figures: memory running out for them fails the connection.
    try {
        PIN_INFO info{};
        if (pSourcePin != nullptr && SUCCEEDED(pSourcePin->QueryPinInfo(&info)) && info.pFilter != nullptr) {
            const bpcom::ComPtr<IBaseFilter> source = TakeReference(info.pFilter);
            m_pIKVZSourceFilter.QueryFrom(source.Get(), IID_IKVZSourceFilter);
            fileSource.QueryFrom(source.Get(), IID_IFileSourceFilter);
        }
        if (!m_pIKVZSourceFilter || !fileSource) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - Incorect Source Filter";
            hr = E_UNEXPECTED;
        }
        if (SUCCEEDED(hr)) hr = TakeSourceDescription();
        if (SUCCEEDED(hr)) hr = CheckModeAgainstSubtype();
        // A recorder type that cannot be determined fails the connection,
        // but only after the pins are made.
        HRESULT recorderStatus = S_OK;
        if (SUCCEEDED(hr)) hr = CreateParserAndIndex(fileSource.Get(), &recorderStatus);
        if (SUCCEEDED(hr) && WaitForSingleObject(HANDLE(m_hAbortEvent), 0) == WAIT_OBJECT_0) {
            FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::CompleteConnect(EXITING) - Abort Event Detected, returning E_FAIL";
            hr = E_FAIL;
        }
        if (SUCCEEDED(hr)) hr = CreateStreamPins();
        if (SUCCEEDED(hr)) hr = recorderStatus;
        if (SUCCEEDED(hr)) AllocateInputBuffers();
        ReportDamagedFrames();
    } catch (const std::bad_alloc&) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect() - out of memory during CompleteConnect";
        hr = E_OUTOFMEMORY;
    }
    fileSource.Reset();
    m_pIKVZSourceFilter.Reset();
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - returning FAILURE";
        // The step that failed may have said more already; an abort is the
        // user's own doing, not a fault of the recording.
        if (WaitForSingleObject(HANDLE(m_hAbortEvent), 0) != WAIT_OBJECT_0) {
            if (m_pReader) m_failure.Note(m_pReader->OpenFailure());
            const std::wstring container = ContainerWord(ContainerOf(GetCurrentVideoMode()));
            m_failure.Note(hr == HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT)
                               ? L"the " + container + L" container is damaged, or the file is no " + container +
                                     L" recording: no frame index could be built from it"
                               : L"the " + container + L" container could not be read");
        }
    }
    return hr;
}

// Interview-room set or single recording: video mode, the reader of its
// container, XML records, duration, options.
HRESULT CKVZSplitterFilter::TakeSourceDescription() {
    const bool interviewRoom = m_pIKVZSourceFilter->IsInterviewRoomMode() == S_OK;
    m_files.NewConnection(interviewRoom);
    m_failedPinStatus = S_OK;
    // The source's mode where the player gave none; one the player sets
    // meanwhile stays.
    VIDEO_MODE mode = GetCurrentVideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        VIDEO_MODE sourceMode = UNDEF_VIDEO_MODE;
        m_pIKVZSourceFilter->GetVideoMode(&sourceMode);
        // Where it fails, `mode` takes the player's.
        if (m_nVideoMode.compare_exchange_strong(mode, sourceMode)) mode = sourceMode;
    }
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - Invalid Video Mode: "
                            << VideoModeName(mode);
        return E_UNEXPECTED;
    }
    // The recorder's records first: the connection's reader is made with them.
    REFERENCE_TIME recordedDuration = 0;
    if (interviewRoom) {
        m_files.SetSetFiles(SetFilesOf(*m_pIKVZSourceFilter.Get(), ContainerOf(mode)));
        int count = 0;
        if (SUCCEEDED(m_pIKVZSourceFilter->GetInterviewRoomXMLDataCount(&count))) {
            LONGLONG sum = 0;
            bool first = true;
            for (int i = 0; i < count; ++i) {
                CXMLData3 record{};
                if (FAILED(m_pIKVZSourceFilter->GetInterviewRoomXMLData(UINT(i), &record))) continue;
                sum += record.llStopTime - record.llStartTime;
                if (first) m_files.SetSetRecord(record);
                first = false;
            }
            if (sum > 0) recordedDuration = sum;
        }
    } else {
        std::vector<std::wstring> names;
        if (SUCCEEDED(m_pIKVZSourceFilter->GetFilenames(&names)) && names.size() == 1) m_files.SetSingleName(names[0]);
        int size = 0;
        CXMLData3 record = m_files.SingleRecord();
        const HRESULT read = m_pIKVZSourceFilter->GetXMLData(&record, &size);
        m_files.SetSingleRecord(record);
        if (SUCCEEDED(read) && record.llStartTime > 0 && record.llStopTime > 0) {
            recordedDuration = record.llStopTime - record.llStartTime;
        }
    }
    // A reader of the connection's own, with empty stream records, before
    // anything is known of the recording's streams (its duration included).
    m_pReader = CreateContainerReader(CurrentReaderSetup(), *this);
    if (recordedDuration != 0) SetDuration(recordedDuration, FALSE);
    m_pIKVZSourceFilter->GetClearCache(&m_bClearCache);
    return S_OK;
}

HRESULT CKVZSplitterFilter::CheckModeAgainstSubtype() {
    const VIDEO_MODE mode = GetCurrentVideoMode();
    const splitrules::SubtypeCheck check =
        splitrules::CheckModeForSubtype(m_pInputPin->CurrentMediaType().subtype, mode);
    if (check.allowed) return S_OK;
    FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - Invalid Video Mode: " << VideoModeName(mode)
                        << check.text;
    return E_UNEXPECTED;
}

HRESULT CKVZSplitterFilter::CreateParserAndIndex(IFileSourceFilter* pFileSource, HRESULT* pRecorderStatus) {
    LONGLONG length = 0, available = 0;
    m_pInputPin->Length(&length, &available);
    m_files.SetLength(length);

    const HRESULT hr = m_pReader->Open(pFileSource, m_pIKVZSourceFilter.Get());
    if (FAILED(hr)) return hr;
    *pRecorderStatus = m_pReader->IdentifyRecorder();
    return S_OK;
}

HRESULT CKVZSplitterFilter::SetUpIndex(IFileSourceFilter* pSource, const IndexRequest& request,
                                       IndexedRecording* pFound) {
    if (request.mp4Record != nullptr) m_files.SetMp4(*request.mp4Record);
    m_bIndexerUsed = TRUE;
    HRESULT hr = m_pIndexer->InitializeIndexer(pSource, m_pInputPin->AsyncReader());
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - InitializeIndexer() FAILED";
    } else if (hr == S_FALSE && request.mkvLastFramesWhenUnindexed) {
        // The tracks are shared with the record's copies: the update reaches them all.
        MkvFileInfo mkv = m_files.Mkv();
        hr = m_pIndexer->UpdateMkvLastFrames(mkv);
        m_files.SetMkv(mkv);
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - UpdateMkvStartUpData() FAILED";
        }
    }
    pFound->fileLength = m_files.Length();
    pFound->firstMediaOffset = m_pIndexer->FirstMediaOffset();
    pFound->aviChunks = m_pIndexer->AviChunks();
    pFound->mkv = m_files.Mkv();
    pFound->mp4 = m_files.Mp4();
    pFound->audioEnabled = m_bAudioEnabled != FALSE;
    pFound->endsKnown = m_pIndexer->IsIndexComplete();
    if (pFound->endsKnown) {
        for (int stream = 0; stream < kSplitterMediaStreamCount; ++stream) {
            pFound->lastFrameTime[stream] = m_pIndexer->StreamEnds().rtLastFrameTime[size_t(stream)];
            pFound->lastFrameDuration[stream] = m_pIndexer->StreamEnds().rtLastFrameDuration[size_t(stream)];
        }
    }
    return hr;
}

HRESULT CKVZSplitterFilter::CreateStreamPins() {
    const VIDEO_MODE mode = GetCurrentVideoMode();
    if (m_bAudioEnabled) {
        const int lastAudio = m_pReader->Traits().lastAudioStream;
        bool soundPresent = false;
        for (int stream = AUDIO_STREAM1; stream <= lastAudio; ++stream) {
            if (!IsStreamPresent(m_pReader->StreamRecord(stream), stream)) continue;
            soundPresent = true;
            bool leftOut = false;
            if (CreateOutputPin(stream, &leftOut) == nullptr && !leftOut) return E_OUTOFMEMORY;
        }
        // Sound the reader could not read at all gives no stream to leave
        // out, and is told all the same.
        if (!soundPresent && !m_pReader->SoundRefusal().empty()) NoteSoundLeftOut(0, m_pReader->SoundRefusal());
    }
    if (const std::wstring tracks = m_pReader->LeftOutTracks(); !tracks.empty()) {
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CreateStreamPins() - " << WideToUtf8(tracks);
        AddLeftOutTracks(tracks);
    }
    for (int stream = VIDEO_STREAM1; stream <= VIDEO_STREAM2; ++stream) {
        if (!IsStreamPresent(m_pReader->StreamRecord(stream), stream)) continue;
        CSplitterOutputPin* pin = CreateOutputPin(stream);
        if (pin == nullptr) return E_OUTOFMEMORY;
        // The pin's type may have completed the record: read it after.
        const SPLITTER_STREAM record = m_pReader->StreamRecord(stream);
        const LONGLONG ticks = kvzparse::Kvz100nsTo90kHzRounded(double(record.rtInitialFrameDuration));
        const int rateIndex = m_pReader->Traits().usesFrameRateTable ? kvzparse::GetFrameRateIndex(ticks) : 0;
        pin->AddFrameRate(rateIndex, record.rtStreamStart);
        m_pReader->SetLastFrameDuration(stream, record.rtInitialFrameDuration);
        m_pReader->SetStreamResolution(stream, mode);
    }
    if (mode == KVZ_VIDEO_MODE && m_pReader->StreamRecord(VIDEO_STREAM1).nResolutionCode == 6) {
        SetVideoMode(KVZ_HD_VIDEO_MODE);
    }
    return m_failedPinStatus;
}

void CKVZSplitterFilter::AllocateInputBuffers() {
    // The largest packet is a figure from the recording: a damaged one may
    // be negative or far beyond any frame.
    const LONG m = std::clamp<LONG>(
        std::max(m_pReader->StreamRecord(VIDEO_STREAM1).nMaxPacketSize,
                 m_pReader->StreamRecord(AUDIO_STREAM1).nMaxPacketSize),
        0,
        LONG(medialimits::kMaxVideoFrameBytes));
    const CContainerReader::InputBuffers sizes = m_pReader->InputBufferSizes(m);
    m_nReadBlockSize = sizes.readBlock;
    if (m_pRingBuffer) m_pRingBuffer->Close();
    m_pWorkBuffer.reset(new BYTE[size_t(sizes.parseBuffer)]);
    m_cbWorkBuffer = sizes.parseBuffer;
    m_pRingBuffer = std::make_unique<CRingBuffer>(sizes.parseBuffer);
}

HRESULT CKVZSplitterFilter::ResetConnection() {
    CAutoLock filterLock(&m_csFilter);
    CAutoLock pinsLock(&m_csPins);
    m_bIndexerUsed = FALSE;
    if (m_pReader) m_pReader->ForgetDuration();
    if (m_pIndexer) m_pIndexer->ResetConnection();
    if (!IsStopped()) return VFW_E_WRONG_STATE;
    std::lock_guard<std::recursive_mutex> mapLock(m_csPinMap);
    for (auto& entry : m_outputPins) {
        const bpcom::ComPtr<IPin> peer(entry.second->GetConnected());
        if (!peer) continue;
        peer->Disconnect();
        entry.second->Disconnect();
    }
    RemoveOutputPins();
    return S_OK;
}

void CKVZSplitterFilter::SetSecondStreamStart(REFERENCE_TIME rtStart) {
    if (m_pIKVZTransformFilter) m_pIKVZTransformFilter->SetSecondStreamStartTime(rtStart);
}
