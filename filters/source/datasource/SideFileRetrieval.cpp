#include "datasource/SideFileRetrieval.h"

#include <filesystem>

#include "log/FILELog.h"
#include "win32/Strings.h"

namespace {

// Side files are small; anything larger is not what the server should hold.
constexpr LONGLONG kMaxXmlBytes = 16LL * 1024 * 1024;
constexpr LONGLONG kMaxIndexBytes = 512LL * 1024 * 1024;
constexpr LONGLONG kMaxVttBytes = 64LL * 1024 * 1024;

LONGLONG LocalSize(const std::wstring& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(WideToUtf8(path), error);
    return error ? -1 : static_cast<LONGLONG>(size);
}

void RemoveLocal(const std::wstring& path) {
    std::error_code error;
    std::filesystem::remove(WideToUtf8(path), error);
}

// Fetches one side file unless the cache holds a whole copy of this very
// object (same server, path, size and version) and is not to be cleared.
BOOL FetchIfChanged(CNetworkDataSource& source, const std::wstring& cacheDir, const std::wstring& remote,
                    const std::wstring& local, LONGLONG llMaxBytes) {
    const std::wstring record = IdentityRecordPath(cacheDir, source.FileName());
    LONGLONG remoteSize = 0;
    std::string version;
    if (FAILED(source.SideFileSize(remote, &remoteSize, &version))) {
        // The server holds no such side file for this recording: a copy under
        // its name in the cache is another recording's of the same file name
        // (another folder or server) or an older one's, and would be read as
        // this recording's.
        ForgetCachedCopies(record, {local});
        RemoveLocal(local);
        return FALSE;
    }
    const RemoteObject origin = source.OriginOf(remote, remoteSize, version);
    if (!source.ClearCache() && IsCachedCopyOf(record, local, origin, 0, remoteSize)) return TRUE;
    ForgetCachedCopies(record, {local});
    RemoveLocal(local);
    if (FAILED(source.FetchSideFile(remote, local, llMaxBytes))) return FALSE;
    // The copy is recorded as what the size query saw; one that changed in
    // between shows another size and is fetched again next time.
    if (!source.ClearCache()) RememberCachedCopy(record, local, origin, 0, remoteSize);
    return TRUE;
}

}  // namespace

std::wstring SideFileName(const std::wstring& name, const wchar_t* extension) {
    const size_t slash = name.find_last_of(L"/\\");
    const size_t dot = name.find_last_of(L'.');
    const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    return (hasExtension ? name.substr(0, dot) : name) + extension;
}

BOOL FetchNetworkXml(CNetworkDataSource& source, const std::wstring& cacheDir, std::wstring* pLocal) {
    if (!source.IsNameValid() || cacheDir.empty()) return FALSE;
    const std::wstring local = cacheDir + SideFileName(source.FileName(), L".xml");
    *pLocal = local;
    return FetchIfChanged(source, cacheDir, SideFileName(source.Path(), L".xml"), local, kMaxXmlBytes);
}

BOOL RetrieveNetworkSideFiles(CNetworkDataSource& source, const std::wstring& cacheDir, VIDEO_MODE mode,
                              NetworkSideFiles* pFiles) {
    // A mode outside the enumeration (negative ones included) names no side file.
    const Container container = ContainerOf(mode);
    if (!source.IsNameValid() || cacheDir.empty() || container == Container::Undefined) return FALSE;
    const std::wstring& fileName = source.FileName();
    if (container == Container::Kvz) {
        const std::wstring local = cacheDir + SideFileName(fileName, L".idx");
        pFiles->indexFilename = local;
        pFiles->deleteIndexFiles = source.ClearCache();
        // With play_local an earlier copy is used only when it still matches the server's.
        pFiles->indexRetrieved =
            FetchIfChanged(source, cacheDir, SideFileName(source.Path(), L".idx"), local, kMaxIndexBytes);
        if (!pFiles->indexRetrieved) {
            FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::RetrieveAuxiliaryFiles(EXITING) - bResult: FALSE";
        }
        return pFiles->indexRetrieved;
    }
    if (container == Container::Mp4) {
        const std::wstring local = cacheDir + SideFileName(fileName, L".vtt");
        pFiles->vttFilename = local;
        if (!FetchIfChanged(source, cacheDir, SideFileName(source.Path(), L".vtt"), local, kMaxVttBytes)) return FALSE;
        pFiles->indexFilename = cacheDir + SideFileName(fileName, L".idx3");
    } else if (container == Container::Matroska) {
        pFiles->indexFilename = cacheDir + SideFileName(fileName, L".idx2");
    } else {
        pFiles->indexFilename = cacheDir + SideFileName(fileName, L".idx1");
    }
    pFiles->deleteIndexFiles = source.ClearCache();
    return TRUE;
}

BOOL AreLocalFilesAvailable(const std::wstring& cacheDir, const std::wstring& fileName, const RemoteObject& origin) {
    if (cacheDir.empty() || fileName.empty() || origin.size <= 0) return FALSE;
    const std::wstring path = cacheDir + fileName;
    if (LocalSize(path) < 0) return FALSE;
    const std::wstring record = IdentityRecordPath(cacheDir, fileName);
    if (IsCachedCopyOf(record, path, origin, 0, origin.size)) return TRUE;
    ForgetCachedCopies(record, {path});
    RemoveLocal(path);
    return FALSE;
}
