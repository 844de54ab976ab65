/*
 * Serves a local file as a byte stream to a downstream filter that pulls its data. Load opens the
 * file and records its name and subtype, and CAsyncReader then works on m_stream. SetPointer and
 * Read share m_position, so a read starts where the last pointer move or read left off. Two
 * settings shape what a reader sees: m_available limits how much of the file has arrived, and
 * m_failFrom makes reads past an offset fail.
 */
#include "dshowtest/FileAsyncSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "com/TaskMem.h"
#include "win32/Strings.h"

CFileAsyncStream::~CFileAsyncStream() {
    if (m_fd >= 0) ::close(m_fd);
}

HRESULT CFileAsyncStream::Open(const std::string& path) {
    CAutoLock lock(&m_lock);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return E_FAIL;
    m_size = st.st_size;
    m_position = 0;
    return S_OK;
}

// A negative limit means the whole file has arrived, and a limit beyond the file is cut to its
// size. With m_size 1000, a limit of -1 or 5000 gives 1000 and a limit of 300 gives 300.
LONGLONG CFileAsyncStream::Available() const {
    const LONGLONG limit = m_available;
    return (limit < 0 || limit > m_size) ? m_size : limit;
}

HRESULT CFileAsyncStream::SetPointer(LONGLONG llPos) {
    if (m_fd < 0) return E_UNEXPECTED;
    if (llPos < 0) return E_INVALIDARG;
    m_position = llPos;
    return S_OK;
}

HRESULT CFileAsyncStream::Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL bAlign, LPDWORD pdwBytesRead) {
    (void)bAlign;
    *pdwBytesRead = 0;
    if (m_fd < 0) return E_UNEXPECTED;
    // Only what has "arrived" can be read.
    const LONGLONG available = Available();
    // Reading at or past the end is a success with zero bytes, not an error.
    if (m_position >= available) return S_OK;
    LONGLONG count = dwBytesToRead;
    if (m_position + count > available) count = available - m_position;
    const LONGLONG failFrom = m_failFrom;
    // The whole request fails if it would cross the offset. With m_failFrom 1000 and position 900,
    // 100 bytes succeed and 101 fail without moving m_position.
    if (failFrom >= 0 && m_position + count > failFrom) return E_FAIL;
    DWORD done = 0;
    while (done < count) {
        const ssize_t n = ::pread(m_fd, pbBuffer + done, static_cast<size_t>(count - done), m_position + done);
        if (n < 0) return E_FAIL;
        // The file can end before the size taken at Open; the read then succeeds with a short
        // count.
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    m_position += done;
    *pdwBytesRead = done;
    return S_OK;
}

LONGLONG CFileAsyncStream::Size(LONGLONG* pSizeAvailable) {
    if (pSizeAvailable != nullptr) *pSizeAvailable = Available();
    return m_size;
}

CFileAsyncSource::CFileAsyncSource()
    : CAsyncReader(L"File async source", nullptr, &m_stream, nullptr, GUID_NULL, L"Output") {
    m_mt.SetType(&MEDIATYPE_Stream);
    m_mt.SetSubtype(&MEDIASUBTYPE_NULL);
}

HRESULT CFileAsyncSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CAsyncReader::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFileAsyncSource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
    if (pszFileName == nullptr) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    const HRESULT hr = m_stream.Open(WideToUtf8(pszFileName));
    if (FAILED(hr)) return hr;
    // Recorded only after the open succeeded, so a failed Load keeps the earlier name.
    m_fileName = pszFileName;
    if (pmt != nullptr && pmt->subtype != GUID_NULL) m_mt.SetSubtype(&pmt->subtype);
    return S_OK;
}

HRESULT CFileAsyncSource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
    if (ppszFileName == nullptr) return E_POINTER;
    *ppszFileName = nullptr;
    if (!m_fileName.empty()) {
        // The extra character is the terminator: a name of 5 characters copies 6. The caller owns
        // the block and frees it with CoTaskMemFree.
        const std::size_t bytes = (m_fileName.size() + 1) * sizeof(WCHAR);
        *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (*ppszFileName != nullptr) std::memcpy(*ppszFileName, m_fileName.c_str(), bytes);
    }
    if (pmt != nullptr) return CopyMediaType(pmt, &m_mt);
    return S_OK;
}
