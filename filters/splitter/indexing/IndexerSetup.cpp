// The set-up of the index for each container family, run once the indexer
// is held: where the index comes from (a side file the source fetched, or
// generation from the media file) and the stream records taken from it.

#include <algorithm>
#include <cstdio>

#include "SetupSupport.h"
#include "SplitterIndexer.h"
#include "TemporaryDownloads.h"
#include "com/TaskMem.h"
#include "log/FILELog.h"
#include "VideoModeNames.h"

using namespace splitterindexing;

namespace {

constexpr HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::string Hex8(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hr));
    return text;
}

// The file name the source was loaded with, the options part removed.
std::wstring CurrentFile(IFileSourceFilter* pIFileSourceFilter) {
    LPOLESTR name = nullptr;
    if (pIFileSourceFilter == nullptr || FAILED(pIFileSourceFilter->GetCurFile(&name, nullptr)) || name == nullptr)
        return {};
    std::wstring text(name);
    CoTaskMemFree(name);
    return text;
}

}  // namespace

// Tested without waiting at fixed points; Abort (from another thread) is the
// only way to end a set-up early.
#define ABORT_CHECK(op)                                                                                     \
    if (m_host->IsAbortSignalled()) {                                                                       \
        FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::" op "(EXITING) - Abort Event Detected, returning E_FAIL"; \
        return E_FAIL;                                                                                      \
    }

HRESULT CSplitterIndexer::InitializeIndexerForKVZ(IFileSourceFilter* pIFileSourceFilter, IAsyncReader* pAsyncReader) {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForKVZ(ENTERING)";
    const VIDEO_MODE mode = m_host->GetVideoMode();
    if (ContainerOf(mode) != Container::Kvz) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForKVZ(EXITING) - Invalid Video Mode: "
                            << VideoModeName(mode);
        return E_UNEXPECTED;
    }
    IKVZSourceFilter* source = m_host->GetSourceFilter();
    IKVZIndexer* indexer = Indexer();
    const char* openFailed = "CKVZSplitterFilter::InitializeIndexerForKVZ() - _wfopen() Failed, returning E_INVALIDARG";
    const char* sizeFailed = "CKVZSplitterFilter::InitializeIndexerForKVZ() - _ftelli64() Failed, returning E_INVALIDARG";

    BSTR indexName = nullptr;
    BOOL bDelete = FALSE;
    const HRESULT nameResult = source->GetIndexFilename(&indexName, &bDelete);
    m_indexFilename = TakeBstr(indexName);
    bool haveIndex = SUCCEEDED(nameResult) && FileExists(m_indexFilename) &&
                     ProbeFileSize(m_indexFilename, LOG_WARNING, openFailed, sizeFailed).value_or(0) > 0;

    BOOL playLocalOption = FALSE;
    source->GetPlayLocal(&playLocalOption);
    const bool sourceIsSmb = source->IsSMB() == S_OK;
    const bool sourceIsLocal = source->IsLocal() == S_OK;

    ABORT_CHECK("InitializeIndexerForKVZ")
    HRESULT hr = indexer->ParseStartTimesFromReader(pAsyncReader);
    if (FAILED(hr)) return hr;
    indexer->ResetIndexer(VARIANT_FALSE);
    ABORT_CHECK("InitializeIndexerForKVZ")

    if (haveIndex) {
        CBstr file(m_indexFilename);
        hr = indexer->LoadIndex(file, StreamingFlag(), m_host->GetFileLength(), 0, static_cast<IDX_VIDEO_MODE>(mode));
        if (hr != S_OK) {
            indexer->ResetIndexer(VARIANT_FALSE);
            FILE_LOG(LOG_WARNING) << (hr == E_UNEXPECTED ? "CKVZSplitterFilter::InitializeIndexerForKVZ() - Corrupt KVZ Detected"
                                                         : "CKVZSplitterFilter::InitializeIndexerForKVZ() - Corrupt Index Detected");
            haveIndex = false;
        }
    }
    ABORT_CHECK("InitializeIndexerForKVZ")
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Have Index: " << (haveIndex ? 1 : 0)
                       << ", Streaming: " << m_bStreaming << ", SMB: " << m_bSmbSource;

    const std::wstring continuation = m_indexFilename.empty() ? std::wstring() : WithoutExtension(m_indexFilename) + L"-post.kvz";
    const bool haveContinuation = FileExists(continuation);

    bool generating = false;  // the indexer builds the index on its own thread
    if (!haveIndex) {
        const std::wstring current = CurrentFile(pIFileSourceFilter);
        if (IndexesDownloadCopy()) {
            const std::wstring copy = m_host->GetFileBaseDirectory() + WithoutExtension(FileNameOf(current)) + L".kvz";
            SetAsyncIndexFilename(copy);
            const bool complete = FileExists(copy) &&
                                  ProbeFileSize(copy, LOG_DEBUG, openFailed, sizeFailed) ==
                                      std::optional<long long>(m_host->GetFileLength());
            if (complete) {
                if (SUCCEEDED(StartIndexing(FALSE))) {
                    FILE_LOG(LOG_INFO)
                        << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Asynchronous Index File Generation SUCCEEDED";
                    haveIndex = true;
                } else {
                    FILE_LOG(LOG_DEBUG)
                        << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Asynchronous Index File Generation FAILED";
                }
            }
        } else {
            const std::wstring recording = WithExtension(current, L".kvz");
            SetAsyncIndexFilename(recording);
            if (m_bSmbSource) {
                CBstr file(recording);
                hr = indexer->ParseStreamStopTimesFromFile(file, m_host->GetFileLength());
                if (FAILED(hr)) {
                    FILE_LOG(LOG_DEBUG)
                        << "CKVZSplitterFilter::InitializeIndexerForKVZ() - ParseStreamStopTimesFromFile() FAILED";
                    return hr;
                }
                indexer->ResetIndexer(VARIANT_FALSE);
                FILE_LOG(LOG_INFO)
                    << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Asynchronous Index File Generation Set for SMB Content";
                generating = SUCCEEDED(StartIndexing(TRUE));
            } else {
                FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Synchronous Index File Generation Starting";
                if (SUCCEEDED(StartIndexing(FALSE))) {
                    FILE_LOG(LOG_INFO)
                        << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Synchronous Index File Generation SUCCEEDED";
                    haveIndex = true;
                } else {
                    FILE_LOG(LOG_DEBUG)
                        << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Synchronous Index File Generation FAILED";
                }
            }
        }
    }
    ABORT_CHECK("InitializeIndexerForKVZ")

    // Not while the index is being built: the stop times were taken from the
    // recording itself, and parsing and resetting the indexer under its
    // generation thread would tear up the index being built.
    if (!haveIndex && haveContinuation && !generating) {
        CBstr file(continuation);
        if (SUCCEEDED(indexer->ParseStreamStopTimesFromFile(file, m_host->GetFileLength())))
            indexer->ResetIndexer(VARIANT_FALSE);
    }

    hr = LoadStreamInfo();
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForKVZ() - GetStreamInfo() FAILED";
        return hr;
    }
    const HRESULT validation = ValidateStreamsAndSetDuration();
    if (FAILED(validation)) return validation;

    // The continuation part of a downloaded recording is a temporary file of
    // the cache; a local or UNC recording's file is never touched.
    if (haveContinuation && playLocalOption == 1 && !sourceIsSmb && !sourceIsLocal)
        DeleteTemporaryDownload(continuation, CurrentFile(pIFileSourceFilter));

    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForKVZ(EXITING) - SUCCESS";
    return validation;
}

HRESULT CSplitterIndexer::MakeInterviewRoomFileList(SAFEARRAY** ppFiles) {
    SAFEARRAY* files = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(m_indexFilenames.size()));
    if (files == nullptr) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(m_indexFilenames.size()); ++i) {
        CBstr name(m_indexFilenames[static_cast<size_t>(i)]);
        HRESULT hr = SafeArrayPutElement(files, &i, static_cast<BSTR>(name));
        if (FAILED(hr)) {
            SafeArrayDestroy(files);
            return hr;
        }
    }
    *ppFiles = files;
    return S_OK;
}

HRESULT CSplitterIndexer::InitializeIndexerForInterviewRoomModeKVZ(IAsyncReader* pAsyncReader) {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForInterviewRoomModeKVZ(ENTERING)";
    const VIDEO_MODE mode = m_host->GetVideoMode();
    if (ContainerOf(mode) != Container::Kvz) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForInterviewRoomModeKVZ(EXITING) - Invalid Video Mode: "
                            << VideoModeName(mode);
        return E_UNEXPECTED;
    }
    IKVZIndexer* indexer = Indexer();
    m_indexFilenames.clear();
    m_host->GetSourceFilter()->GetIndexFilenames(&m_indexFilenames, &m_bDeleteIndexFiles);

    ABORT_CHECK("InitializeIndexerForInterviewRoomModeKVZ")
    HRESULT hr = indexer->ParseStartTimesFromReader(pAsyncReader);
    if (FAILED(hr)) return hr;
    indexer->ResetIndexer(VARIANT_FALSE);
    ABORT_CHECK("InitializeIndexerForInterviewRoomModeKVZ")

    SAFEARRAY* files = nullptr;
    hr = MakeInterviewRoomFileList(&files);
    if (FAILED(hr)) return hr;
    hr = indexer->LoadInterviewRoomIndex(files, StreamingFlag(), m_host->GetFileLength(), static_cast<IDX_VIDEO_MODE>(mode));
    SafeArrayDestroy(files);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForInterviewRoomModeKVZ(EXITING) - LoadInterviewRoomIndex() FAILED";
        return hr;
    }
    ABORT_CHECK("InitializeIndexerForInterviewRoomModeKVZ")
    hr = LoadStreamInfo();
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForInterviewRoomModeKVZ() - GetStreamInfo() FAILED";
        return hr;
    }
    const HRESULT validation = ValidateStreamsAndSetDuration();
    if (FAILED(validation)) return validation;
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForInterviewRoomModeKVZ(EXITING) - SUCCESS";
    return validation;
}

HRESULT CSplitterIndexer::GetAviChunkInfoFromIndexer() {
    SAFEARRAY* chunks = nullptr;
    HRESULT hr = Indexer()->GetAviChunkInfo(&chunks);
    if (FAILED(hr)) return hr;
    if (chunks == nullptr) return E_POINTER;
    LONG upper = 0, lower = 0;
    void* data = nullptr;
    if (FAILED(hr = SafeArrayGetUBound(chunks, 1, &upper)) || FAILED(hr = SafeArrayGetLBound(chunks, 1, &lower)) ||
        FAILED(hr = SafeArrayAccessData(chunks, &data))) {
        SafeArrayDestroy(chunks);
        return hr;
    }
    m_aviChunks.clear();
    // Records are read only when the array really holds them.
    if (upper >= lower && SafeArrayGetElemsize(chunks) == sizeof(AVI_CHUNK_INFO)) {
        const auto* first = static_cast<const AVI_CHUNK_INFO*>(data);
        m_aviChunks.assign(first, first + (static_cast<LONGLONG>(upper) - lower + 1));
    }
    hr = SafeArrayUnaccessData(chunks);
    SafeArrayDestroy(chunks);
    return hr;
}

HRESULT CSplitterIndexer::InitializeIndexerForAVI() {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForAVI(ENTERING)";
    const VIDEO_MODE mode = m_host->GetVideoMode();
    IKVZIndexer* indexer = Indexer();

    BSTR indexName = nullptr;
    BOOL bDelete = FALSE;
    HRESULT hr = m_host->GetSourceFilter()->GetIndexFilename(&indexName, &bDelete);
    m_indexFilename = TakeBstr(indexName);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) GetIndexFilename() FAILED";
        return hr;
    }
    if (m_indexFilename.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) Length() FAILED";
        return E_INVALIDARG;
    }
    if (!FileExists(m_indexFilename)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) FileExists() FAILED";
        return E_INVALIDARG;
    }
    if (ProbeFileSize(m_indexFilename, LOG_WARNING, "CKVZSplitterFilter::InitializeIndexerForAVI() - _wfopen() Failed",
                      "CKVZSplitterFilter::InitializeIndexerForAVI() - _ftelli64() Failed") == std::optional<long long>(0)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) - Zero File Size Detected";
        return E_INVALIDARG;
    }
    LONGLONG moviOffset = 0;
    if (FAILED(m_host->GetAviMoviOffset(&moviOffset))) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) pAviParser is NULL";
        return E_POINTER;
    }
    ABORT_CHECK("InitializeIndexerForAVI")
    const CXMLData3 camera = m_host->GetRurOvCameraParameters();
    indexer->SetRurOvParameters(camera.dFrameRate, static_cast<LONG>(camera.nVideoStart),
                                static_cast<LONG>(camera.nAudioScale), static_cast<LONG>(camera.nAudioRate),
                                static_cast<LONG>(camera.nAudioLength), static_cast<LONG>(camera.nAudioStart));

    // An ".avi" index name means the idx1 table lies inside the recording.
    const bool indexInsideRecording = HasExtension(m_indexFilename, L".avi");
    CBstr file(m_indexFilename);
    if (indexInsideRecording) {
        hr = indexer->LoadRurOvIndexFile(file, StreamingFlag(), m_host->GetFileLength(), moviOffset,
                                         static_cast<IDX_VIDEO_MODE>(mode), static_cast<LONGLONG>(camera.nAviIdx),
                                         static_cast<LONGLONG>(camera.nAviIdxSize));
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) - LoadRurOvIndexFile() FAILED";
            return hr;
        }
    } else {
        hr = indexer->LoadIndex(file, StreamingFlag(), m_host->GetFileLength(), moviOffset, static_cast<IDX_VIDEO_MODE>(mode));
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) - LoadIndex() FAILED";
            return hr;
        }
    }
    hr = GetAviChunkInfoFromIndexer();
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) - GetAviChunkInfoFromIndexer() FAILED";
        return hr;
    }
    std::stable_sort(m_aviChunks.begin(), m_aviChunks.end(), [](const AVI_CHUNK_INFO& a, const AVI_CHUNK_INFO& b) {
        if (a.llMediaTime != b.llMediaTime) return a.llMediaTime < b.llMediaTime;
        return a.streamType < b.streamType;
    });
    hr = LoadStreamInfo();
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI() - GetStreamInfo() FAILED";
        return hr;
    }
    IndexedStreamRecord video = m_host->GetStreamRecord(VIDEO_STREAM1);
    *video.rtStreamStop = video.info->rtDuration;
    m_host->SetDuration(UpdateStreamEndTimes(), TRUE);

    // An index inside the recording is the recording itself: never deleted.
    if (bDelete && !indexInsideRecording) DeleteIndexSideFile(m_indexFilename);
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) - SUCCESS";
    return S_OK;
}

// A recording that comes over HTTP, HTTPS or FTP is read from its download
// in the cache whatever play_local says: its name is a URL, which the indexer
// cannot open. A share read in place is indexed where it lies.
bool CSplitterIndexer::IndexesDownloadCopy() const {
    return m_host->IsPlayLocal() || (m_bStreaming && !m_bSmbSource);
}

void CSplitterIndexer::DeleteIndexSideFile(const std::wstring& file) {
    // Only a side file the source downloaded into the cache for this
    // playback; local and UNC side files stay where the recording keeps them.
    if (!m_bStreaming || m_bSmbSource) return;
    DeleteTemporaryDownload(file, std::wstring());
}

// Matroska and MP4 generation when no index was loaded: from the complete
// local copy of a download, or from the recording itself, on the indexer's
// own thread. The request's result, or E_PENDING when nothing was started
// (a download that is not complete yet; the player starts it later).
HRESULT CSplitterIndexer::GenerateFromCurrentFile(const char* name, const wchar_t* extension,
                                                  IFileSourceFilter* pIFileSourceFilter) {
    const std::string op = std::string("CKVZSplitterFilter::") + name;
    const std::wstring current = CurrentFile(pIFileSourceFilter);
    HRESULT hr = E_PENDING;  // nothing started
    if (IndexesDownloadCopy()) {
        const std::wstring copy = m_host->GetFileBaseDirectory() + WithoutExtension(FileNameOf(current)) + extension;
        SetAsyncIndexFilename(copy);
        const std::string openFailed = op + "() - _wfopen() Failed, returning E_INVALIDARG";
        const std::string sizeFailed = op + "() - _ftelli64() Failed, returning E_INVALIDARG";
        const bool complete = FileExists(copy) &&
                              ProbeFileSize(copy, LOG_DEBUG, openFailed.c_str(), sizeFailed.c_str()) ==
                                  std::optional<long long>(m_host->GetFileLength());
        if (!complete) return hr;
    } else {
        FILE_LOG(LOG_INFO) << op << "() - Asynchronous Index File Generation Set for SMB Content";
        SetAsyncIndexFilename(current);
    }
    hr = StartIndexing(TRUE);
    if (SUCCEEDED(hr)) {
        FILE_LOG(LOG_INFO) << op << "() - Asynchronous Index File Generation SUCCEEDED";
    } else {
        FILE_LOG(LOG_DEBUG) << op << "() - Asynchronous Index File Generation FAILED";
    }
    return hr;
}

namespace {

// The result text of the Matroska and MP4 set-ups.
HRESULT LogSetupResult(const char* name, const char* kind, HRESULT r) {
    if (r == S_OK) {
        FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::" << name << "(EXITING) - SUCCESS";
    } else if (r == S_FALSE) {
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::" << name << "(EXITING) - Index Generation Required for " << kind
                              << " file";
    } else {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::" << name << "(EXITING) - FAILURE";
    }
    return r;
}

}  // namespace

HRESULT CSplitterIndexer::InitializeIndexerForMKV(IFileSourceFilter* pIFileSourceFilter) {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForMKV(ENTERING)";
    const VIDEO_MODE mode = m_host->GetVideoMode();
    if (ContainerOf(mode) != Container::Matroska) return E_UNEXPECTED;
    IKVZSourceFilter* source = m_host->GetSourceFilter();
    IKVZIndexer* indexer = Indexer();

    BSTR indexName = nullptr;
    BOOL bDelete = FALSE;
    HRESULT hr = source->GetIndexFilename(&indexName, &bDelete);
    m_indexFilename = TakeBstr(indexName);
    if (FAILED(hr)) return hr;
    if (m_indexFilename.empty()) return E_INVALIDARG;
    if (!FileExists(m_indexFilename)) return kFileNotFound;

    BSTR startupName = nullptr;
    hr = source->GetMkvStartupFilename(&startupName);
    const std::wstring startup = TakeBstr(startupName);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) GetMkvStartupFilename() FAILED";
        return hr;
    }
    if (startup.empty()) return E_INVALIDARG;
    if (!FileExists(startup)) return E_UNEXPECTED;
    if (ProbeFileSize(startup, LOG_WARNING, "CKVZSplitterFilter::InitializeIndexerForMKV() - _wfopen() Failed",
                      "CKVZSplitterFilter::InitializeIndexerForMKV() - _ftelli64() Failed") == std::optional<long long>(0)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) - Zero File Size Detected";
        return E_INVALIDARG;
    }
    ABORT_CHECK("InitializeIndexerForMKV")
    MkvFileInfo& info = m_host->GetMkvFileInfo();
    {
        CBstr file(startup);
        indexer->SetMKVParameters(file, info.m_dDuration);
    }
    std::shared_ptr<MatroskaTrack> video, audio;
    for (const auto& [number, track] : info.m_mapTracks) {
        if (!track) continue;
        if (track->m_ullTrackType == MKV_TRACK_VIDEO) video = track;
        if (track->m_ullTrackType == MKV_TRACK_AUDIO) audio = track;
    }
    if (!video) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) - MKV video track is NULL, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    hr = indexer->SetUpdatedMKVTrackValues(VIDEO_STREAM1, video->m_dLastFrameTime, video->m_llLastFramePosition,
                                           video->m_dPreviousFrameTime, video->m_llPreviousFramePosition,
                                           video->m_dLastKeyFrameTime, video->m_llLastKeyFramePosition);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) - MKV video track is NULL, returning hr: 0x"
                            << Hex8(hr);
        return hr;
    }
    if (audio) {
        hr = indexer->SetUpdatedMKVTrackValues(AUDIO_STREAM1, audio->m_dLastFrameTime, audio->m_llLastFramePosition,
                                               audio->m_dPreviousFrameTime, audio->m_llPreviousFramePosition,
                                               audio->m_dLastKeyFrameTime, audio->m_llLastKeyFramePosition);
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG)
                << "CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) - MKV audio track is NULL, returning hr: 0x" << Hex8(hr);
            return hr;
        }
    }
    HRESULT r;
    {
        CBstr file(m_indexFilename);
        r = indexer->LoadIndex(file, StreamingFlag(), m_host->GetFileLength(),
                               static_cast<LONGLONG>(info.m_ullCuesPosition), static_cast<IDX_VIDEO_MODE>(mode));
    }
    const bool loaded = r == S_OK;
    LoadStreamInfo();
    SetOriginAndStartTimes();
    if (bDelete && !HasExtension(m_indexFilename, L".mkv")) DeleteIndexSideFile(m_indexFilename);
    if (!loaded) {
        HRESULT generation = GenerateFromCurrentFile("InitializeIndexerForMKV", L".mkv", pIFileSourceFilter);
        if (generation != E_PENDING) r = generation;
    }
    return LogSetupResult("InitializeIndexerForMKV", "MKV", r);
}

HRESULT CSplitterIndexer::InitializeIndexerForMP4(IFileSourceFilter* pIFileSourceFilter) {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForMP4(ENTERING)";
    const VIDEO_MODE mode = m_host->GetVideoMode();
    if (ContainerOf(mode) != Container::Mp4) return E_UNEXPECTED;
    IKVZSourceFilter* source = m_host->GetSourceFilter();
    IKVZIndexer* indexer = Indexer();

    BSTR indexName = nullptr;
    BOOL bDelete = FALSE;
    HRESULT hr = source->GetIndexFilename(&indexName, &bDelete);
    m_indexFilename = TakeBstr(indexName);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMP4(EXITING) m_pIKVZSourceFilter->GetIndexFilename() FAILED";
        return hr;
    }
    BSTR startupName = nullptr;
    hr = source->GetMP4StartupFilename(&startupName);
    const std::wstring startup = TakeBstr(startupName);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMP4(EXITING) GetMP4StartupFilename() FAILED";
        return hr;
    }
    if (startup.empty()) return E_INVALIDARG;
    if (!FileExists(startup)) return E_UNEXPECTED;

    ABORT_CHECK("InitializeIndexerForMP4")
    hr = indexer->SetSourceFilterInterfaceCookie(m_dwSourceFilterCookie);
    if (FAILED(hr)) return hr;
    Mp4FileInfo& info = m_host->GetMp4FileInfo();
    {
        CBstr file(startup);
        indexer->SetMP4Parameters(file, static_cast<double>(info.m_llDuration) / 10000000.0 + 0.5);
    }
    std::shared_ptr<Mp4Track> video;
    for (const auto& [key, track] : info.m_mapTracks)
        if (track && track->m_ullTrackKind == 0) video = track;
    if (!video) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMP4(EXITING) - MP4 video track is NULL, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    // An unknown media-data offset (no sample found by the start-up scan) is 0.
    const LONGLONG mediaOffset =
        info.m_uiFirstSampleOffset == std::numeric_limits<std::uint64_t>::max() ? 0 : static_cast<LONGLONG>(info.m_uiFirstSampleOffset);
    HRESULT r;
    {
        CBstr file(startup);
        r = indexer->LoadIndex(file, StreamingFlag(), m_host->GetFileLength(), mediaOffset, static_cast<IDX_VIDEO_MODE>(mode));
    }
    const bool loaded = r == S_OK;
    LoadStreamInfo();
    SetOriginAndStartTimes();
    if (bDelete && !m_indexFilename.empty() && !HasExtension(m_indexFilename, L".mp4"))
        DeleteIndexSideFile(m_indexFilename);
    if (!loaded) {
        HRESULT generation = GenerateFromCurrentFile("InitializeIndexerForMP4", L".mp4", pIFileSourceFilter);
        if (generation != E_PENDING) r = generation;
    }
    return LogSetupResult("InitializeIndexerForMP4", "MP4", r);
}

HRESULT CSplitterIndexer::InitializeIndexerForInterviewRoomModeMKV() {
    return InitializeIndexerForInterviewRoomModeOther("InitializeIndexerForInterviewRoomModeMKV", true);
}

HRESULT CSplitterIndexer::InitializeIndexerForInterviewRoomModeMP4() {
    return InitializeIndexerForInterviewRoomModeOther("InitializeIndexerForInterviewRoomModeMP4", false);
}

HRESULT CSplitterIndexer::InitializeIndexerForInterviewRoomModeOther(const char* name, bool matroska) {
    const std::string op = std::string("CKVZSplitterFilter::") + name;
    FILE_LOG(LOG_INFO) << op << "(ENTERING)";
    const VIDEO_MODE mode = m_host->GetVideoMode();
    // Sets of MP4 files are offered for the two smaller sizes only.
    const bool modeOk =
        matroska ? ContainerOf(mode) == Container::Matroska : (mode == MP4_SD_VIDEO_MODE || mode == MP4_HD_VIDEO_MODE);
    if (!modeOk) {
        FILE_LOG(LOG_DEBUG) << op << "(EXITING) - Invalid Video Mode: " << VideoModeName(mode);
        return E_UNEXPECTED;
    }
    IKVZSourceFilter* source = m_host->GetSourceFilter();
    IKVZIndexer* indexer = Indexer();
    HRESULT hr = indexer->SetSourceFilterInterfaceCookie(m_dwSourceFilterCookie);
    if (FAILED(hr)) return hr;
    m_indexFilenames.clear();
    source->GetIndexFilenames(&m_indexFilenames, &m_bDeleteIndexFiles);
    if (m_host->IsAbortSignalled()) {
        FILE_LOG(LOG_INFO) << op << "(EXITING) - Abort Event Detected, returning E_FAIL";
        return E_FAIL;
    }
    SAFEARRAY* files = nullptr;
    hr = MakeInterviewRoomFileList(&files);
    if (FAILED(hr)) return hr;
    hr = indexer->LoadInterviewRoomIndex(files, StreamingFlag(), m_host->GetFileLength(), static_cast<IDX_VIDEO_MODE>(mode));
    SafeArrayDestroy(files);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << op << "(EXITING) - LoadInterviewRoomIndex() FAILED";
        return hr;
    }
    if (m_host->IsAbortSignalled()) {
        FILE_LOG(LOG_INFO) << op << "(EXITING) - Abort Event Detected, returning E_FAIL";
        return E_FAIL;
    }
    hr = LoadStreamInfo();
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << op << "() - GetStreamInfo() FAILED";
        return hr;
    }
    SetOriginAndStartTimes();
    if (matroska) {
        MkvFileInfo* first = nullptr;
        hr = source->GetInterviewRoomMkvFileInfo(0, &first);
        if (SUCCEEDED(hr) && first != nullptr) m_host->GetMkvFileInfo() = *first;
    } else {
        Mp4FileInfo* first = nullptr;
        hr = source->GetInterviewRoomMp4FileInfo(0, &first);
        if (SUCCEEDED(hr) && first != nullptr) m_host->GetMp4FileInfo() = *first;
    }
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << op << "(EXITING) - FAILURE";
        return hr;
    }
    FILE_LOG(LOG_INFO) << op << "(EXITING) - SUCCESS";
    return S_OK;
}
