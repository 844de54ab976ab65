// Building the index of a KVZ recording by scanning the whole media file, on
// the caller's thread or on the indexer's own generation thread.
#include <cerrno>
#include <vector>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "log/ErrorText.h"
#include "log/FILELog.h"
#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Memory.h"

namespace {
constexpr LONGLONG kChunk = 8'192'000;
constexpr LONGLONG kUncChunk = 819'200;

std::string ErrorTextOf(DWORD error) {
    LPSTR text = GetErrorText(error);
    std::string result = text ? text : "";
    LocalFree(text);
    return result;
}
}  // namespace

HRESULT CKVZIndexer::GenerateIndex(BSTR bstrMediaFile, VARIANT_BOOL bSync, IDX_VIDEO_MODE idxVideoMode) {
    if (ContainerOf(idxVideoMode) == Container::Undefined) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GenerateIndex(ENTERING) - idxVideoMode is invalid, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    // One generation at a time: a running one is finished (or stopped by Abort)
    // first, and the lock is held until this one has run (synchronous) or its
    // thread is in place, so no second caller can start a scan beside it or
    // replace a thread that can still be joined.
    std::lock_guard lock(m_generationLock);
    JoinGenerationThreadLocked();
    m_idxVideoMode = idxVideoMode;
    // The caller's string stays as it is; the work uses a copy.
    std::string media = Utf8Path(bstrMediaFile);
    if (bSync == VARIANT_TRUE) {
        HRESULT hr = S_OK;
        if (ContainerOf(idxVideoMode) == Container::Kvz) {
            hr = PerformKVZIndexGeneration(media);
        } else if (ContainerOf(idxVideoMode) == Container::Matroska) {
            hr = PerformZRT3IndexGeneration(media);
            if (FAILED(hr)) {
                FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GenerateIndex() - PerformZRT3IndexGeneration() FAILED";
            }
        }
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GenerateIndex(EXITING) - returning FAILURE";
        }
        return hr;
    }
    try {
        m_generationThread = std::thread(&CKVZIndexer::IndexGenerationThread, this, std::move(media));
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

void CKVZIndexer::IndexGenerationThread(std::string mediaFile) {
    if (ContainerOf(m_idxVideoMode) == Container::Kvz) {
        if (FAILED(PerformKVZIndexGeneration(mediaFile))) {
            FILE_LOG(LOG_DEBUG) << "IndexGenerationThread() - PerformKVZIndexGeneration() FAILED";
        }
    } else if (ContainerOf(m_idxVideoMode) == Container::Matroska) {
        if (FAILED(PerformZRT3IndexGeneration(ReplaceExtension(mediaFile, ".mkv")))) {
            FILE_LOG(LOG_DEBUG) << "IndexGenerationThread() - PerformZRT3IndexGeneration() FAILED";
        }
    }
}

HRESULT CKVZIndexer::PerformKVZIndexGeneration(const std::string& name) {
    if (name.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration(EXITING) - Media filename is NULL or zero "
                               "length, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    std::string media = ReplaceExtension(name, ".kvz");
    if (!FileExists(media)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration(EXITING) - Media file does not exist: "
                            << media;
        return E_INVALIDARG;
    }
    FilePtr file = OpenForReading(media);
    if (!file) {
        DWORD error = Win32ErrorFromErrno(errno);
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration() - CreateFile(" << media
                            << ") FAILED with Error: " << ErrorTextOf(error);
        return HRESULT_FROM_WIN32(error);
    }
    LONGLONG size = 0;
    FileSize(media, &size);
    m_llContentLength = size;
    LONGLONG chunk = media.rfind("\\\\", 0) == 0 ? kUncChunk : kChunk;
    chunk = std::min(chunk, size);
    if (chunk <= 0) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration(EXITING) - Count is zero, returning "
                               "E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    std::vector<BYTE> buffer;
    try {
        buffer.resize(static_cast<size_t>(chunk));
    } catch (const std::bad_alloc&) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration(EXITING) - Out of memory instantiating "
                               "pBuffer, returning E_OUTOFMEMORY";
        return E_OUTOFMEMORY;
    }
    ClearIndex(true);
    LONGLONG pos = 0;
    HRESULT stopped = S_OK;  // why the scan stopped early, if it did
    while (pos < size) {
        if (Aborted()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::PerformKVZIndexGeneration() - Abort event detected";
            stopped = E_ABORT;
            break;
        }
        if (!SeekTo(file.get(), pos)) {
            DWORD error = Win32ErrorFromErrno(errno);
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration() - SetFilePointer() FAILED with Error: "
                                << ErrorTextOf(error);
            stopped = HRESULT_FROM_WIN32(error);
            break;
        }
        size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0 || std::ferror(file.get())) {
            DWORD error = Win32ErrorFromErrno(errno ? errno : EIO);
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration() - Read() FAILED with Error: "
                                << ErrorTextOf(error);
            stopped = HRESULT_FROM_WIN32(error);
            break;
        }
        LONG consumed = ScanBoxesForIndex(buffer.data(), static_cast<LONG>(got), pos, 0);
        pos += consumed;
        if (consumed == 0 && pos < size) {
            if (pos >= size - kBoxHeaderSize) {
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::PerformKVZIndexGeneration() - Breaking out of loop, possible "
                                         "truncated file";
                break;
            }
            pos += static_cast<LONGLONG>(got);
        }
    }
    file.reset();
    // An aborted or failed scan keeps what it found but reports the failure: an
    // incomplete index must not pass for a complete one.
    if (FAILED(stopped)) return stopped;
    // A second camera that starts beyond the start-time scan is known only
    // from this scan; without its record it could never be shown.
    FillLateSecondCamera();
    UpdateStreamInfo(VARIANT_FALSE, VARIANT_TRUE);
    FILE_LOG(LOG_INFO) << "CKVZIndexer::PerformKVZIndexGeneration() - Calling Fire_OnIndexCreated()";
    Fire_OnIndexCreated(GetIndexedDuration());
    FILE_LOG(LOG_INFO) << "CKVZIndexer::PerformKVZIndexGeneration(EXITING) - returning S_OK";
    return S_OK;
}
