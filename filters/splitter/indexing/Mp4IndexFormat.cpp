// The MP4 recordings' index: loaded by the indexer from the start-up file the
// source fetched, with the source's own table of index points (reached
// through the cookie); generation when it cannot be loaded. Frame lists come
// from the indexer by media time.
#include <limits>

#include "FileSetIndexSetup.h"
#include "IndexFormat.h"
#include "SetupSupport.h"
#include "log/FILELog.h"

using namespace splitterindexing;

namespace {

// Stateless like its Matroska counterpart, but a single recording is loaded from the start-up
// file, and the index name matters only for the side file's deletion.
class CMp4IndexFormat final : public CIndexFormat {
public:
    HRESULT SetUp(IIndexSetup& setup, bool set, IFileSourceFilter* pIFileSourceFilter,
                  IAsyncReader*) const override {
        return set ? SetUpFileSet(setup, SetUpName(true), &IsSetMode, &TakeFirstFileInfo)
                   : SetUpRecording(setup, pIFileSourceFilter);
    }
    const char* SetUpName(bool set) const override {
        return set ? "InitializeIndexerForInterviewRoomModeMP4" : "InitializeIndexerForMP4";
    }
    bool TakesFirstMediaOffset() const override { return true; }
    HRESULT AskFrames(IKVZIndexer& indexer, const FrameListRequest& r, SAFEARRAY** frames,
                      const char** call) const override {
        // Sets are asked with r.t and single recordings with r.rtClockTime. The two fields are not
        // interchangeable, so a new caller must fill the one that its kind of request reads.
        if (r.interviewRoom) {
            *call = r.previous ? "GetPreviousInterviewRoomMP4Frames()" : "GetNextiousInterviewRoomMP4Frames()";
            return r.previous ? indexer.GetPreviousInterviewRoomMP4Frames(r.t, frames)
                              : indexer.GetNextInterviewRoomMP4Frames(r.t, frames);
        }
        *call = r.previous ? "GetPreviousMP4Frames()" : "GetNextiousMP4Frames()";
        return r.previous ? indexer.GetPreviousMP4Frames(r.rtClockTime, frames)
                          : indexer.GetNextMP4Frames(r.rtClockTime, frames);
    }
    const char* ListName() const override { return "MP4"; }

private:
    // Sets of MP4 files are offered for the two smaller sizes only.
    static bool IsSetMode(VIDEO_MODE mode) { return mode == MP4_SD_VIDEO_MODE || mode == MP4_HD_VIDEO_MODE; }
    static HRESULT TakeFirstFileInfo(IKVZSourceFilter& source, IIndexerHost& host) {
        Mp4FileInfo* first = nullptr;
        const HRESULT hr = source.GetInterviewRoomMp4FileInfo(0, &first);
        // The host's record is replaced only when the source both succeeds and returns a record;
        // hr goes back unchanged either way.
        if (SUCCEEDED(hr) && first != nullptr) host.SetMp4FileRecord(*first);
        return hr;
    }
    HRESULT SetUpRecording(IIndexSetup& setup, IFileSourceFilter* pIFileSourceFilter) const;
};

// Takes the two names from the source, gives the indexer the cookie and the duration, picks the
// video track and loads. Unlike the Matroska set-up, it accepts an empty index name or one whose
// file does not exist, since only the start-up file is loaded.
HRESULT CMp4IndexFormat::SetUpRecording(IIndexSetup& setup, IFileSourceFilter* pIFileSourceFilter) const {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForMP4(ENTERING)";
    IIndexerHost& host = setup.Host();
    const VIDEO_MODE mode = host.GetCurrentVideoMode();
    if (ContainerOf(mode) != Container::Mp4) return E_UNEXPECTED;
    IKVZSourceFilter* source = host.GetSourceFilter();
    IKVZIndexer* indexer = setup.Indexer();

    BSTR indexName = nullptr;
    BOOL bDelete = FALSE;
    HRESULT hr = source->GetIndexFilename(&indexName, &bDelete);
    // The name is stored and its string freed before the failure check, so no path leaks it.
    setup.SetIndexFilename(TakeBstr(indexName));
    const std::wstring indexFilename = setup.IndexFilename();
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMP4(EXITING) m_pIKVZSourceFilter->GetIndexFilename() FAILED";
        return hr;
    }
    BSTR startupName = nullptr;
    hr = source->GetMP4StartupFilename(&startupName);
    const std::wstring startup = TakeBstr(startupName);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMP4(EXITING) GetMP4StartupFilename() FAILED";
        return hr;
    }
    if (startup.empty()) return E_INVALIDARG;
    if (!FileExists(startup)) return E_UNEXPECTED;

    if (AbortSeen(host, "InitializeIndexerForMP4")) return E_FAIL;
    // The cookie must be in place before LoadIndex, because the indexer reaches the source's index
    // points through it; a refusal therefore ends the set-up.
    hr = indexer->SetSourceFilterInterfaceCookie(setup.SourceFilterCookie());
    if (FAILED(hr)) return hr;
    const Mp4FileInfo info = host.Mp4FileRecord();
    {
        CBstr file(startup);
        // The division is in floating point and nothing is truncated afterwards: a duration of
        // 25,000,000 gives 2.5 + 0.5 = 3.0, and 24,000,000 gives 2.9.
        indexer->SetMP4Parameters(file, static_cast<double>(info.m_llDuration) / 10000000.0 + 0.5);
    }
    std::shared_ptr<Mp4Track> video;
    // Null entries are skipped. The loop does not stop at a match, so with several tracks of kind
    // 0 the last one in the map's order is used.
    for (const auto& [key, track] : info.m_mapTracks)
        if (track && track->m_ullTrackKind == 0) video = track;
    if (!video) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMP4(EXITING) - MP4 video track is NULL, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    // An unknown media-data offset (no sample found by the start-up scan) is 0.
    const LONGLONG mediaOffset =
        info.m_uiFirstSampleOffset == std::numeric_limits<std::uint64_t>::max() ? 0 : static_cast<LONGLONG>(info.m_uiFirstSampleOffset);
    HRESULT r;
    {
        CBstr file(startup);
        // Loads the start-up file, not indexFilename, with the media-data offset worked out above.
        r = indexer->LoadIndex(file, setup.IsStreaming() ? VARIANT_TRUE : VARIANT_FALSE, host.FileLength(),
                               mediaOffset, static_cast<IDX_VIDEO_MODE>(mode));
    }
    // S_FALSE is not a loaded index, so the exact comparison sends it to generation below.
    const bool loaded = r == S_OK;
    // These two steps run whether or not the load succeeded, and before any generation.
    setup.LoadStreamInfo();
    setup.SetOriginAndStartTimes();
    // The empty test is needed because this set-up goes on without an index name, and an empty
    // name has no .mp4 extension, so it would otherwise pass as a side file to delete.
    if (bDelete && !indexFilename.empty() && !HasExtension(indexFilename, L".mp4"))
        setup.DeleteIndexSideFile(indexFilename);
    if (!loaded) {
        HRESULT generation = setup.GenerateFromCurrentFile("InitializeIndexerForMP4", L".mp4", pIFileSourceFilter);
        // A pending generation keeps the load's result, so a failed load still returns its own
        // code; any other generation result takes its place.
        if (generation != E_PENDING) r = generation;
    }
    return LogSetupResult("InitializeIndexerForMP4", "MP4", r);
}

}  // namespace

const CIndexFormat& Mp4IndexFormat() {
    // One instance for the whole run, made on first use; the caller gets a reference and owns
    // nothing.
    static const CMp4IndexFormat format;
    return format;
}
