// The KVZ frame-list queries: the indexer object checks the arguments and,
// under its index lock, hands the camera's entries and the recording's bytes
// (one file, or the files of a set read as one) to the KVZ frame-list builder.
#include <atomic>
#include <cerrno>
#include <vector>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "KvzFrameListBuilder.h"
#include "dshow/VfwErrors.h"
#include "log/ErrorText.h"
#include "log/FILELog.h"
#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Memory.h"

namespace {
constexpr ULONGLONG kChunk = 8'192'000;
constexpr ULONGLONG kUncChunk = 819'200;  // shares are read in smaller steps

// A null from GetErrorText becomes an empty string, and LocalFree accepts null.
std::string ErrorTextOf(DWORD error) {
    LPSTR text = GetErrorText(error);
    std::string result = text ? text : "";
    LocalFree(text);
    return result;
}

// One recording file, local or on a share.
class CKvzFileSource final : public IKvzByteSource {
public:
    CKvzFileSource(std::string path, const char* method) : m_path(std::move(path)), m_method(method) {}

    HRESULT Open(ULONGLONG* size) override {
        m_file = OpenForReading(m_path);
        if (!m_file) {
            // The errno is taken before anything is logged, since logging can do file work of its
            // own that changes it.
            DWORD error = Win32ErrorFromErrno(errno);
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << m_method << "() - CreateFile(" << m_path
                                << ") FAILED with Error: " << ErrorTextOf(error);
            return HRESULT_FROM_WIN32(error);
        }
        LONGLONG length = 0;
        FileSize(m_path, &length);
        *size = length > 0 ? static_cast<ULONGLONG>(length) : 0;
        return S_OK;
    }
    // With position 0, rfind only tests the start of the path for two backslashes. The builder
    // caps the answer at the recording's size, so a 500,000-byte file gets a 500,000-byte step.
    ULONGLONG PreferredChunk() const override { return m_path.rfind("\\\\", 0) == 0 ? kUncChunk : kChunk; }
    HRESULT ReadAt(ULONGLONG pos, BYTE* buffer, ULONG count, ULONG* got) override {
        // Each read seeks first: the builder goes on from the start of a box the last buffer cut
        // off, which lies before the point where fread stopped.
        if (!SeekTo(m_file.get(), static_cast<long long>(pos))) {
            DWORD error = Win32ErrorFromErrno(errno);
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << m_method << "() - SetFilePointer() FAILED with Error: "
                                << ErrorTextOf(error);
            return HRESULT_FROM_WIN32(error);
        }
        *got = static_cast<ULONG>(std::fread(buffer, 1, count, m_file.get()));
        if (std::ferror(m_file.get())) {
            // fread can fail without setting errno. EIO then stands in, so that the failure is not
            // reported as error zero, which HRESULT_FROM_WIN32 turns into S_OK.
            DWORD error = Win32ErrorFromErrno(errno ? errno : EIO);
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << m_method << "() - Read() FAILED with Error: "
                                << ErrorTextOf(error);
            return HRESULT_FROM_WIN32(error);
        }
        return S_OK;
    }

private:
    std::string m_path;
    const char* m_method;
    FilePtr m_file;
};

// The media files of an interview-room set, laid end to end in set order.
class CKvzSetSource final : public IKvzByteSource {
public:
    // No files when a file of the set has no record.
    CKvzSetSource(std::vector<MultiFileEntry> files, const char* method)
        : m_valid(!files.empty()), m_reader(std::move(files)), m_method(method) {}

    HRESULT Open(ULONGLONG* size) override {
        if (!m_valid) return E_UNEXPECTED;
        ULONGLONG available = 0;
        m_reader.GetLength(size, &available);
        return S_OK;
    }
    ULONGLONG PreferredChunk() const override { return kChunk; }
    HRESULT ReadAt(ULONGLONG pos, BYTE* buffer, ULONG count, ULONG* got) override {
        HRESULT hr = m_reader.SetPosition(pos);
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << m_method << "(EXITING) - SetPosition() FAILED";
            return hr;
        }
        if (FAILED(hr = m_reader.Read(count, buffer, got))) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << m_method << "(EXITING) - Read() FAILED";
        }
        return hr;
    }

private:
    // Must stay declared before m_reader: members are initialised in this order, and m_valid has
    // to look at the list before it is moved into the reader.
    bool m_valid;
    CMultiFileReader m_reader;
    const char* m_method;
};

// Fills *frames only on S_OK; any other result, success codes included, leaves it untouched.
HRESULT FrameArray(IKvzByteSource& source, const IndexDeque& entries, const std::atomic<bool>& abort,
                   const char* method, LONG lVideoIdx, LONGLONG llMediaTimeCTS, bool previous,
                   std::vector<FRAME_INFO>* frames) {
    CKvzFrameListBuilder builder(entries, source, abort, method);
    const FrameListQuery query{lVideoIdx, llMediaTimeCTS};
    return previous ? builder.PreviousFrames(query, frames) : builder.NextFrames(query, frames);
}
}  // namespace

// With a key frame at 100, frames at 133, 166 and 200, and 166 displayed, the times 100, 133 and
// 166 are collected and reading stops at 200. The list is {100, 33} and {133, 33}: the displayed
// frame only closes the last duration.
HRESULT CKVZIndexer::GetPreviousKVZFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                          SAFEARRAY** PrevFrames) {
    return KvzFrameList("GetPreviousKVZFrames", bstrMediaFile, lVideoIdx, llMediaTimeCTS, PrevFrames, true);
}

// With 166 displayed, a frame at 200, a key frame at 233 and a frame at 266, the list is {200, 33}
// and {233, 33}.
HRESULT CKVZIndexer::GetNextKVZFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                      SAFEARRAY** NextFrames) {
    return KvzFrameList("GetNextKVZFrames", bstrMediaFile, lVideoIdx, llMediaTimeCTS, NextFrames, false);
}

HRESULT CKVZIndexer::GetPreviousInterviewRoomKVZFrames(LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                                       SAFEARRAY** PrevFrames) {
    return InterviewRoomKvzFrameList("GetPreviousInterviewRoomKVZFrames", lVideoIdx, llMediaTimeCTS, PrevFrames, true);
}

HRESULT CKVZIndexer::GetNextInterviewRoomKVZFrames(LONG lVideoIdx, LONGLONG llMediaTimeCTS, SAFEARRAY** NextFrames) {
    return InterviewRoomKvzFrameList("GetNextInterviewRoomKVZFrames", lVideoIdx, llMediaTimeCTS, NextFrames, false);
}

HRESULT CKVZIndexer::KvzFrameList(const char* method, BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                  SAFEARRAY** ppFrames, bool previous) {
    // Held through the file reads too, because entries below is a reference into the store. Other
    // users of the lock wait for the whole query; setting m_abort ends it before the next read
    // with E_ABORT.
    std::lock_guard lock(m_store.lock);
    std::string media = Utf8Path(bstrMediaFile);
    if (!FileExists(media)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - Media file does not exist: " << media;
        return E_INVALIDARG;
    }
    // The camera number must be checked before it indexes m_store.entries. Camera 0 matches frame
    // boxes of stream 1, camera 1 those of stream 2.
    if (!ppFrames || (lVideoIdx != 0 && lVideoIdx != 1)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_store.contentLength <= 0) return E_UNEXPECTED;
    const IndexDeque& entries = m_store.entries[lVideoIdx];
    if (entries.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - Index entry array is null or zero size, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    CKvzFileSource source(media, method);
    std::vector<FRAME_INFO> frames;
    const HRESULT hr = FrameArray(source, entries, m_abort, method, lVideoIdx, llMediaTimeCTS, previous, &frames);
    // Compared with S_OK rather than tested with FAILED: VFW_S_CANT_CUE is a success code, but no
    // list comes with it.
    if (hr != S_OK) return hr;
    // The list can be empty here: a single collected time has no following one to give it a
    // duration, yet the builder answers S_OK.
    return MakeFrameInfoArray(frames, ppFrames, method);
}

HRESULT CKVZIndexer::InterviewRoomKvzFrameList(const char* method, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                               SAFEARRAY** ppFrames, bool previous) {
    std::lock_guard lock(m_store.lock);
    // Comes before the argument check, so without a set even a null ppFrames gives E_UNEXPECTED.
    if (m_set.filesInfo.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - m_set.filesInfo is empty, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    if (!ppFrames || (lVideoIdx != 0 && lVideoIdx != 1)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_store.contentLength <= 0) return E_UNEXPECTED;
    const IndexDeque& entries = m_store.entries[lVideoIdx];
    if (entries.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - Index entry array is null or zero size, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    // The set's media files in set order, with the sizes their records hold.
    std::vector<MultiFileEntry> files;
    // Order and sizes decide which file an entry's offset falls in: after a first file of 1,000
    // bytes, offset 1,200 is byte 200 of the second.
    for (const auto& file : m_set.files) {
        auto it = m_set.filesInfo.find(file.path);
        if (it == m_set.filesInfo.end() || !it->second) {
            // One file without a record empties the whole list, as leaving out just that file
            // would shift the offsets after it. With sizes 1,000, 500 and 800 and the second left
            // out, offset 1,500 would land on byte 500 of the third file instead of its first
            // byte.
            files.clear();
            break;
        }
        files.push_back({it->second->size, it->second->mediaPath});
    }
    CKvzSetSource source(std::move(files), method);
    std::vector<FRAME_INFO> frames;
    const HRESULT hr = FrameArray(source, entries, m_abort, method, lVideoIdx, llMediaTimeCTS, previous, &frames);
    if (hr != S_OK) return hr;
    return MakeFrameInfoArray(frames, ppFrames, method);
}
