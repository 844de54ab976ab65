// Opening a recording: the name decides the container subtype and the data
// source; then the size, the side XML, the video mode, the index names and
// the open of the source, which is finally handed to the byte stream.
#include <algorithm>
#include <filesystem>

#include "KVZSourceFilter.h"
#include "datasource/FileDataSource.h"
#include "datasource/MultiFileDataSource.h"
#include "datasource/TextHelpers.h"
#include "dshow/Guids.h"
#include "log/FILELog.h"
#include "log/Redact.h"
#include "util/RecordingNameParts.h"
#include "win32/Paths.h"
#include "win32/Strings.h"

namespace {

// Fewer bytes than this hold no recording of any container.
constexpr LONGLONG kShortestRecordingBytes = 20000;

const GUID& SubtypeOf(const std::wstring& namePart) {
    if (IgnoreCaseEndsWith(namePart, L".mkv")) return MEDIASUBTYPE_Matroska;
    if (IgnoreCaseEndsWith(namePart, L".avi")) return MEDIASUBTYPE_Avi;
    if (IgnoreCaseEndsWith(namePart, L".kvz")) return MEDIASUBTYPE_KVZ;
    if (IgnoreCaseEndsWith(namePart, L".mp4")) return MEDIASUBTYPE_MP4;
    return MEDIASUBTYPE_NULL;
}

bool IsNetworkName(const std::wstring& namePart) {
    return IgnoreCaseStartsWith(namePart, L"http://") || IgnoreCaseStartsWith(namePart, L"https://") ||
           IgnoreCaseStartsWith(namePart, L"ftp://") || IgnoreCaseStartsWith(namePart, L"\\\\");
}

// The scheme of a name that begins as an address does ("smb://...",
// "file://..."); "" for any other name.
std::wstring AddressScheme(const std::wstring& name) {
    const size_t end = name.find(L"://");
    if (end == std::wstring::npos || end == 0) return std::wstring();
    for (size_t i = 0; i < end; ++i) {
        const wchar_t c = name[i];
        const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        const bool other = (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
        if (!letter && !(i > 0 && other)) return std::wstring();
    }
    return name.substr(0, end);
}

// A relative local name is made absolute once, so that the byte stream, the
// splitter and the indexer all read the same file.
std::wstring AbsoluteLocalName(const std::wstring& name) {
    if (!PathIsRelativeW(name.c_str())) return name;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(Narrow(name), error);
    return error ? name : Utf8ToWide(absolute.lexically_normal().string());
}

}  // namespace

void CKVZSourceFilter::SetDataSource(std::shared_ptr<CDataSource> source) {
    {
        std::lock_guard lock(m_csDataSource);
        m_pDataSource.swap(source);
    }
    // The one let go ends here, outside the lock (a network source joins
    // its download thread), unless an Abort still holds it.
    source.reset();
}

std::shared_ptr<CDataSource> CKVZSourceFilter::CurrentDataSource() const {
    std::lock_guard lock(m_csDataSource);
    return m_pDataSource;
}

void CKVZSourceFilter::DestroyDataSource() {
    // The stream lets go first, so no read can reach a source being destroyed.
    m_FileStream.SetDataSource(nullptr);
    SetDataSource(nullptr);
}

void CKVZSourceFilter::ResetForLoad() {
    DestroyDataSource();
    m_failure.Clear();
    {
        std::lock_guard lock(m_csSideFileTrouble);
        m_sideFileTrouble.clear();
    }
    m_vecFilenames.clear();
    m_vecIndexFilenames.clear();
    m_vecInterviewRoomXMLData.clear();
    m_vecInterviewRoomMkvFileInfo.clear();
    m_vecInterviewRoomMp4FileInfo.clear();
    m_nFilenameCount = 0;
    m_XMLData = CXMLData3{};
    m_bSMB = m_bLocal = m_bXMLDataValid = m_bDeleteIndexFiles = m_bAviIndexFromTail = FALSE;
    m_strIndexFilename.clear();
    m_strLocalFilename.clear();
    m_strMkvStartupFilename.clear();
    m_strMP4StartupFilename.clear();
    m_strVttFilename.clear();
    m_llFileSize = -1;
    m_MkvFileInfo = MkvFileInfo();
    m_MkvFileInfo.m_mapTracks.clear();
    m_Mp4FileInfo = Mp4FileInfo();
    m_Mp4FileInfo.m_mapTracks.clear();
    m_Mp4IndexPoints = Mp4IndexData();
    m_vecMp4Frames.clear();
}

HRESULT CKVZSourceFilter::SetFile(LPCWSTR pszFileName) {
    if (!m_bInitialized) return E_UNEXPECTED;
    if (m_bInterviewRoomMode && ContainerOf(GetVideoModeInternal()) == Container::RurOv) return E_UNEXPECTED;

    HRESULT recorded = E_FAIL;
    try {
        const HRESULT hr = OpenRecording(pszFileName, &recorded);
        if (SUCCEEDED(hr)) m_FileStream.SetDataSource(m_pDataSource.get());
        return hr;
    } catch (...) {
        // The library's one catch-all, at its COM entry (Load comes only
        // here): the steps answer in HRESULTs, and what can still throw is
        // an allocation that fails or a download thread that cannot start.
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile() - Unknown exception caught";
        // A step that succeeded before the exception is no open recording.
        return FAILED(recorded) ? recorded : E_FAIL;
    }
}

HRESULT CKVZSourceFilter::OpenRecording(const std::wstring& name, HRESULT* pRecorded) {
    ResetForLoad();
    m_strFileName = name;
    // The address without the parameter part; neither reaches the log.
    const std::wstring namePart = SplitRecordingName(name).address;
    // A download link's own query is no part of the file's name or extension.
    const std::wstring path = RecordingPath(name);
    const GUID& subtype = SubtypeOf(path);
    if (namePart.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile(EXITING) - bstrFileName is NULL, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    Tokenize(namePart, L";", m_vecFilenames);
    // A set naming an address anywhere is no set of local files: read as a
    // path, the address would be told as a file that does not exist, with
    // whatever credentials it carries.
    const bool network = std::any_of(m_vecFilenames.begin(), m_vecFilenames.end(), IsNetworkName);
    if (!network) {
        // An address of another kind is no local path: read as one, it would
        // be told as a file that does not exist, with whatever credentials
        // it carries.
        for (const std::wstring& file : m_vecFilenames) {
            const std::wstring scheme = AddressScheme(file);
            if (scheme.empty()) continue;
            FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile(EXITING) - an address of a kind not read (" << Narrow(scheme)
                                << "://), returning E_INVALIDARG";
            NoteFailure(L"addresses beginning \"" + scheme + L"://\" are not opened; name a file on this computer by "
                        L"its path, one on a share as \\\\server\\share\\file, one on a server by an http, https "
                        L"or ftp address");
            return E_INVALIDARG;
        }
        for (std::wstring& file : m_vecFilenames) file = AbsoluteLocalName(file);
    }
    m_nFilenameCount = static_cast<int>(m_vecFilenames.size());
    if (m_nFilenameCount == 0) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile(EXITING) - m_nFilenameCount is zero, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    if (m_bInterviewRoomMode && m_nFilenameCount <= 1) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile(EXITING) - m_nFilenameCount is incorrect for interview "
                               "room mode, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    if (GetVideoModeInternal() == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile(EXITING) - m_videoMode is UNDEF_VIDEO_MODE, returning "
                               "E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    m_mt.SetSubtype(&subtype);
    // Without an address's query: the splitter takes the cached copy's name
    // from it, and a download link's signature is kept nowhere.
    m_pszFileName = path;

    if (network) return OpenNetworkRecording(name, namePart, subtype, pRecorded);
    if (m_nFilenameCount > 1 && !m_bInterviewRoomMode) return E_UNEXPECTED;
    if (m_nFilenameCount == 1) {
        SetDataSource(std::make_shared<CFileDataSource>(this, name.c_str(), m_bClearCache, m_bPlayLocal));
    } else {
        SetDataSource(std::make_shared<CMultiFileDataSource>(this, m_vecFilenames, m_bClearCache, m_bPlayLocal));
    }
    m_bStreaming = FALSE;
    m_bLocal = TRUE;

    HRESULT hr = InitFileBaseDirectoryPath();
    *pRecorded = hr;
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile() - InitFileBaseDirectoryPath() FAILED";
        return E_UNEXPECTED;
    }
    if (!m_pDataSource->IsNameValid()) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile(EXITING) - invalid file name, returning E_INVALIDARG";
        NoteFailure(L"the name is not a valid file name");
        return E_INVALIDARG;
    }

    // A missing file is named before anything else is tried on the set.
    for (const std::wstring& file : m_vecFilenames) {
        if (!PathFileExistsW(file.c_str())) {
            FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile(EXITING) - File(s) does not exist: " << Narrow(file);
            NoteFailure(L"the file " + file + L" does not exist");
            *pRecorded = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            return *pRecorded;
        }
    }
    hr = m_pDataSource->GetSize(&m_llFileSize);
    *pRecorded = hr;
    if (FAILED(hr)) {
        // A file of the set that exists but cannot be read (its permissions, a
        // share that refuses it) is named, not left to a generic fault.
        if (m_bInterviewRoomMode) {
            const auto& set = static_cast<const CMultiFileDataSource&>(*m_pDataSource);
            if (FAILED(set.UnopenedPartCode())) {
                NoteFailure(set.UnopenedPartReason());
                *pRecorded = hr = set.UnopenedPartCode();
            }
        }
        return hr;
    }
    LONGLONG llStart = 0;
    DWORD dwLength = 0;
    hr = TakeRecordingFacts(subtype, &llStart, &dwLength, pRecorded);
    if (FAILED(hr)) return hr;

    RetrieveAuxiliaryFiles();

    if (m_bInterviewRoomMode) {
        hr = static_cast<CMultiFileDataSource*>(m_pDataSource.get())->OpenFiles();
    } else {
        hr = m_pDataSource->Open(m_pDataSource->Path().c_str(), m_bXMLDataValid, llStart, dwLength);
    }
    *pRecorded = hr;
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile() - m_pDataSource->Open(" << RedactOpenString(namePart) << ") FAILED";
        *pRecorded = E_UNEXPECTED;
        return E_UNEXPECTED;
    }
    return S_OK;
}

HRESULT CKVZSourceFilter::TakeRecordingFacts(const GUID& subtype, LONGLONG* pllStart, DWORD* pdwLength,
                                             HRESULT* pRecorded) {
    if (m_llFileSize <= kShortestRecordingBytes) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile(EXITING) - File size: " << m_llFileSize
                            << ", returning ERROR_FILE_CORRUPT";
        NoteFailure(L"the file holds only " + std::to_wstring(m_llFileSize) + L" bytes, too few for a recording");
        *pRecorded = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
        return *pRecorded;
    }
    m_bXMLDataValid = ReadXMLData(GetVideoModeInternal());
    if (!m_bXMLDataValid) {
        FILE_LOG(LOG_WARNING) << "CKVZSourceFilter::SetFile() - ReadXMLData() FAILED";
    }
    return SettleVideoMode(subtype, pllStart, pdwLength);
}

HRESULT CKVZSourceFilter::SettleVideoMode(const GUID& subtype, LONGLONG* pllStart, DWORD* pdwLength) {
    // The first record of a set decides for the set.
    const bool set = m_bInterviewRoomMode != FALSE;
    const CXMLData3* record = &m_XMLData;
    if (set) record = m_vecInterviewRoomXMLData.empty() ? nullptr : &m_vecInterviewRoomXMLData.front();
    const std::int32_t width = record ? record->nWidth[1] : 0;
    const std::int32_t height = record ? record->nHeight[1] : 0;
    const auto is = [&](std::int32_t w, std::int32_t h) { return width == w && height == h; };
    const auto invalidSize = [&] {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile(EXITING) - Invalid RurOv Width: " << width
                            << " and Height: " << height << ", returning E_UNEXPECTED";
        NoteFailure(L"its side file gives the picture size " + std::to_wstring(width) + L"x" + std::to_wstring(height) +
                    (subtype == MEDIASUBTYPE_Avi ? L", and AVI recordings are played only at 640x480, 848x480, 1280x720 or 1920x1080"
                                                 : L", and MP4 recordings are played only at 720x480, 1280x720 or 1920x1080"));
        return E_UNEXPECTED;
    };

    if (subtype == MEDIASUBTYPE_Avi) {
        if (m_bXMLDataValid) {
            *pllStart = m_XMLData.nAviIdx;
            *pdwLength = m_XMLData.nAviIdxSize;
            const VIDEO_MODE mode = is(640, 480)     ? RUROV2_VIDEO_MODE
                                    : is(848, 480)   ? RUROV3_SD_VIDEO_MODE
                                    : is(1280, 720)  ? RUROV3_HD_VIDEO_MODE
                                    : is(1920, 1080) ? RUROV4_FHD_VIDEO_MODE
                                                     : UNDEF_VIDEO_MODE;
            if (mode == UNDEF_VIDEO_MODE) return invalidSize();
            SetVideoModeInternal(mode);
        } else {
            const LONGLONG length = m_llFileSize < kAviTailSize ? m_llFileSize : kAviTailSize;
            *pdwLength = static_cast<DWORD>(length);
            *pllStart = m_llFileSize - length;
            m_bAviIndexFromTail = TRUE;
        }
    } else if (subtype == MEDIASUBTYPE_KVZ) {
        if (is(720, 480)) SetVideoModeInternal(KVZ_VIDEO_MODE);
        if (is(1280, 720)) SetVideoModeInternal(KVZ_HD_VIDEO_MODE);
    } else if (subtype == MEDIASUBTYPE_Matroska) {
        if ((set && !record) || is(720, 480)) SetVideoModeInternal(ZRT3_SD_VIDEO_MODE);
        if (is(1280, 720)) SetVideoModeInternal(ZRT3_HD_VIDEO_MODE);
    } else if (subtype == MEDIASUBTYPE_MP4 && m_bXMLDataValid) {
        const VIDEO_MODE mode = is(720, 480)     ? MP4_SD_VIDEO_MODE
                                : is(1280, 720)  ? MP4_HD_VIDEO_MODE
                                : is(1920, 1080) ? MP4_FHD_VIDEO_MODE
                                                 : UNDEF_VIDEO_MODE;
        if (mode == UNDEF_VIDEO_MODE) return invalidSize();
        SetVideoModeInternal(mode);
    }
    return S_OK;
}
