// The Matroska recordings' index: the Cues of the start-up file the source
// fetched, with the last frames its start-up scan found; generation when the
// Cues cannot be loaded. Frame lists come from the indexer in the file's clock.
#include "FileSetIndexSetup.h"
#include "IndexFormat.h"
#include "SetupSupport.h"
#include "log/FILELog.h"

using namespace splitterindexing;

namespace {

// The Win32 file-not-found code as a failing HRESULT, 0x80070002, so FAILED() holds for it.
constexpr HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Holds no fields and has only const methods, so one shared instance can serve any set-up; what a
// set-up learns goes into the IIndexSetup and its host.
class CMkvIndexFormat final : public CIndexFormat {
public:
    HRESULT SetUp(IIndexSetup& setup, bool set, IFileSourceFilter* pIFileSourceFilter,
                  IAsyncReader*) const override {
        return set ? SetUpFileSet(setup, SetUpName(true), &IsMatroskaMode, &TakeFirstFileInfo)
                   : SetUpRecording(setup, pIFileSourceFilter);
    }
    const char* SetUpName(bool set) const override {
        return set ? "InitializeIndexerForInterviewRoomModeMKV" : "InitializeIndexerForMKV";
    }
    bool TakesFirstMediaOffset() const override { return true; }
    HRESULT AskFrames(IKVZIndexer& indexer, const FrameListRequest& r, SAFEARRAY** frames,
                      const char** call) const override {
        // The call's name is stored before the indexer is asked, so the caller has it even when
        // the call fails. A set is asked by time alone; a single recording also needs its file and
        // stream.
        if (r.interviewRoom) {
            *call = r.previous ? "GetPreviousInterviewRoomMKVFrames()" : "GetNextiousInterviewRoomMKVFrames()";
            return r.previous ? indexer.GetPreviousInterviewRoomMKVFrames(r.t, frames)
                              : indexer.GetNextInterviewRoomMKVFrames(r.t, frames);
        }
        *call = r.previous ? "GetPreviousMKVFrames()" : "GetNextiousMKVFrames()";
        // The indexer is given the recording's name, made from the index name by changing the
        // extension: "D:\rec\a.idx" becomes "D:\rec\a.mkv".
        CBstr file(WithExtension(r.indexFilename, L".mkv"));
        return r.previous ? indexer.GetPreviousMKVFrames(file, r.video, r.t, frames)
                          : indexer.GetNextMKVFrames(file, r.video, r.t, frames);
    }
    const char* ListName() const override { return "MKV"; }

private:
    static bool IsMatroskaMode(VIDEO_MODE mode) { return ContainerOf(mode) == Container::Matroska; }
    static HRESULT TakeFirstFileInfo(IKVZSourceFilter& source, IIndexerHost& host) {
        MkvFileInfo* first = nullptr;
        const HRESULT hr = source.GetInterviewRoomMkvFileInfo(0, &first);
        // Success with a null record leaves the host's record as it was, and the success code is
        // still returned.
        if (SUCCEEDED(hr) && first != nullptr) host.SetMkvFileRecord(*first);
        return hr;
    }
    HRESULT SetUpRecording(IIndexSetup& setup, IFileSourceFilter* pIFileSourceFilter) const;
};

// Checks both files, hands the indexer the start-up file and the last frame values of each track,
// then loads the index. Failures before the load end the set-up; a load that does not give S_OK
// leads on to generation.
HRESULT CMkvIndexFormat::SetUpRecording(IIndexSetup& setup, IFileSourceFilter* pIFileSourceFilter) const {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForMKV(ENTERING)";
    IIndexerHost& host = setup.Host();
    const VIDEO_MODE mode = host.GetCurrentVideoMode();
    if (!IsMatroskaMode(mode)) return E_UNEXPECTED;
    IKVZSourceFilter* source = host.GetSourceFilter();
    IKVZIndexer* indexer = setup.Indexer();

    BSTR indexName = nullptr;
    BOOL bDelete = FALSE;
    HRESULT hr = source->GetIndexFilename(&indexName, &bDelete);
    // Stored before hr is checked, so the setup holds this call's name, or an empty one, even when
    // the source fails. TakeBstr also frees the string on that path.
    setup.SetIndexFilename(TakeBstr(indexName));
    const std::wstring indexFilename = setup.IndexFilename();
    if (FAILED(hr)) return hr;
    if (indexFilename.empty()) return E_INVALIDARG;
    if (!FileExists(indexFilename)) return kFileNotFound;

    BSTR startupName = nullptr;
    hr = source->GetMkvStartupFilename(&startupName);
    const std::wstring startup = TakeBstr(startupName);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) GetMkvStartupFilename() FAILED";
        return hr;
    }
    if (startup.empty()) return E_INVALIDARG;
    if (!FileExists(startup)) return E_UNEXPECTED;
    // Only a measured size of 0 stops here. A file that cannot be opened or measured gives
    // nullopt, which does not equal optional 0, so it is logged and the set-up goes on.
    if (ProbeFileSize(startup, LOG_WARNING, "CKVZSplitterFilter::InitializeIndexerForMKV() - _wfopen() Failed",
                      "CKVZSplitterFilter::InitializeIndexerForMKV() - _ftelli64() Failed") == std::optional<long long>(0)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) - Zero File Size Detected";
        return E_INVALIDARG;
    }
    if (AbortSeen(host, "InitializeIndexerForMKV")) return E_FAIL;
    const MkvFileInfo info = host.MkvFileRecord();
    {
        CBstr file(startup);
        indexer->SetMKVParameters(file, info.m_dDuration);
    }
    // The video track is required, while a recording without audio is accepted and just skips the
    // audio values below.
    const std::shared_ptr<MatroskaTrack> video = PlayedMkvTrack(info, MKV_TRACK_VIDEO);
    const std::shared_ptr<MatroskaTrack> audio = PlayedMkvTrack(info, MKV_TRACK_AUDIO);
    if (!video) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) - MKV video track is NULL, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    // The track values go in before LoadIndex, as the indexer must have them when it loads.
    hr = indexer->SetUpdatedMKVTrackValues(VIDEO_STREAM1, video->m_dLastFrameTime, video->m_llLastFramePosition,
                                           video->m_dPreviousFrameTime, video->m_llPreviousFramePosition,
                                           video->m_dLastKeyFrameTime, video->m_llLastKeyFramePosition);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) - MKV video track is NULL, returning hr: 0x"
                            << Hex8(hr);
        return hr;
    }
    if (audio) {
        hr = indexer->SetUpdatedMKVTrackValues(AUDIO_STREAM1, audio->m_dLastFrameTime, audio->m_llLastFramePosition,
                                               audio->m_dPreviousFrameTime, audio->m_llPreviousFramePosition,
                                               audio->m_dLastKeyFrameTime, audio->m_llLastKeyFramePosition);
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG)
                << "CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) - MKV audio track is NULL, returning hr: 0x" << Hex8(hr);
            return hr;
        }
    }
    HRESULT r;
    {
        CBstr file(indexFilename);
        r = indexer->LoadIndex(file, setup.IsStreaming() ? VARIANT_TRUE : VARIANT_FALSE, host.FileLength(),
                               static_cast<LONGLONG>(info.m_ullCuesPosition), static_cast<IDX_VIDEO_MODE>(mode));
    }
    // Only S_OK counts as loaded. S_FALSE is a success code too, but it must lead to generation,
    // so SUCCEEDED() would be the wrong test.
    const bool loaded = r == S_OK;
    setup.LoadStreamInfo();
    setup.SetOriginAndStartTimes();
    // Done after the load, which reads this file. A name ending in .mkv, in any letter case, is
    // kept even when the source asks for deletion.
    if (bDelete && !HasExtension(indexFilename, L".mkv")) setup.DeleteIndexSideFile(indexFilename);
    if (!loaded) {
        HRESULT generation = setup.GenerateFromCurrentFile("InitializeIndexerForMKV", L".mkv", pIFileSourceFilter);
        // E_PENDING leaves the load's own result standing: after a load of S_FALSE it stays
        // S_FALSE, which LogSetupResult reports as generation required. Any other generation
        // result, success or failure, replaces it.
        if (generation != E_PENDING) r = generation;
    }
    return LogSetupResult("InitializeIndexerForMKV", "MKV", r);
}

}  // namespace

const CIndexFormat& MkvIndexFormat() {
    // Built on the first call and kept until the program ends, so callers may hold the reference
    // and must not delete it.
    static const CMkvIndexFormat format;
    return format;
}
