#include "datasource/SideFileRetrieval.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "log/FILELog.h"
#include "win32/Files.h"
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

using SideFileTrouble = CNetworkDataSource::SideFileTrouble;

std::wstring LastComponent(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Fetches one side file unless the cache holds a whole copy of this very
// object (same server, path, size and version) and is not to be cleared.
// FALSE with *pTrouble saying why.
BOOL FetchIfChanged(CNetworkDataSource& source, const std::wstring& cacheDir, const std::wstring& remote,
                    const std::wstring& local, LONGLONG llMaxBytes, SideFileTrouble* pTrouble) {
    const std::wstring record = IdentityRecordPath(cacheDir, source.FileName());
    LONGLONG remoteSize = 0;
    std::string version;
    if (FAILED(source.SideFileSize(remote, &remoteSize, &version, pTrouble))) {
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
    if (remoteSize > llMaxBytes) {
        // Refused before a byte is stored: no side file is this large.
        pTrouble->absent = false;
        pTrouble->reason = L"the server gives it " + std::to_wstring(remoteSize) + L" bytes, more than the " +
                           std::to_wstring(llMaxBytes) + L" a side file may have";
        return FALSE;
    }
    if (FAILED(source.FetchSideFile(remote, local, llMaxBytes, pTrouble))) return FALSE;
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

std::wstring SideFileTroubleText(const CNetworkDataSource& source, const std::wstring& sideFile,
                                 const SideFileTrouble& trouble, const std::wstring& expected, const wchar_t* lost) {
    const std::wstring where = source.Host().empty() ? std::wstring() : L" on " + source.Host();
    const std::wstring of = L"The side file " + sideFile + L" of the recording " + source.FileName();
    if (trouble.absent)
        return of + L" is missing" + where + L" (" + trouble.reason + L"), though " + expected + L": " + lost;
    return of + L" could not be fetched" + (where.empty() ? std::wstring() : L" from " + source.Host()) + L": " +
           trouble.reason + L"; " + lost;
}

const wchar_t kHeaderNotShown[] =
    L"the recording's header (officer, unit, start and stop times and the other details it gives) is not shown";

std::wstring SideFileReadTroubleText(const std::wstring& recording, const std::wstring& sideFile,
                                     const std::wstring& host, const std::wstring& why, const wchar_t* lost) {
    return L"The side file " + LastComponent(sideFile) + L" of the recording " + LastComponent(recording) +
           (host.empty() ? std::wstring() : L" on " + host) + L" could not be read: " + why + L"; " + lost;
}

std::wstring ShareServerOf(const std::wstring& path) {
    if (path.rfind(L"\\\\", 0) != 0) return std::wstring();
    return path.substr(2, path.find_first_of(L"\\/", 2) - 2);
}

std::wstring VttReadTroubleText(const std::wstring& recording, const std::wstring& vtt, const std::wstring& host,
                                const std::string& why, size_t tracePointsRead) {
    if (why.empty()) return std::wstring();
    const std::wstring lost = tracePointsRead == 0   ? std::wstring(L"its trace points are not shown")
                              : tracePointsRead == 1 ? std::wstring(L"only the one trace point before the fault is shown")
                                                     : L"only the " + std::to_wstring(tracePointsRead) +
                                                           L" trace points before the fault are shown";
    return SideFileReadTroubleText(recording, vtt, host, Utf8ToWide(why), lost.c_str());
}

std::wstring WhyUnreadable(const std::wstring& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path.c_str(), L"rb"), &std::fclose);
    if (!file) {
        const int error = errno;
        return error == ENOENT || error == ENOTDIR ? std::wstring() : Utf8ToWide(std::strerror(error));
    }
    // A first byte proves it reads (a folder of the name opens but does not).
    errno = 0;
    if (std::fgetc(file.get()) == EOF && std::ferror(file.get()) != 0) {
        const int error = errno != 0 ? errno : EIO;
        return Utf8ToWide(std::strerror(error));
    }
    return std::wstring();
}

BOOL FetchNetworkXml(CNetworkDataSource& source, const std::wstring& cacheDir, std::wstring* pLocal,
                     std::wstring* pTrouble) {
    if (!source.IsNameValid() || cacheDir.empty()) return FALSE;
    const std::wstring local = cacheDir + SideFileName(source.FileName(), L".xml");
    *pLocal = local;
    SideFileTrouble trouble;
    const std::wstring remote = SideFileName(source.Path(), L".xml");
    if (FetchIfChanged(source, cacheDir, remote, local, kMaxXmlBytes, &trouble)) return TRUE;
    // A recording may come without its header; one it has that the server
    // could not give would leave the reviewer without it unawares.
    if (pTrouble != nullptr && !trouble.absent && !trouble.reason.empty())
        *pTrouble = SideFileTroubleText(source, LastComponent(remote), trouble, std::wstring(),
                                        kHeaderNotShown);
    return FALSE;
}

BOOL RetrieveNetworkSideFiles(CNetworkDataSource& source, const std::wstring& cacheDir, VIDEO_MODE mode,
                              NetworkSideFiles* pFiles, int headerTracePoints) {
    // A mode outside the enumeration (negative ones included) names no side file.
    const Container container = ContainerOf(mode);
    if (!source.IsNameValid() || cacheDir.empty() || container == Container::Undefined) return FALSE;
    const std::wstring& fileName = source.FileName();
    if (container == Container::Kvz) {
        const std::wstring local = cacheDir + SideFileName(fileName, L".idx");
        pFiles->indexFilename = local;
        pFiles->deleteIndexFiles = source.ClearCache();
        // With play_local an earlier copy is used only when it still matches the server's.
        const std::wstring remote = SideFileName(source.Path(), L".idx");
        SideFileTrouble trouble;
        pFiles->indexRetrieved = FetchIfChanged(source, cacheDir, remote, local, kMaxIndexBytes, &trouble);
        if (!pFiles->indexRetrieved) {
            FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::RetrieveAuxiliaryFiles(EXITING) - bResult: FALSE";
            if (!trouble.reason.empty())
                pFiles->trouble.push_back(SideFileTroubleText(
                    source, LastComponent(remote), trouble, L"a recording of this kind comes with its index",
                    L"the player builds its index from the recording itself instead"));
        }
        return pFiles->indexRetrieved;
    }
    if (container == Container::Mp4) {
        // The index is the tail the open fetches, whatever becomes of the trace points.
        pFiles->indexFilename = cacheDir + SideFileName(fileName, L".idx3");
        pFiles->deleteIndexFiles = source.ClearCache();
        const std::wstring local = cacheDir + SideFileName(fileName, L".vtt");
        pFiles->vttFilename = local;
        const std::wstring remote = SideFileName(source.Path(), L".vtt");
        SideFileTrouble trouble;
        if (FetchIfChanged(source, cacheDir, remote, local, kMaxVttBytes, &trouble)) return TRUE;
        // Most recordings have no trace points and no ".vtt"; one whose
        // header gives some is missing them.
        const bool missed = !trouble.absent || headerTracePoints > 0;
        if (missed && !trouble.reason.empty())
            pFiles->trouble.push_back(SideFileTroubleText(
                source, LastComponent(remote), trouble,
                L"the recording's header gives " + std::to_wstring(headerTracePoints) + L" trace points",
                L"its trace points are not shown"));
        return FALSE;
    }
    if (container == Container::Matroska) {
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
