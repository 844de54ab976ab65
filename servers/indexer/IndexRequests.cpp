// The requests that load or build the index: each is checked here, then the
// builder of the recording's format does the work (on the caller's thread or
// on the indexer's generation thread) and the event it names is fired.
#include <cstdio>
#include <system_error>

#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "KvzIndexBuilder.h"
#include "dshow/ReaderInterfaces.h"
#include "log/FILELog.h"

namespace {
// The source filter's reader as the start-time scan reads it.
class CReaderSource final : public IGrowingSource {
public:
    explicit CReaderSource(IAsyncReader& reader) : m_reader(reader) {}
    HRESULT Length(LONGLONG* total, LONGLONG* available) override { return m_reader.Length(total, available); }
    HRESULT SyncRead(LONGLONG pos, LONG length, BYTE* buffer) override {
        return m_reader.SyncRead(pos, length, buffer);
    }

private:
    IAsyncReader& m_reader;
};
}  // namespace

std::unique_ptr<IIndexBuilder> CKVZIndexer::MakeBuilder(int mode, IndexScope scope) {
    return CreateIndexBuilder(mode, scope, {m_store, m_abort, m_rurOv, m_mkv, m_mp4, m_set, m_sourceRecords});
}

HRESULT CKVZIndexer::Finish(HRESULT hr, const IndexOutcome& outcome) {
    HRESULT fired = S_OK;
    if (outcome.event == IndexOutcome::Event::Created) {
        fired = Fire_OnIndexCreated(outcome.duration);
    } else if (outcome.event == IndexOutcome::Event::Loaded) {
        fired = Fire_OnIndexLoaded(outcome.duration, outcome.loaded ? VARIANT_TRUE : VARIANT_FALSE);
    }
    return outcome.answerIsEvent && outcome.event != IndexOutcome::Event::None ? fired : hr;
}

// ---- loading ----

HRESULT CKVZIndexer::LoadIndex(BSTR bstrIndexFile, VARIANT_BOOL, LONGLONG llContentLength, LONGLONG llMoviOffset,
                               IDX_VIDEO_MODE idxVideoMode) {
    m_store.contentLength = llContentLength;
    std::string name = Utf8Path(bstrIndexFile);
    if (name.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadIndex() - Filename has zero length, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (!FileExists(name)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadIndex() - Filename does not exist, File: " << name;
        return E_INVALIDARG;
    }
    // The undefined mode has no builder: it would be read as a KVZ index.
    std::unique_ptr<IIndexBuilder> builder = MakeBuilder(idxVideoMode, IndexScope::Recording);
    if (!builder || !builder->IndexFileFits(name)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadIndex() - Invalid indexer video mode: "
                            << IdxVideoModeName(idxVideoMode) << " for file: " << name;
        return E_INVALIDARG;
    }
    m_idxVideoMode = idxVideoMode;
    IndexRequest request;
    request.file = name;
    request.moviOffset = llMoviOffset;
    IndexOutcome outcome;
    const HRESULT hr = builder->LoadIndex(request, &outcome);
    return Finish(hr, outcome);
}

HRESULT CKVZIndexer::LoadRurOvIndexFile(BSTR bstrIndexFile, VARIANT_BOOL, LONGLONG llContentLength,
                                        LONGLONG llMoviOffset, IDX_VIDEO_MODE idxVideoMode, LONGLONG llIndexOffset,
                                        LONGLONG llIndexSize) {
    FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadRurOvIndexFile(ENTERING)";
    m_store.contentLength = llContentLength;
    std::string name = Utf8Path(bstrIndexFile);
    if (name.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndexFile() - Filename has zero length, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    // This request is for RurOv recordings alone.
    if (ContainerOf(idxVideoMode) != Container::RurOv) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndexFile() - Invalid video mode: "
                            << IdxVideoModeName(idxVideoMode);
        return E_INVALIDARG;
    }
    if (!FileExists(name)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndexFile() - Index filename does not exist, File: " << name;
        return E_INVALIDARG;
    }
    if (!EndsWithNoCase(name, ".idx1") && !EndsWithNoCase(name, ".avi")) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndexFile() - Invalid RurOv index file: " << name;
        return E_INVALIDARG;
    }
    m_idxVideoMode = idxVideoMode;
    IndexRequest request;
    request.file = name;
    request.moviOffset = llMoviOffset;
    request.indexOffset = llIndexOffset;
    request.indexSize = llIndexSize;
    IndexOutcome outcome;
    const HRESULT hr = MakeBuilder(idxVideoMode, IndexScope::Recording)->LoadIndex(request, &outcome);
    Finish(hr, outcome);
    FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadRurOvIndexFile(EXITING)";
    return hr;
}

HRESULT CKVZIndexer::LoadInterviewRoomIndex(SAFEARRAY* IndexFiles, VARIANT_BOOL, LONGLONG llContentLength,
                                            IDX_VIDEO_MODE idxVideoMode) {
    m_set.active = true;
    m_idxVideoMode = idxVideoMode;
    if (!IndexFiles) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomIndex(EXITING) - psaIndexFiles is NULL, returning "
                               "E_INVALIDARG";
        return E_INVALIDARG;
    }
    std::unique_ptr<IIndexBuilder> builder = MakeBuilder(idxVideoMode, IndexScope::Set);
    if (!builder) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomIndex(EXITING) - idxVideoMode: "
                            << IdxVideoModeName(idxVideoMode) << " not supported, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    m_store.contentLength = llContentLength;
    m_set.files.clear();
    LONG lb = 0, ub = -1;
    HRESULT hr = SafeArrayGetUBound(IndexFiles, 1, &ub);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomIndex(EXITING) - SafeArrayGetUBound() FAILED";
        return hr;
    }
    if (FAILED(hr = SafeArrayGetLBound(IndexFiles, 1, &lb))) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomIndex(EXITING) - SafeArrayGetLBound() FAILED";
        return hr;
    }
    for (LONG i = lb; i <= ub; ++i) {
        BSTR name = nullptr;
        if (FAILED(SafeArrayGetElement(IndexFiles, &i, &name))) continue;
        MultiFileEntry entry{0, Utf8Path(name)};
        SysFreeString(name);
        LONGLONG size = 0;
        if (FileSize(entry.path, &size)) entry.size = static_cast<ULONGLONG>(size);
        m_set.files.push_back(std::move(entry));
    }
    IndexOutcome outcome;
    hr = builder->LoadIndex(IndexRequest{}, &outcome);
    return Finish(hr, outcome);
}

HRESULT CKVZIndexer::GetInterviewRoomFileStartTimes(SAFEARRAY** StartTimes) {
    if (!StartTimes) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetInterviewRoomFileStartTimes(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I8, 0, static_cast<ULONG>(m_set.startTimes.size()));
    if (!psa) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetInterviewRoomFileStartTimes(EXITING) - returning E_OUTOFMEMORY";
        return E_OUTOFMEMORY;
    }
    for (LONG i = 0; i < static_cast<LONG>(m_set.startTimes.size()); ++i)
        SafeArrayPutElement(psa, &i, &m_set.startTimes[static_cast<size_t>(i)]);
    *StartTimes = psa;
    return S_OK;
}

// ---- generation ----

HRESULT CKVZIndexer::GenerateIndex(BSTR bstrMediaFile, VARIANT_BOOL bSync, IDX_VIDEO_MODE idxVideoMode) {
    std::unique_ptr<IIndexBuilder> builder = MakeBuilder(idxVideoMode, IndexScope::Recording);
    if (!builder) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GenerateIndex(ENTERING) - idxVideoMode is invalid, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    // Asked by a listener inside a build's own event, the request would wait
    // for the build it runs in (or replace its thread while it runs).
    if (InsideOwnBuild()) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::GenerateIndex(EXITING) - asked from inside an index event of this "
                                 "indexer, which cannot wait for its own build; returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    // One generation at a time: a running one is finished (or stopped by Abort)
    // first, and the lock is held until this one has run (synchronous) or its
    // thread is in place, so no second caller can start a scan beside it or
    // replace a thread that can still be joined.
    std::lock_guard lock(m_generationLock);
    JoinGenerationThreadLocked();
    m_idxVideoMode = idxVideoMode;
    // The caller's string stays as it is; the work uses a copy.
    IndexRequest request;
    request.file = Utf8Path(bstrMediaFile);
    if (bSync == VARIANT_TRUE) {
        const BuildingHere building(this);
        IndexOutcome outcome;
        const HRESULT hr = Finish(builder->GenerateIndex(request, &outcome), outcome);
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GenerateIndex(EXITING) - returning FAILURE";
        }
        return hr;
    }
    request.background = true;
    try {
        m_generationThread =
            std::thread(&CKVZIndexer::IndexGenerationThread, this, std::move(builder), std::move(request));
    } catch (const std::system_error&) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GenerateIndex() - Failed to start IndexGenerationThread";
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GenerateIndex(EXITING) - returning FAILURE";
        return E_FAIL;
    }
    return S_OK;
}

void CKVZIndexer::JoinGenerationThread() {
    std::lock_guard lock(m_generationLock);
    JoinGenerationThreadLocked();
}

void CKVZIndexer::JoinGenerationThreadLocked() {
    if (m_generationThread.joinable() && m_generationThread.get_id() != std::this_thread::get_id())
        m_generationThread.join();
}

void CKVZIndexer::IndexGenerationThread(std::unique_ptr<IIndexBuilder> builder, IndexRequest request) {
    const BuildingHere building(this);
    IndexOutcome outcome;
    const HRESULT hr = builder->GenerateIndex(request, &outcome);
    if (FAILED(Finish(hr, outcome)) && builder->GenerationStep()) {
        FILE_LOG(LOG_DEBUG) << "IndexGenerationThread() - " << builder->GenerationStep() << "() FAILED";
    }
    // Nobody waits on this thread: a build that stopped on an error (a share
    // gone mid-scan, a file that cannot be read) is told to the listeners,
    // or the splitter keeps waiting for an index that will not come. A build
    // stopped on purpose (Abort, the recording closing) is not a failure. A
    // build that reports "not usable" (an MP4 whose records cannot be read)
    // is final here too: no other build follows it.
    const bool told = outcome.event == IndexOutcome::Event::Created ||
                      (outcome.event == IndexOutcome::Event::Loaded && outcome.loaded);
    if (FAILED(hr) && !told && hr != E_ABORT && !m_abort.load()) {
        char code[16];
        std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(hr));
        FILE_LOG(LOG_WARNING) << "IndexGenerationThread() - index generation of " << request.file
                              << " FAILED, hr: 0x" << code << ", telling the listeners";
        Fire_OnIndexFailed(hr);
    }
}

// ---- the KVZ start- and stop-time scans the splitter asks for while it opens a recording ----

HRESULT CKVZIndexer::ParseStartTimesFromReader(IAsyncReader* pReader) {
    if (!pReader) return E_POINTER;
    CReaderSource source(*pReader);
    return CKvzIndexBuilder(m_store, m_abort, m_set.active).ParseStartTimes(source);
}

HRESULT CKVZIndexer::ParseStreamStopTimesFromFile(BSTR bstrMediaFile, LONGLONG llContentLength) {
    FILE_LOG(LOG_INFO) << "CKVZIndexer::ParseStreamStopTimesFromFile(ENTERING)";
    return CKvzIndexBuilder(m_store, m_abort, m_set.active).ParseStopTimes(Utf8Path(bstrMediaFile), llContentLength);
}
