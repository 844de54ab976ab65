/*
 * Gives the frame-list builder its bytes through a file or set reader that stays open between
 * queries. Open takes up the one in m_keep when it still matches what is asked for, replaces it
 * otherwise, and reports the size. ReadAt works on what Open left there, so Open must have
 * succeeded first, and after a failed ReadAt it must be called again.
 */
#include "KvzFrameSources.h"

#include <cerrno>

#include "IndexerUtil.h"
#include "log/FILELog.h"
#include "win32/Errors.h"
#include "win32/LastError.h"

namespace {
constexpr ULONGLONG kChunk = 8'192'000;
constexpr ULONGLONG kUncChunk = 819'200;  // shares are read in smaller steps
}  // namespace

HRESULT CKvzFileSource::Open(ULONGLONG* size) {
    if (m_keep.file && m_keep.path == m_path) return Measure(size);
    // Lets a kept set reader go as well. The path is filled in only once the new file is open, so
    // a failed open leaves no path without a file.
    m_keep.Close();
    m_keep.file = OpenForReading(m_path);
    if (!m_keep.file) {
        DWORD error = Win32ErrorFromErrno(errno);
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << m_method << "() - CreateFile(" << m_path
                            << ") FAILED with Error: " << ErrorTextOf(error);
        return HRESULT_FROM_WIN32(error);
    }
    m_keep.path = m_path;
    return Measure(size);
}

HRESULT CKvzFileSource::Measure(ULONGLONG* size) const {
    LONGLONG length = 0;
    FileSize(m_path, &length);
    *size = length > 0 ? static_cast<ULONGLONG>(length) : 0;
    return S_OK;
}

ULONGLONG CKvzFileSource::PreferredChunk() const { return m_path.rfind("\\\\", 0) == 0 ? kUncChunk : kChunk; }

HRESULT CKvzFileSource::ReadAt(ULONGLONG pos, BYTE* buffer, ULONG count, ULONG* got) {
    std::FILE* file = m_keep.file.get();
    if (!SeekTo(file, static_cast<long long>(pos))) {
        // Taken before the log and Close, either of which can change errno.
        DWORD error = Win32ErrorFromErrno(errno);
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << m_method << "() - SetFilePointer() FAILED with Error: "
                            << ErrorTextOf(error);
        m_keep.Close();
        return HRESULT_FROM_WIN32(error);
    }
    *got = static_cast<ULONG>(std::fread(buffer, 1, count, file));
    if (std::ferror(file)) {
        DWORD error = Win32ErrorFromErrno(errno ? errno : EIO);
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << m_method << "() - Read() FAILED with Error: " << ErrorTextOf(error);
        m_keep.Close();
        return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

HRESULT CKvzSetSource::Open(ULONGLONG* size) {
    if (m_files.empty()) return E_UNEXPECTED;
    // The null test must come first: a failed read resets the reader but leaves setFiles as it
    // was. A single file held open in m_keep is left alone here.
    if (!m_keep.set || !m_keep.set->AllOpened() || m_keep.setFiles != m_files) {
        m_keep.set = std::make_unique<CMultiFileReader>(m_files);
        m_keep.setFiles = m_files;
    }
    ULONGLONG available = 0;
    m_keep.set->GetLength(size, &available);
    return S_OK;
}

ULONGLONG CKvzSetSource::PreferredChunk() const { return kChunk; }

HRESULT CKvzSetSource::ReadAt(ULONGLONG pos, BYTE* buffer, ULONG count, ULONG* got) {
    HRESULT hr = m_keep.set->SetPosition(pos);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << m_method << "(EXITING) - SetPosition() FAILED";
        m_keep.set.reset();
        return hr;
    }
    if (FAILED(hr = m_keep.set->Read(count, buffer, got))) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << m_method << "(EXITING) - Read() FAILED";
        m_keep.set.reset();
    }
    return hr;
}
