// The index side files of a local recording: nothing is fetched; the names
// tell the splitter and the indexer where the index lies.
#include "KVZSourceFilter.h"
#include "log/FILELog.h"
#include "sidefiles/XMLParams.h"

BOOL CKVZSourceFilter::RetrieveAuxiliaryFiles() {
    const VIDEO_MODE mode = GetVideoModeInternal();
    if (mode < KVZ_VIDEO_MODE || mode >= UNDEF_VIDEO_MODE || !m_pDataSource) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::RetrieveAuxiliaryFiles(EXITING) - bResult: FALSE";
        return FALSE;
    }
    m_bDeleteIndexFiles = FALSE;
    const bool kvz = mode == KVZ_VIDEO_MODE || mode == KVZ_HD_VIDEO_MODE;
    if (m_bInterviewRoomMode) {
        // A KVZ file has its ".idx" beside it; the other containers are their own index.
        for (const std::wstring& name : m_vecFilenames) {
            m_vecIndexFilenames.push_back(kvz ? WithExtension(name, kIndexFileExtensions[mode]) : name);
        }
        return TRUE;
    }
    const std::wstring& path = m_pDataSource->Path();
    m_strIndexFilename = kvz ? WithExtension(path, kIndexFileExtensions[mode]) : path;
    return TRUE;
}
