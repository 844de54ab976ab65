// The RurOv AVI recordings' index: the idx1 table, in a side file or inside
// the recording (or the recording's OpenDML indexes, which list every RIFF
// part), read by the indexer with the camera's parameters into a chunk list.
// Frame steps walk that list; the indexer is not asked.
#include <algorithm>

#include "IndexFormat.h"
#include "SetupSupport.h"
#include "StreamTimes.h"
#include "log/FILELog.h"

using namespace splitterindexing;

namespace {

// Set-up leaves a chunk list sorted by media time in the IIndexSetup, and the frame steps search a
// list passed back to them. They rely on that order and keep nothing between calls except the
// caller's duration map.
class CRurOvIndexFormat final : public CIndexFormat {
public:
    // An interview-room set of AVI files is set up as one recording.
    HRESULT SetUp(IIndexSetup& setup, bool, IFileSourceFilter*, IAsyncReader*) const override;
    const char* SetUpName(bool) const override { return "InitializeIndexerForAVI"; }
    bool StepsOverChunkList() const override { return true; }
    // The times are written only when a frame is found, so the caller must check the result before
    // using them. The duration map belongs to the caller and may be emptied and refilled by a
    // step.
    HRESULT StepOverChunks(bool previous, const std::vector<AVI_CHUNK_INFO>& chunks, REFERENCE_TIME rtMediaTime,
                           FrameDurationMap* durations, REFERENCE_TIME* frameTime,
                           REFERENCE_TIME* duration) const override {
        return previous ? PreviousFrame(chunks, rtMediaTime, durations, frameTime, duration)
                        : NextFrame(chunks, rtMediaTime, durations, frameTime, duration);
    }
    const char* ListName() const override { return "AVI"; }

private:
    static HRESULT PreviousFrame(const std::vector<AVI_CHUNK_INFO>& chunks, REFERENCE_TIME rtMediaTime,
                                 FrameDurationMap* durations, REFERENCE_TIME* prevFrameTime, REFERENCE_TIME* duration);
    static HRESULT NextFrame(const std::vector<AVI_CHUNK_INFO>& chunks, REFERENCE_TIME rtMediaTime,
                             FrameDurationMap* durations, REFERENCE_TIME* nextFrameTime, REFERENCE_TIME* duration);
};

bool IsVideo(const AVI_CHUNK_INFO& chunk) { return chunk.streamType == VIDEO_STREAM1; }

// The indexer's chunk array; records are read only when the array really holds them.
HRESULT ReadChunkArray(IKVZIndexer* indexer, std::vector<AVI_CHUNK_INFO>* out) {
    // The array is this function's to free: once it is not null, every path below destroys it.
    SAFEARRAY* chunks = nullptr;
    HRESULT hr = indexer->GetAviChunkInfo(&chunks);
    if (FAILED(hr)) return hr;
    if (chunks == nullptr) return E_POINTER;
    LONG upper = 0, lower = 0;
    void* data = nullptr;
    // The bounds are read before the data is locked, so a failure in this chain leaves no lock and
    // the array can be destroyed at once.
    if (FAILED(hr = SafeArrayGetUBound(chunks, 1, &upper)) || FAILED(hr = SafeArrayGetLBound(chunks, 1, &lower)) ||
        FAILED(hr = SafeArrayAccessData(chunks, &data))) {
        SafeArrayDestroy(chunks);
        return hr;
    }
    out->clear();
    // Bounds are inclusive, so lower 0 and upper 4 make 5 records, and an empty array has upper
    // below lower. An element size that differs from the structure's gives an empty list, not an
    // error, as its bytes cannot be read as these records.
    if (upper >= lower && SafeArrayGetElemsize(chunks) == sizeof(AVI_CHUNK_INFO)) {
        const auto* first = static_cast<const AVI_CHUNK_INFO*>(data);
        out->assign(first, first + (static_cast<LONGLONG>(upper) - lower + 1));
    }
    // The lock must be released first, because SafeArrayDestroy refuses a locked array. The
    // records are already copied, so nothing points into it afterwards.
    hr = SafeArrayUnaccessData(chunks);
    SafeArrayDestroy(chunks);
    return hr;
}

// Where the sound ends on the media clock, 0 without sound. A camera may stop
// its pictures before its sound: the recording lasts to the sound's end, so
// that the slider and a seek reach the sound heard after the last picture
// (which stays on the screen to that end).
LONGLONG SoundEnd(const IIndexerHost& host) {
    const STREAM_INFO audio = host.IndexedStream(AUDIO_STREAM1).info;
    if (audio.streamType != AUDIO_STREAM1) return 0;
    // A negative final duration counts as 0. With a last time of 50,000,000, a final frame of
    // 400,000 and an origin of 1,000,000 the sound ends at 49,400,000.
    return CtsToRefTime(audio.llLastCTS) + std::max<LONGLONG>(audio.rtFinalFrameDuration, 0) - host.Origin();
}

// Checks the index file, gives the indexer the camera's parameters, loads the index, then sorts
// its chunks and works out the duration. There is no generation to fall back on, so a failed load
// ends the set-up with its code.
HRESULT CRurOvIndexFormat::SetUp(IIndexSetup& setup, bool, IFileSourceFilter*, IAsyncReader*) const {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForAVI(ENTERING)";
    IIndexerHost& host = setup.Host();
    const VIDEO_MODE mode = host.GetCurrentVideoMode();
    IKVZIndexer* indexer = setup.Indexer();

    BSTR indexName = nullptr;
    BOOL bDelete = FALSE;
    HRESULT hr = host.GetSourceFilter()->GetIndexFilename(&indexName, &bDelete);
    setup.SetIndexFilename(TakeBstr(indexName));
    const std::wstring indexFilename = setup.IndexFilename();
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) GetIndexFilename() FAILED";
        return hr;
    }
    if (indexFilename.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) Length() FAILED";
        return E_INVALIDARG;
    }
    if (!FileExists(indexFilename)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) FileExists() FAILED";
        return E_INVALIDARG;
    }
    // Stops only for a file measured as empty; one that could not be measured is left for the load
    // to accept or refuse.
    if (ProbeFileSize(indexFilename, LOG_WARNING, "CKVZSplitterFilter::InitializeIndexerForAVI() - _wfopen() Failed",
                      "CKVZSplitterFilter::InitializeIndexerForAVI() - _ftelli64() Failed") == std::optional<long long>(0)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) - Zero File Size Detected";
        return E_INVALIDARG;
    }
    LONGLONG moviOffset = 0;
    // The offset is needed by both kinds of load, so it is fetched before the indexer is given
    // anything.
    if (FAILED(host.GetAviMoviOffset(&moviOffset))) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) pAviParser is NULL";
        return E_POINTER;
    }
    // The last look at the abort signal in this set-up; from here on the steps run to their end or
    // to a failure.
    if (AbortSeen(host, "InitializeIndexerForAVI")) return E_FAIL;
    const CXMLData3 camera = host.GetRurOvCameraParameters();
    // Must come before either load, since the indexer reads the table with these values.
    indexer->SetRurOvParameters(camera.dFrameRate, static_cast<LONG>(camera.nVideoStart),
                                static_cast<LONG>(camera.nAudioScale), static_cast<LONG>(camera.nAudioRate),
                                static_cast<LONG>(camera.nAudioLength), static_cast<LONG>(camera.nAudioStart));

    // An ".avi" index name means the idx1 table lies inside the recording.
    const bool indexInsideRecording = HasExtension(indexFilename, L".avi");
    const VARIANT_BOOL streamingFlag = setup.IsStreaming() ? VARIANT_TRUE : VARIANT_FALSE;
    CBstr file(indexFilename);
    if (indexInsideRecording) {
        // Inside the recording the table has to be located, so this load also takes its position
        // and size from the camera's data; a side file needs neither.
        hr = indexer->LoadRurOvIndexFile(file, streamingFlag, host.FileLength(), moviOffset,
                                         static_cast<IDX_VIDEO_MODE>(mode), static_cast<LONGLONG>(camera.nAviIdx),
                                         static_cast<LONGLONG>(camera.nAviIdxSize));
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) - LoadRurOvIndexFile() FAILED";
            return hr;
        }
    } else {
        hr = indexer->LoadIndex(file, streamingFlag, host.FileLength(), moviOffset, static_cast<IDX_VIDEO_MODE>(mode));
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) - LoadIndex() FAILED";
            return hr;
        }
    }
    std::vector<AVI_CHUNK_INFO> chunks;
    hr = ReadChunkArray(indexer, &chunks);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) - GetAviChunkInfoFromIndexer() FAILED";
        return hr;
    }
    // Orders by time, then by stream type; being stable, it keeps the indexer's order for chunks
    // equal in both. Both frame steps take the first match of a scan as the nearest frame, which
    // is true only of a list in time order.
    std::stable_sort(chunks.begin(), chunks.end(), [](const AVI_CHUNK_INFO& a, const AVI_CHUNK_INFO& b) {
        if (a.llMediaTime != b.llMediaTime) return a.llMediaTime < b.llMediaTime;
        return a.streamType < b.streamType;
    });
    setup.SetAviChunks(std::move(chunks));
    // The host's stream records read below come from this call, so a failure here ends the set-up.
    hr = setup.LoadStreamInfo();
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForAVI() - GetStreamInfo() FAILED";
        return hr;
    }
    // A copy is changed and written back whole, so the record's other fields keep their values.
    IndexedStreamRecord video = host.IndexedStream(VIDEO_STREAM1);
    video.rtStreamStop = video.info.rtDuration;
    host.SetIndexedStream(VIDEO_STREAM1, video);
    // The longer of the two ends wins: 600,000,000 from the streams and 620,000,000 from the sound
    // give 620,000,000. Without sound SoundEnd is 0 and cannot shorten the result.
    host.SetDuration(std::max(setup.UpdateStreamEndTimes(), SoundEnd(host)), TRUE);

    // An index inside the recording is the recording itself: never deleted.
    if (bDelete && !indexInsideRecording) setup.DeleteIndexSideFile(indexFilename);
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) - SUCCESS";
    return S_OK;
}

// The given time must match a video chunk exactly. With a key frame at 0 and frames at 400,000 and
// 800,000, asking from 800,000 lists all three times, stores durations for the first two and
// returns 400,000 with a duration of 400,000.
HRESULT CRurOvIndexFormat::PreviousFrame(const std::vector<AVI_CHUNK_INFO>& chunks, REFERENCE_TIME rtMediaTime,
                                         FrameDurationMap* durations, REFERENCE_TIME* prevFrameTime,
                                         REFERENCE_TIME* duration) {
    if (chunks.empty()) return E_UNEXPECTED;
    // The key frame the decoder must start from, then the asked frame itself.
    size_t key = chunks.size();
    // Going down from the end finds the nearest earlier key frame. The test comes before the
    // decrement because the index is unsigned and could not go below 0.
    for (size_t i = chunks.size(); i-- > 0;) {
        if (IsVideo(chunks[i]) && chunks[i].bKey == VARIANT_TRUE && chunks[i].llMediaTime < rtMediaTime) {
            key = i;
            break;
        }
    }
    // Asking from the first key frame ends here, as no key frame lies before it.
    if (key == chunks.size()) return E_UNEXPECTED;
    size_t asked = chunks.size();
    // Starting at the key frame is enough: its time is below the asked one and the list is sorted.
    for (size_t i = key; i < chunks.size(); ++i) {
        if (IsVideo(chunks[i]) && chunks[i].llMediaTime == rtMediaTime) {
            asked = i;
            break;
        }
    }
    if (asked == chunks.size()) return E_UNEXPECTED;

    std::vector<LONGLONG> times;
    // The asked frame is included so that the frame before it has a successor to measure against;
    // the asked frame itself gets no duration.
    for (size_t i = key; i <= asked; ++i)
        if (IsVideo(chunks[i])) times.push_back(chunks[i].llMediaTime);
    durations->clear();
    // For frames sharing a time the last difference stands: 0, 0, 400,000 stores 400,000 for time
    // 0, not 0.
    for (size_t i = 0; i + 1 < times.size(); ++i) (*durations)[times[i]] = times[i + 1] - times[i];

    for (auto it = times.rbegin(); it != times.rend(); ++it) {
        if (*it >= rtMediaTime) continue;
        // A time of -1 is not returned as a frame; reaching it ends the step with E_UNEXPECTED.
        if (*it == -1) break;
        *prevFrameTime = *it;
        *duration = (*durations)[*it];
        return S_OK;
    }
    return E_UNEXPECTED;
}

// The first video chunk after the time, with the durations of up to 16
// frames from it, for the forward twin of the step.
HRESULT CRurOvIndexFormat::NextFrame(const std::vector<AVI_CHUNK_INFO>& chunks, REFERENCE_TIME rtMediaTime,
                                     FrameDurationMap* durations, REFERENCE_TIME* nextFrameTime,
                                     REFERENCE_TIME* duration) {
    // Sixteen listed times give at most fifteen durations, since the last one has no listed
    // successor.
    constexpr size_t kNextFramesListed = 16;
    if (chunks.empty()) return E_UNEXPECTED;
    size_t selected = chunks.size();
    // The time need not belong to a frame: with frames at 0 and 400,000, both 0 and 100,000 lead
    // to 400,000.
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (IsVideo(chunks[i]) && chunks[i].llMediaTime > rtMediaTime) {
            selected = i;
            break;
        }
    }
    // No later picture gives E_FAIL, which a caller can tell from the E_UNEXPECTED of an empty
    // list.
    if (selected == chunks.size()) return E_FAIL;
    const LONGLONG time = chunks[selected].llMediaTime;
    FrameDurationMap& map = *durations;
    // Durations left by an earlier step are reused. With frames 400,000 apart, a step from 0
    // stores 400,000 to 6,000,000, so the list is rebuilt only on reaching 6,400,000. The map must
    // therefore stem from the same chunk list.
    if (auto known = map.find(time); known != map.end()) {
        *nextFrameTime = time;
        *duration = known->second;
        return S_OK;
    }
    std::vector<LONGLONG> times;
    // Other streams' chunks are passed over without counting, so the limit applies to pictures
    // only.
    for (size_t i = selected; i < chunks.size() && times.size() < kNextFramesListed; ++i)
        if (IsVideo(chunks[i])) times.push_back(chunks[i].llMediaTime);
    map.clear();
    for (size_t i = 0; i + 1 < times.size(); ++i) map[times[i]] = times[i + 1] - times[i];
    *nextFrameTime = time;
    auto entry = map.find(time);
    *duration = entry != map.end() ? entry->second : 0;  // the last video chunk has no successor
    return S_OK;
}

}  // namespace

const CIndexFormat& RurOvIndexFormat() {
    // Created on the first call and shared by all later ones; it has no state that one user could
    // change for another.
    static const CRurOvIndexFormat format;
    return format;
}
