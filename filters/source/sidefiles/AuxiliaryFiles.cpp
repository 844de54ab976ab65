// The index side files of a recording: a local recording's lie beside it
// and nothing is fetched; a network recording's come into the cache folder.
// The names tell the splitter and the indexer where the index lies.
#include "KVZSourceFilter.h"
#include "datasource/NetworkDataSource.h"
#include "datasource/SideFileRetrieval.h"
#include "log/FILELog.h"
#include "sidefiles/XMLParams.h"
#include "util/CaseBlindFile.h"
#include "win32/Paths.h"

namespace {

const wchar_t kIndexRebuilt[] = L"the player builds its index from the recording itself instead";

std::wstring LastNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool CKVZSourceFilter::NoteUnreadableSideFile(const std::wstring& recording, const std::wstring& sideFile,
                                              const std::wstring& host, const wchar_t* lost) {
    const std::wstring why = WhyUnreadable(sideFile);
    if (why.empty()) return false;
    NoteSideFileTrouble(SideFileReadTroubleText(recording, sideFile, host, why, lost));
    return true;
}

// A share recording read in place keeps its side files where they lie: the
// KVZ ".idx" beside it, the other containers their own index, the MP4 ".vtt"
// beside it. None is the cache's to delete.
BOOL CKVZSourceFilter::UseShareSideFilesInPlace(CNetworkDataSource& network, VIDEO_MODE mode) {
    const std::wstring& path = network.Path();
    m_bDeleteIndexFiles = FALSE;
    if (ContainerOf(mode) == Container::Kvz) {
        m_strIndexFilename = WithExtension(path, kIndexFileExtensions[mode]);
        // A KVZ recording comes with its index: one the share does not give
        // is told as the copied recordings' is.
        LONGLONG size = 0;
        CNetworkDataSource::SideFileTrouble trouble;
        BOOL present = SUCCEEDED(network.SideFileSize(m_strIndexFilename, &size, nullptr, &trouble));
        if (!present && trouble.absent && !trouble.reason.empty()) {
            NoteSideFileTrouble(SideFileTroubleText(network, LastNameOf(m_strIndexFilename), trouble,
                                                    L"a recording of this kind comes with its index", kIndexRebuilt));
        } else if (!present && !trouble.reason.empty()) {
            // Nothing is fetched from a share read in place: it is the
            // question for its size that failed, not a copy.
            NoteSideFileTrouble(SideFileReadTroubleText(path, m_strIndexFilename, network.Host(),
                                                        L"asked for its size, " + trouble.reason, kIndexRebuilt));
        } else if (present) {
            present = NoteUnreadableSideFile(path, m_strIndexFilename, network.Host(), kIndexRebuilt) ? FALSE : TRUE;
        }
        network.SetIndexFileRetrieved(present);
        if (!present) {
            FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::RetrieveAuxiliaryFiles(EXITING) - bResult: FALSE";
        }
        return present;
    }
    // The MP4 parse reads the ".vtt" where it lies and tells one that does not read.
    if (ContainerOf(mode) == Container::Mp4) m_strVttFilename = SideFileName(path, L".vtt");
    m_strIndexFilename = path;
    return TRUE;
}

BOOL CKVZSourceFilter::RetrieveAuxiliaryFiles() {
    const VIDEO_MODE mode = GetVideoModeInternal();
    if (ContainerOf(mode) == Container::Undefined || !m_pDataSource) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::RetrieveAuxiliaryFiles(EXITING) - bResult: FALSE";
        return FALSE;
    }
    m_bDeleteIndexFiles = FALSE;
    auto* network = dynamic_cast<CNetworkDataSource*>(m_pDataSource.get());
    if (network != nullptr && network->ReadsInPlace()) return UseShareSideFilesInPlace(*network, mode);
    if (network != nullptr) {
        NetworkSideFiles files;
        // Trace points the header gives are missed when their file is not there.
        const int headerTracePoints = m_bXMLDataValid ? m_XMLData.nTrace : 0;
        const BOOL result = RetrieveNetworkSideFiles(*network, m_strFileBaseDirectory, mode, &files, headerTracePoints);
        for (const std::wstring& trouble : files.trouble) NoteSideFileTrouble(trouble);
        network->SetIndexFileRetrieved(files.indexRetrieved);
        if (!files.vttFilename.empty()) m_strVttFilename = files.vttFilename;
        if (!files.indexFilename.empty()) {
            m_strIndexFilename = files.indexFilename;
            m_bDeleteIndexFiles = files.deleteIndexFiles;
        }
        return result;
    }
    const bool kvz = ContainerOf(mode) == Container::Kvz;
    if (m_bInterviewRoomMode) {
        // A KVZ file has its ".idx" beside it (named in capitals where the
        // recording is, found as the recorder's file system finds it); the
        // other containers are their own index.
        for (const std::wstring& name : m_vecFilenames) {
            m_vecIndexFilenames.push_back(kvz ? FileNamedIgnoringCase(WithExtension(name, kIndexFileExtensions[mode]))
                                              : name);
            // As for a single recording: each file's index that is there but
            // does not read is indexed from the file instead, and told.
            if (kvz) NoteUnreadableSideFile(name, m_vecIndexFilenames.back(), std::wstring(), kIndexRebuilt);
        }
        return TRUE;
    }
    const std::wstring& path = m_pDataSource->Path();
    m_strIndexFilename = kvz ? FileNamedIgnoringCase(WithExtension(path, kIndexFileExtensions[mode])) : path;
    // An index that is there but does not read is no index the reviewer should think was used.
    if (kvz) NoteUnreadableSideFile(path, m_strIndexFilename, std::wstring(), kIndexRebuilt);
    return TRUE;
}
