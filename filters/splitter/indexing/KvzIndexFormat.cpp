// The KVZ recordings' index: the ".idx" side file the source fetched, else
// generation from the recording (on this thread, or on the indexer's own for
// a share), the stop times of a "-post.kvz" continuation, and each camera's
// frame lists in the recorder's 90 kHz clock.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "IndexFormat.h"
#include "SetupSupport.h"
#include "kvz/KvzIndexRecord.h"
#include "win32/Files.h"
#include "VideoModeNames.h"
#include "log/FILELog.h"
#include "TemporaryDownloads.h"

using namespace splitterindexing;

namespace {

class CKvzIndexFormat final : public CIndexFormat {
public:
    HRESULT SetUp(IIndexSetup& setup, bool set, IFileSourceFilter* pIFileSourceFilter,
                  IAsyncReader* pAsyncReader) const override {
        if (set) return SetUpSet(setup, pAsyncReader);
        const HRESULT hr = SetUpRecording(setup, pIFileSourceFilter, pAsyncReader);
        if (SUCCEEDED(hr)) {
            FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexer() - InitializeIndexerForKVZ() SUCCEEDED";
        }
        return hr;
    }
    const char* SetUpName(bool set) const override {
        return set ? "InitializeIndexerForInterviewRoomModeKVZ" : "InitializeIndexerForKVZ";
    }
    bool ListsPerCamera() const override { return true; }
    HRESULT AskFrames(IKVZIndexer& indexer, const FrameListRequest& r, SAFEARRAY** frames,
                      const char** call) const override {
        // The next-frame texts are the recorder's own, spelling included, so
        // logs of both kinds of player read alike.
        if (r.interviewRoom) {
            *call = r.previous ? "GetPreviousInterviewRoomKVZFrames()" : "GetNextiousInterviewRoomKVZFrames()";
            return r.previous ? indexer.GetPreviousInterviewRoomKVZFrames(r.video, r.t, frames)
                              : indexer.GetNextInterviewRoomKVZFrames(r.video, r.t, frames);
        }
        *call = r.previous ? "GetPreviousKVZFrames()" : "GetNextiousKVZFrames()";
        CBstr file(WithExtension(r.indexFilename, L".kvz"));
        return r.previous ? indexer.GetPreviousKVZFrames(file, r.video, r.t, frames)
                          : indexer.GetNextKVZFrames(file, r.video, r.t, frames);
    }
    const char* ListName() const override { return "KVZ"; }

private:
    HRESULT SetUpRecording(IIndexSetup& setup, IFileSourceFilter* pIFileSourceFilter, IAsyncReader* pAsyncReader) const;
    HRESULT SetUpSet(IIndexSetup& setup, IAsyncReader* pAsyncReader) const;
};

// A side index larger than this is no recorder's (16 bytes a key frame):
// it is not read for the frames a cut file lacks.
constexpr long long kLargestSideIndex = 64LL << 20;
// Records read at a time.
constexpr std::size_t kSideIndexChunkRecords = 4096;
constexpr std::uint32_t kVideo1KeyRecord = 1;
constexpr std::uint64_t kTicksPerSecond = 90000;

}  // namespace

std::optional<ListedKeyFrame> LastListedKeyFrame(const std::wstring& indexFile) {
    FILE* stream = _wfopen(indexFile.c_str(), L"rb");
    if (stream == nullptr) return std::nullopt;
    std::vector<std::uint8_t> chunk(kSideIndexChunkRecords * kvz::kIndexRecordSize);
    std::optional<ListedKeyFrame> last;
    std::uint32_t previous = 0;
    std::uint64_t ticks = 0;
    long long read = 0;
    for (std::size_t got; read < kLargestSideIndex && (got = std::fread(chunk.data(), 1, chunk.size(), stream)) > 0;) {
        read += static_cast<long long>(got);
        for (std::size_t at = 0; at + kvz::kIndexRecordSize <= got; at += kvz::kIndexRecordSize) {
            const kvz::IndexRecord record = kvz::DecodeIndexRecord(chunk.data() + at);
            if (record.type != kVideo1KeyRecord || record.offset > std::uint64_t(LLONG_MAX)) continue;
            // A time running back is damage, not a wrap of the clock: left out.
            const std::int32_t step = std::int32_t(record.time - previous);
            if (last && step < 0) continue;
            if (last) ticks += std::uint64_t(step);
            previous = record.time;
            last = ListedKeyFrame{LONGLONG(record.offset),
                                  REFERENCE_TIME((ticks * 10000000 + kTicksPerSecond / 2) / kTicksPerSecond),
                                  record.time};
        }
    }
    std::fclose(stream);
    return last;
}

namespace {

// The mode is read again for the set-up's requests: one changed since the
// format was chosen ends the set-up.
bool WrongMode(VIDEO_MODE mode, const char* op) {
    if (ContainerOf(mode) == Container::Kvz) return false;
    FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::" << op << "(EXITING) - Invalid Video Mode: " << VideoModeName(mode);
    return true;
}

HRESULT CKvzIndexFormat::SetUpRecording(IIndexSetup& setup, IFileSourceFilter* pIFileSourceFilter,
                                        IAsyncReader* pAsyncReader) const {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForKVZ(ENTERING)";
    IIndexerHost& host = setup.Host();
    const VIDEO_MODE mode = host.GetCurrentVideoMode();
    if (WrongMode(mode, "InitializeIndexerForKVZ")) return E_UNEXPECTED;
    IKVZSourceFilter* source = host.GetSourceFilter();
    IKVZIndexer* indexer = setup.Indexer();
    const char* openFailed = "CKVZSplitterFilter::InitializeIndexerForKVZ() - _wfopen() Failed, returning E_INVALIDARG";
    const char* sizeFailed = "CKVZSplitterFilter::InitializeIndexerForKVZ() - _ftelli64() Failed, returning E_INVALIDARG";

    BSTR indexName = nullptr;
    BOOL bDelete = FALSE;
    const HRESULT nameResult = source->GetIndexFilename(&indexName, &bDelete);
    setup.SetIndexFilename(TakeBstr(indexName));
    const std::wstring indexFilename = setup.IndexFilename();
    bool haveIndex = SUCCEEDED(nameResult) && FileExists(indexFilename) &&
                     ProbeFileSize(indexFilename, LOG_WARNING, openFailed, sizeFailed).value_or(0) > 0;

    BOOL playLocalOption = FALSE;
    source->GetPlayLocal(&playLocalOption);
    const bool sourceIsSmb = source->IsSMB() == S_OK;
    const bool sourceIsLocal = source->IsLocal() == S_OK;
    const VARIANT_BOOL streamingFlag = setup.IsStreaming() ? VARIANT_TRUE : VARIANT_FALSE;

    if (AbortSeen(host, "InitializeIndexerForKVZ")) return E_FAIL;
    HRESULT hr = indexer->ParseStartTimesFromReader(pAsyncReader);
    if (FAILED(hr)) return hr;
    indexer->ResetIndexer(VARIANT_FALSE);
    if (AbortSeen(host, "InitializeIndexerForKVZ")) return E_FAIL;

    if (haveIndex) {
        CBstr file(indexFilename);
        hr = indexer->LoadIndex(file, streamingFlag, host.FileLength(), 0, static_cast<IDX_VIDEO_MODE>(mode));
        // Stopped because the recording closes: the index is neither damaged
        // nor to be rebuilt.
        if (hr == E_ABORT) {
            FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForKVZ(EXITING) - the index load was aborted, "
                                  "returning E_ABORT";
            return hr;
        }
        // What the side index lists past the end of a file cut short is
        // what it lacks: a local file cut short fails the load (and is
        // indexed again from what it holds); a download loads whole and may
        // end short later. An index of a longer recording, loaded shifted
        // onto this file's tail, lists no byte of this file as it stands;
        // nor does an index that does not fit the file (another recording's,
        // or a damaged one), refused by what it lists.
        const bool unfit = hr == KVZ_E_INDEX_DOES_NOT_FIT;
        const std::optional<ListedKeyFrame> last = unfit ? std::nullopt : LastListedKeyFrame(indexFilename);
        const bool cut = last && last->offset >= host.FileLength();
        if (last && (hr == S_OK) != cut) setup.SetListedPastTheEnd(*last);
        if (hr != S_OK) {
            indexer->ResetIndexer(VARIANT_FALSE);
            if (unfit) {
                FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::InitializeIndexerForKVZ() - the side index does not "
                                         "fit this recording: its index is rebuilt from what the file holds";
            } else if (hr == E_UNEXPECTED) {
                FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Corrupt KVZ Detected";
            } else if (cut) {
                // Not a damaged index: the file was cut short after it was written.
                FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::InitializeIndexerForKVZ() - the file ends at byte "
                                      << host.FileLength() << ", before the bytes its index lists (a key frame at byte "
                                      << last->offset << "): the recording was cut short; its index is rebuilt "
                                         "from what the file holds";
            } else {
                FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Corrupt Index Detected";
            }
            haveIndex = false;
        }
    }
    if (AbortSeen(host, "InitializeIndexerForKVZ")) return E_FAIL;
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Have Index: " << (haveIndex ? 1 : 0)
                       << ", Streaming: " << setup.IsStreaming() << ", SMB: " << setup.IsSmbSource();

    const std::wstring continuation = indexFilename.empty() ? std::wstring() : WithoutExtension(indexFilename) + L"-post.kvz";
    const bool haveContinuation = FileExists(continuation);

    bool generating = false;  // the indexer builds the index on its own thread
    if (!haveIndex) {
        const std::wstring current = CurrentFile(pIFileSourceFilter);
        if (setup.IndexesDownloadCopy()) {
            const std::wstring copy = host.GetFileBaseDirectory() + WithoutExtension(FileNameOf(current)) + L".kvz";
            setup.SetAsyncIndexFilename(copy);
            const bool complete = FileExists(copy) &&
                                  ProbeFileSize(copy, LOG_DEBUG, openFailed, sizeFailed) ==
                                      std::optional<long long>(host.FileLength());
            if (complete) {
                if (SUCCEEDED(setup.StartIndexing(FALSE))) {
                    FILE_LOG(LOG_INFO)
                        << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Asynchronous Index File Generation SUCCEEDED";
                    haveIndex = true;
                } else {
                    FILE_LOG(LOG_DEBUG)
                        << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Asynchronous Index File Generation FAILED";
                }
            }
        } else {
            const std::wstring recording = WithExtension(current, L".kvz");
            setup.SetAsyncIndexFilename(recording);
            if (setup.IsSmbSource()) {
                CBstr file(recording);
                hr = indexer->ParseStreamStopTimesFromFile(file, host.FileLength());
                if (FAILED(hr)) {
                    FILE_LOG(LOG_DEBUG)
                        << "CKVZSplitterFilter::InitializeIndexerForKVZ() - ParseStreamStopTimesFromFile() FAILED";
                    return hr;
                }
                indexer->ResetIndexer(VARIANT_FALSE);
                FILE_LOG(LOG_INFO)
                    << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Asynchronous Index File Generation Set for SMB Content";
                generating = SUCCEEDED(setup.StartIndexing(TRUE));
            } else {
                FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Synchronous Index File Generation Starting";
                if (SUCCEEDED(setup.StartIndexing(FALSE))) {
                    FILE_LOG(LOG_INFO)
                        << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Synchronous Index File Generation SUCCEEDED";
                    haveIndex = true;
                } else {
                    FILE_LOG(LOG_DEBUG)
                        << "CKVZSplitterFilter::InitializeIndexerForKVZ() - Synchronous Index File Generation FAILED";
                }
            }
        }
    }
    if (AbortSeen(host, "InitializeIndexerForKVZ")) return E_FAIL;

    // Not while the index is being built: the stop times were taken from the
    // recording itself, and parsing and resetting the indexer under its
    // generation thread would tear up the index being built.
    if (!haveIndex && haveContinuation && !generating) {
        CBstr file(continuation);
        if (SUCCEEDED(indexer->ParseStreamStopTimesFromFile(file, host.FileLength())))
            indexer->ResetIndexer(VARIANT_FALSE);
    }

    hr = setup.LoadStreamInfo();
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForKVZ() - GetStreamInfo() FAILED";
        return hr;
    }
    const HRESULT validation = setup.ValidateStreamsAndSetDuration();
    if (FAILED(validation)) return validation;

    // The continuation part of a downloaded recording is a temporary file of
    // the cache; a local or UNC recording's file is never touched.
    if (haveContinuation && playLocalOption == 1 && !sourceIsSmb && !sourceIsLocal)
        DeleteTemporaryDownload(continuation, CurrentFile(pIFileSourceFilter));

    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForKVZ(EXITING) - SUCCESS";
    return validation;
}

HRESULT CKvzIndexFormat::SetUpSet(IIndexSetup& setup, IAsyncReader* pAsyncReader) const {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForInterviewRoomModeKVZ(ENTERING)";
    IIndexerHost& host = setup.Host();
    const VIDEO_MODE mode = host.GetCurrentVideoMode();
    if (WrongMode(mode, "InitializeIndexerForInterviewRoomModeKVZ")) return E_UNEXPECTED;
    IKVZIndexer* indexer = setup.Indexer();
    setup.TakeSetIndexFilenames();

    if (AbortSeen(host, "InitializeIndexerForInterviewRoomModeKVZ")) return E_FAIL;
    HRESULT hr = indexer->ParseStartTimesFromReader(pAsyncReader);
    if (FAILED(hr)) return hr;
    indexer->ResetIndexer(VARIANT_FALSE);
    if (AbortSeen(host, "InitializeIndexerForInterviewRoomModeKVZ")) return E_FAIL;

    hr = setup.LoadSetIndex(mode, "InitializeIndexerForInterviewRoomModeKVZ");
    if (FAILED(hr)) return hr;
    if (AbortSeen(host, "InitializeIndexerForInterviewRoomModeKVZ")) return E_FAIL;
    hr = setup.LoadStreamInfo();
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForInterviewRoomModeKVZ() - GetStreamInfo() FAILED";
        return hr;
    }
    const HRESULT validation = setup.ValidateStreamsAndSetDuration();
    if (FAILED(validation)) return validation;
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexerForInterviewRoomModeKVZ(EXITING) - SUCCESS";
    return validation;
}

}  // namespace

const CIndexFormat& KvzIndexFormat() {
    static const CKvzIndexFormat format;
    return format;
}
