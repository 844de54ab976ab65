/*
 * Serves a recording from a single local file through a Win32-style handle. The constructor
 * settles the path, Open runs the container work that the video mode calls for, and OpenHandle
 * then opens the handle that Read, SetPos and GetPos share. Until that handle exists, reads give 0
 * bytes and seeks fail, while GetSize can already measure the file by its path. The container
 * steps pass their results and failure texts to the filter.
 */
#include "datasource/FileDataSource.h"

#include <cstdio>
#include <filesystem>

#include "KVZSourceFilter.h"
#include "datasource/ContainerSniff.h"
#include "datasource/TextHelpers.h"
#include "log/FILELog.h"
#include "win32/FileApi.h"
#include "win32/Files.h"
#include "win32/LastError.h"
#include "win32/Paths.h"
#include "win32/Strings.h"

CFileDataSource::CFileDataSource(CKVZSourceFilter* pFilter, LPCWSTR name, BOOL bClearCache, BOOL bPlayLocal)
    : CDataSource(pFilter, bClearCache, bPlayLocal), m_hFile(INVALID_HANDLE_VALUE) {
    SetName(name ? name : L"");
}

CFileDataSource::~CFileDataSource() {
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
}

// Makes a relative path absolute and folds its dots: with /data as the current folder,
// "cam/../a.avi" becomes "/data/a.avi". UNC paths are left as they are, and if the current folder
// cannot be determined the path stays relative.
BOOL CFileDataSource::SetName(const std::wstring& name) {
    ParseName(name);
    if (m_bNameValid && PathIsRelativeW(m_strPath.c_str()) && !PathIsUNCW(m_strPath.c_str())) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(Narrow(m_strPath), error);
        if (!error) m_strPath = Utf8ToWide(absolute.lexically_normal().string());
    }
    return m_bNameValid;
}

// Returns 0 both at the end of the file and on failure; callers cannot tell the two apart from the
// count alone.
DWORD CFileDataSource::Read(BYTE* pBuffer, DWORD dwCount) {
    if (m_hFile == INVALID_HANDLE_VALUE || pBuffer == nullptr) return 0;
    DWORD got = 0;
    if (!ReadFile(m_hFile, pBuffer, dwCount, &got, nullptr)) return 0;
    return got;
}

BOOL CFileDataSource::SetPos(LONGLONG llPos) {
    if (m_hFile == INVALID_HANDLE_VALUE) return FALSE;
    LARGE_INTEGER distance{};
    distance.QuadPart = llPos;
    return SetFilePointerEx(m_hFile, distance, nullptr, FILE_BEGIN);
}

LONGLONG CFileDataSource::GetPos() {
    if (m_hFile == INVALID_HANDLE_VALUE) return 0;
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    // Moving by zero from the current position reports that position without changing it.
    if (!SetFilePointerEx(m_hFile, zero, &position, FILE_CURRENT)) return 0;
    return position.QuadPart;
}

LONGLONG CFileDataSource::GetAvailableSize() {
    LONGLONG size = 0;
    if (FAILED(GetSize(&size))) return 0;
    return size;
}

// Once OpenHandle has stored a size above 0, that size is the answer. While it is still 0, the
// file is opened and measured again on each call, and the result goes to m_llActualSize, not
// m_llFileSize.
HRESULT CFileDataSource::GetSize(LONGLONG* pllSize) {
    if (pllSize == nullptr) return E_POINTER;
    if (m_llFileSize > 0) {
        *pllSize = m_llFileSize;
        return S_OK;
    }
    if (m_llFileSize < 0 || m_strPath.empty()) return E_FAIL;
    if (!PathFileExistsW(m_strPath.c_str())) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    FILE* stream = _wfopen(m_strPath.c_str(), L"rb");
    if (stream == nullptr) return E_INVALIDARG;
    const __int64 size = _fseeki64(stream, 0, SEEK_END) == 0 ? _ftelli64(stream) : -1;
    fclose(stream);
    if (size == -1) return E_INVALIDARG;
    m_llActualSize = size;
    *pllSize = size;
    return S_OK;
}

void CFileDataSource::Abort() {
    // The atomic is loaded once, so the value tested is the same one passed to CancelIo even if
    // Open stores a new handle in between.
    const HANDLE file = m_hFile;
    if (file != INVALID_HANDLE_VALUE) CancelIo(file);
}

// Ignores all its arguments and works from the path and video mode already set; without a mode it
// refuses at once.
HRESULT CFileDataSource::Open(LPCWSTR, BOOL, LONGLONG, DWORD) {
    const VIDEO_MODE mode = GetVideoMode();
    if (mode == UNDEF_VIDEO_MODE) return E_UNEXPECTED;

    // The splitter and the indexer read the file by this name.
    std::wstring localName = m_strPath;
    if (PathIsRelativeW(m_strPath.c_str()) || !PathFileExistsW(m_strPath.c_str())) {
        localName = m_pFilter->FileBaseDirectory() + m_strFileName;
    }
    m_pFilter->SetLocalFilename(localName);

    HRESULT hr = S_OK;
    // Taken from the mode on entry, because OpenMatroska and OpenMp4 replace the mode with one
    // derived from the picture size.
    const Container container = ContainerOf(mode);
    // A recording renamed to another family's ending would fail in the
    // parser its name chooses, told as damaged: its content is named instead.
    const std::wstring misnamed = MisnamedContainerReason(Narrow(localName), container);
    if (!misnamed.empty()) {
        FILE_LOG(LOG_WARNING) << "CFileDataSource::Open(EXITING) - " << Narrow(localName) << ": "
                              << WideToUtf8(misnamed);
        m_pFilter->NoteFailure(misnamed);
        return E_FAIL;
    }
    if (container == Container::RurOv) {
        if (!m_pFilter->ReadAviHeaders(Narrow(m_strPath))) {
            m_pFilter->NoteFailure(L"the AVI container is damaged: its headers could not be read");
            return E_FAIL;
        }
        m_pFilter->CompleteAviIndexSize();
    } else if (container == Container::Matroska) {
        hr = OpenMatroska(localName);
    } else if (container == Container::Mp4) {
        hr = OpenMp4();
    }
    if (FAILED(hr)) return hr;
    // Comes last, so a container that fails its parse leaves m_hFile and m_llFileSize unchanged.
    return OpenHandle();
}

HRESULT CFileDataSource::OpenHandle() {
    HANDLE file = CreateFileW(m_strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        // Saved before CloseHandle, which may set an error code of its own.
        const DWORD error = GetLastError();
        CloseHandle(file);
        return HRESULT_FROM_WIN32(error);
    }
    // The previous handle is given up only now that the new one is open and its size known; a
    // failure above keeps the old one in use.
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
    m_hFile = file;
    m_llFileSize = size.QuadPart;
    return S_OK;
}
