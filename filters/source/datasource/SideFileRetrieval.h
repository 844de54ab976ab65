// The side files of a network or share recording: its header XML, its index
// and its trace points, fetched from beside the recording into the cache
// folder under names made from the recording's own (safe) file name. A side
// file counts as present only once it was copied whole, and is used again
// only while the server holds the very object it was copied from.
#pragma once

#include <string>

#include "VideoMode.h"
#include "datasource/NetworkDataSource.h"

struct NetworkSideFiles {
    std::wstring indexFilename;
    BOOL deleteIndexFiles = FALSE;
    std::wstring vttFilename;
    BOOL indexRetrieved = FALSE;  // a KVZ index was fetched
};

// The recording's name with its last component's extension replaced.
std::wstring SideFileName(const std::wstring& name, const wchar_t* extension);

// Fetches "<stem>.xml" into the cache folder; the local path in *pLocal.
BOOL FetchNetworkXml(CNetworkDataSource& source, const std::wstring& cacheDir, std::wstring* pLocal);

// Index and trace-point names of a network recording, fetching those that
// must come from the server: the KVZ ".idx" and the MP4 ".vtt". The other
// containers' indexes are the tails the open fetches.
BOOL RetrieveNetworkSideFiles(CNetworkDataSource& source, const std::wstring& cacheDir, VIDEO_MODE mode,
                              NetworkSideFiles* pFiles);

// A complete earlier download of the recording in the cache folder, recorded
// as a whole copy of exactly `origin`. A copy of anything else is deleted.
BOOL AreLocalFilesAvailable(const std::wstring& cacheDir, const std::wstring& fileName, const RemoteObject& origin);
