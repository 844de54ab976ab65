// The steps of the index set-up that every container shares: the files of
// an interview-room set, generation from the recording or its download
// copy, and the deletion of temporary side files. The per-container set-ups
// are the index formats (IndexFormat.h).

#include "SetupSupport.h"
#include "SplitterIndexer.h"
#include "TemporaryDownloads.h"
#include "log/FILELog.h"

using namespace splitterindexing;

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

void CSplitterIndexer::TakeSetIndexFilenames() {
    m_indexFilenames.clear();
    m_host->GetSourceFilter()->GetIndexFilenames(&m_indexFilenames, &m_bDeleteIndexFiles);
}

HRESULT CSplitterIndexer::LoadSetIndex(VIDEO_MODE mode, const char* op) {
    SAFEARRAY* files = nullptr;
    HRESULT hr = MakeInterviewRoomFileList(&files);
    if (FAILED(hr)) return hr;
    hr = Indexer()->LoadInterviewRoomIndex(files, StreamingFlag(), m_host->FileLength(),
                                           static_cast<IDX_VIDEO_MODE>(mode));
    SafeArrayDestroy(files);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::" << op << "(EXITING) - LoadInterviewRoomIndex() FAILED";
    }
    return hr;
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
                                  std::optional<long long>(m_host->FileLength());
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
