// The side files of a network or share recording: its header XML, its index
// and its trace points, fetched from beside the recording into the cache
// folder under names made from the recording's own (safe) file name. A side
// file counts as present only once it was copied whole, and is used again
// only while the server holds the very object it was copied from.
#pragma once

#include <string>
#include <vector>

#include "VideoMode.h"
#include "datasource/NetworkDataSource.h"

struct NetworkSideFiles {
    std::wstring indexFilename;
    BOOL deleteIndexFiles = FALSE;
    std::wstring vttFilename;
    BOOL indexRetrieved = FALSE;  // a KVZ index was fetched
    // A side file the recording should have that could not be had, told
    // to the reviewer (see SideFileTroubleText); "" when there is none.
    std::vector<std::wstring> trouble;
};

// The recording's name with its last component's extension replaced.
std::wstring SideFileName(const std::wstring& name, const wchar_t* extension);

// Why a side file of the recording is not used, for the reviewer: the side
// file, the recording, the server, why, and what the reviewer goes without
// (`lost`). `expected` says why a file the server does not hold should be
// there ("" when it was there and failed to come).
std::wstring SideFileTroubleText(const CNetworkDataSource& source, const std::wstring& sideFile,
                                 const CNetworkDataSource::SideFileTrouble& trouble, const std::wstring& expected,
                                 const wchar_t* lost);

// What the reviewer goes without when a recording's header is not read.
extern const wchar_t kHeaderNotShown[];

// Why a side file lying beside the recording (on this computer, or on a
// share read in place: `host` then names the server) is not used though it
// is there: the side file, the recording, why, and what is not shown.
std::wstring SideFileReadTroubleText(const std::wstring& recording, const std::wstring& sideFile,
                                     const std::wstring& host, const std::wstring& why, const wchar_t* lost);

// Why the trace points of an MP4 recording are missing or cut short: its
// ".vtt" (`vtt`) is there but the parser could not read it whole (`why`, the
// parser's words; "" when it did), and `tracePointsRead` came before the
// fault. `host` names the server it is read from ("" on this computer).
std::wstring VttReadTroubleText(const std::wstring& recording, const std::wstring& vtt, const std::wstring& host,
                                const std::string& why, size_t tracePointsRead);

// The server named by a share path (two backslashes, the server, ...); "" for any other path.
std::wstring ShareServerOf(const std::wstring& path);

// Why the file at `path` (local or on a share) is there but does not read
// (the system's words, "Permission denied"; "" when it reads or is not
// there at all).
std::wstring WhyUnreadable(const std::wstring& path);

// Fetches "<stem>.xml" into the cache folder; the local path in *pLocal.
// The header is optional: one the server does not hold is no trouble; one it
// holds that does not come is told in *pTrouble (when given).
BOOL FetchNetworkXml(CNetworkDataSource& source, const std::wstring& cacheDir, std::wstring* pLocal,
                     std::wstring* pTrouble = nullptr);

// Index and trace-point names of a network recording, fetching those that
// must come from the server: the KVZ ".idx" and the MP4 ".vtt". The other
// containers' indexes are the tails the open fetches. A KVZ recording comes
// with its index; an MP4 recording has trace points only when its header
// gives some (`headerTracePoints`), so only then is its ".vtt" missed.
BOOL RetrieveNetworkSideFiles(CNetworkDataSource& source, const std::wstring& cacheDir, VIDEO_MODE mode,
                              NetworkSideFiles* pFiles, int headerTracePoints = 0);

// A complete earlier download of the recording in the cache folder, recorded
// as a whole copy of exactly `origin`. A copy of anything else is deleted.
BOOL AreLocalFilesAvailable(const std::wstring& cacheDir, const std::wstring& fileName, const RemoteObject& origin);
