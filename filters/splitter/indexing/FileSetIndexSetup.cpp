/*
 * Runs the set-up steps for a set of files in a fixed order: check the mode, give the indexer the
 * source's cookie, take the index filenames, load the index, read the stream records, set the
 * times, and hand the first file's information to the caller's function. The first failure ends
 * the run and its code goes back to the caller; steps already done are not undone here.
 */
#include "FileSetIndexSetup.h"

#include <string>

#include "VideoModeNames.h"
#include "log/FILELog.h"

HRESULT SetUpFileSet(IIndexSetup& setup, const char* name, bool (*modeAccepted)(VIDEO_MODE),
                     const std::function<HRESULT(IKVZSourceFilter&, IIndexerHost&)>& takeFirstFileInfo) {
    const std::string op = std::string("CKVZSplitterFilter::") + name;
    FILE_LOG(LOG_INFO) << op << "(ENTERING)";
    IIndexerHost& host = setup.Host();
    const VIDEO_MODE mode = host.GetCurrentVideoMode();
    // Tested before the indexer is touched, so a refused mode leaves the set-up as it was.
    if (!modeAccepted(mode)) {
        FILE_LOG(LOG_DEBUG) << op << "(EXITING) - Invalid Video Mode: " << VideoModeName(mode);
        return E_UNEXPECTED;
    }
    IKVZSourceFilter* source = host.GetSourceFilter();
    HRESULT hr = setup.Indexer()->SetSourceFilterInterfaceCookie(setup.SourceFilterCookie());
    if (FAILED(hr)) return hr;
    setup.TakeSetIndexFilenames();
    if (host.IsAbortSignalled()) {
        FILE_LOG(LOG_INFO) << op << "(EXITING) - Abort Event Detected, returning E_FAIL";
        return E_FAIL;
    }
    hr = setup.LoadSetIndex(mode, name);
    if (FAILED(hr)) return hr;
    // Asked again because the abort may have been signalled while the index was loading.
    if (host.IsAbortSignalled()) {
        FILE_LOG(LOG_INFO) << op << "(EXITING) - Abort Event Detected, returning E_FAIL";
        return E_FAIL;
    }
    hr = setup.LoadStreamInfo();
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << op << "() - GetStreamInfo() FAILED";
        return hr;
    }
    // Comes after LoadStreamInfo has succeeded, since the times rest on the stream records.
    setup.SetOriginAndStartTimes();
    hr = takeFirstFileInfo(*source, host);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << op << "(EXITING) - FAILURE";
        return hr;
    }
    FILE_LOG(LOG_INFO) << op << "(EXITING) - SUCCESS";
    return S_OK;
}
