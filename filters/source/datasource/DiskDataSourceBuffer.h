// The cache file of a network recording: the download thread appends to it,
// readers read it at positions of their own while it grows, and when the
// buffer goes it decides which of the recording's files stay in the cache
// folder: nothing of an incomplete or clear_cache download, only the
// recording itself of a complete play_local one, everything otherwise.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "VideoMode.h"
#include "datasource/FetchedRanges.h"
#include "win32/Sync.h"
#include "win32/Types.h"

class CDiskDataSourceBuffer {
public:
    CDiskDataSourceBuffer(BOOL bClearCache, BOOL bPlayLocal);
    ~CDiskDataSourceBuffer();
    CDiskDataSourceBuffer(const CDiskDataSourceBuffer&) = delete;
    CDiskDataSourceBuffer& operator=(const CDiskDataSourceBuffer&) = delete;

    // Creates directory + name as a new file (an earlier file of that name
    // is unlinked, not emptied: whoever still reads it keeps its bytes);
    // `directory` ends with a separator. FALSE with OpenFailure on failure.
    BOOL Open(LONGLONG llSize, const std::wstring& name, const std::wstring& directory, VIDEO_MODE mode);
    // The system's words for a failed Open.
    std::string OpenFailure() const;
    // The copy's name still names this copy: no later download of the
    // recording has made its own under it.
    bool HoldsItsPath() const;
    // Writes the parts of the recording fetched before the download into the
    // cache file at their own offsets, so that readers find them before the
    // download reaches them (it then writes the same bytes over them). False
    // when they cannot be copied.
    BOOL Preload(const CFetchedRanges& fetched);
    // Bytes at the read position, never waiting for more; 0 on any failure.
    DWORD Read(void* pBuffer, DWORD dwBytes);
    // Appends; the count written, 0 on failure (none of the block counts as
    // written then, and WriteFailure says why).
    DWORD Write(const void* pBuffer, DWORD dwBytes);
    // The system's words for the last failed Write ("" when none failed).
    std::string WriteFailure() const;
    BOOL Skip(LONGLONG llBytes);
    BOOL SetPos(LONGLONG llPos);
    LONGLONG GetPos();
    LONGLONG GetWritten();
    HRESULT GetSize(LONGLONG* pllSize);
    void SetComplete();
    // The download ended short: the bytes written are all there will be,
    // and the size says so from now on.
    void EndAt(LONGLONG llSize);
    BOOL IsComplete();
    const std::string& FilePath() const { return m_path; }

private:
    void DeleteGroup(bool sideFilesOnly);

    // How far from `llPos` the bytes are readable: written, or preloaded.
    LONGLONG ReadableEnd(LONGLONG llPos) const;

    std::string m_path;  // UTF-8
    std::vector<CFetchedRanges::Range> m_preloaded;
    int m_fd = -1;
    int m_openErrno = 0;
    // The file made by Open, to tell it from a later one of the same name.
    dev_t m_device = 0;
    ino_t m_inode = 0;
    LONGLONG m_llWritten = 0;
    LONGLONG m_llSize = 0;
    LONGLONG m_llReadPos = 0;
    BOOL m_bComplete = FALSE;
    BOOL m_bClearCache;
    BOOL m_bPlayLocal;
    VIDEO_MODE m_videoMode = UNDEF_VIDEO_MODE;
    CCritSec m_lock;
    mutable std::mutex m_appendLock;  // one Write at a time
    int m_writeErrno = 0;             // under m_appendLock
};
