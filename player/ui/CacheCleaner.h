// The download cache's clean-up when the player closes: whether it runs,
// and the cleaner object, created through its registration first and from
// its library beside the program second.
#pragma once

#include <string>

#include "ICacheUtil.h"
#include "com/Library.h"
#include "win32/Types.h"

namespace playerui {

// What the closing window knows about the run.
struct CacheCleanFacts {
    bool streaming = false;       // the recording streamed
    bool localFile = false;       // the source read a local file
    bool openedFromMenu = false;  // File > Open was used in this run
    bool graphOpen = false;       // a recording is open
    bool haveOpenString = false;  // something was opened at all
};

// Only a run that played a network recording named by its launcher cleans:
// a local recording, or any run in which the user picked a file, leaves the
// cache alone.
inline bool ShouldCleanCache(const CacheCleanFacts& f) {
    return (f.streaming || !f.localFile) && !f.openedFromMenu && f.graphOpen && f.haveOpenString;
}

class CCacheCleaner {
public:
    CCacheCleaner() = default;
    ~CCacheCleaner();
    CCacheCleaner(const CCacheCleaner&) = delete;
    CCacheCleaner& operator=(const CCacheCleaner&) = delete;

    // Creates the cleaner, points it at the download cache (without its
    // subfolders) with the player's log, and cleans; false when no cleaner
    // could be created or there is no cache folder.
    bool Run(const std::wstring& logName, bool installed, const std::wstring& programFolder,
             const std::wstring& cacheFolder);

private:
    HRESULT LoadVarnell(const std::wstring& programFolder);

    // The library goes after the object made from it.
    bpcom::CLibrary m_library;
    ICacheUtil* m_pCacheUtil = nullptr;
};

}  // namespace playerui
