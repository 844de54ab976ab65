/*
 * Chooses the reader for a recording's container and does the work the readers share. The records
 * in m_streams are the common state: opening and the type builders fill them, and the setters
 * ignore an index outside them. While playing, ParseData hands each block to the container's own
 * ParseBlock and then notes which file ends of a set were read past. The end-of-stream flag, the
 * armed frame lists and the reached ends each have their own lock, and the duration is atomic.
 */
#include "ContainerReader.h"

#include <algorithm>
#include <cstring>

#include "AviContainerReader.h"
#include "KVZTime.h"
#include "KvzContainerReader.h"
#include "MkvContainerReader.h"
#include "Mp4ContainerReader.h"
#include "SplitterRules.h"
#include "dshow/Guids.h"
#include "log/FILELog.h"

namespace {

bool IsRecord(int stream) { return stream >= 0 && stream < kSplitterStreamCount; }
bool IsIndexedStream(STREAM_TYPE stream) { return stream >= VIDEO_STREAM1 && stream <= AUDIO_STREAM2; }

}  // namespace

void InitStreamRecord(SPLITTER_STREAM& stream) {
    // The zero fill comes first, because the fields set below need a start value other than zero.
    std::memset(static_cast<void*>(&stream), 0, sizeof(stream));
    stream.streamType = UNDEF_STREAM;
    stream.rtPrevFrameTime = -1;
    stream.nResolutionCode = 8;
}

StreamRecordSet EmptyStreamRecords() {
    StreamRecordSet records;
    for (SPLITTER_STREAM& record : records) InitStreamRecord(record);
    return records;
}

SPLITTER_STREAM RecordOf(const StreamRecordSet& records, int stream) {
    // The caller gets a copy, and an index outside the set gives a fresh empty record, so no range
    // check is needed before the call.
    if (IsRecord(stream)) return records[std::size_t(stream)];
    SPLITTER_STREAM none;
    InitStreamRecord(none);
    return none;
}

std::unique_ptr<CContainerReader> CreateContainerReader(const ReaderSetup& setup, IContainerReaderHost& host) {
    switch (ContainerOf(setup.mode)) {
        case Container::Mp4: return std::make_unique<CMp4ContainerReader>(host, setup);
        case Container::Matroska: return std::make_unique<CMkvContainerReader>(host, setup);
        case Container::RurOv: return std::make_unique<CAviContainerReader>(host, setup);
        // A KVZ or undefined container leaves the switch and gets the reader created below it, so
        // this function never returns null.
        case Container::Kvz:
        case Container::Undefined: break;
    }
    return std::make_unique<CKvzContainerReader>(host, setup);
}

// The host is kept by reference and must outlive the reader.
CContainerReader::CContainerReader(IContainerReaderHost& host, const ReaderSetup& setup, const ReaderTraits& traits)
    : m_host(host), m_traits(traits), m_mode(setup.mode), m_setFileEnds(setup.setFileEnds) {
    for (SPLITTER_STREAM& stream : m_streams) InitStreamRecord(stream);
}

std::wstring CContainerReader::LeftOutTracksText(unsigned videos, unsigned sounds) {
    std::wstring text;
    // A count below 2 adds nothing. For 3 videos the text is "The recording holds 3 video tracks:
    // only one is shown, the other 2 are not."
    const auto note = [&text](unsigned count, const wchar_t* kind, const wchar_t* played) {
        if (count < 2) return;
        if (!text.empty()) text += L" ";
        text += L"The recording holds " + std::to_wstring(count) + L" " + kind + L" tracks: only one is " + played +
                L", the other " + (count == 2 ? std::wstring(L"one is") : std::to_wstring(count - 1) + L" are") +
                L" not.";
    };
    note(videos, L"video", L"shown");
    note(sounds, L"sound", L"heard");
    return text;
}

HRESULT CContainerReader::ParseData(const BYTE* pData, long cbData, long* pcbConsumed, long nEntry,
                                    const ReaderPlayback& playback) {
    // Stored before the parse, because ParseBlock takes its playback state from m_playback.
    m_playback = playback;
    const HRESULT hr = ParseBlock(pData, cbData, pcbConsumed, nEntry);
    // A single recording has no inner file ends, so the bookkeeping below is skipped for it.
    if (m_setFileEnds.empty() || pcbConsumed == nullptr) return hr;
    const LONGLONG start = playback.blockStart;
    std::lock_guard lock(m_endsReachedLock);
    // List entries are read in the order of their list, not of the bytes.
    if (start < 0 || m_traits.readsListEntries) {
        // Nothing here clears this again: from now on SetFileEndReached answers true for whatever
        // end it is asked about.
        m_blockPlaceUnknown = true;
        return hr;
    }
    // An end the block starts on was reached by the block before it, or
    // passed by the seek that started reading there.
    const LONGLONG reached = start + std::clamp<long>(*pcbConsumed, 0, cbData);
    // The ends must be in ascending order for this search. With ends 1000 and 2000, a block
    // starting at 1000 that uses 1000 bytes notes 2000 but not 1000; had it used 999 bytes, it
    // would note neither. The bytes used are held between 0 and cbData, so a wrong count cannot
    // mark an end beyond the block.
    for (auto end = std::upper_bound(m_setFileEnds.begin(), m_setFileEnds.end(), start);
         end != m_setFileEnds.end() && *end <= reached; ++end)
        m_setFileEndsReached.insert(*end);
    return hr;
}

bool CContainerReader::SetFileEndReached(LONGLONG end) {
    std::lock_guard lock(m_endsReachedLock);
    return m_blockPlaceUnknown || m_setFileEndsReached.count(end) > 0;
}

HRESULT CContainerReader::DescribeStream(int stream, StreamInfo* pInfo) {
    const bool video = stream <= VIDEO_STREAM2;
    CMediaType mt;
    mt.InitMediaType();
    mt.SetType(video ? &MEDIATYPE_Video : &MEDIATYPE_Audio);
    // Defaults that the builders start from and may replace.
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
    const HRESULT hr = video ? BuildVideoType(stream, mt) : BuildAudioType(stream, mt);
    pInfo->mediaTypes.assign(1, mt);
    // Copied after the type is built, because the builders write the frame rate, picture size and
    // codec data into the record; an earlier copy would miss them.
    std::copy(std::begin(m_streams), std::end(m_streams), pInfo->records.begin());
    return hr;
}

bool CContainerReader::NextListEntry(LONGLONG* pBegin, LONGLONG* pEnd, int* pEntry) {
    // The position moves only when an entry was found, so further calls at the list's end keep
    // returning false until RewindReadList.
    if (!ListEntrySpan(m_nextEntry, pBegin, pEnd)) return false;
    *pEntry = int(m_nextEntry++);
    return true;
}

void CContainerReader::ComputeStartOffset() {
    // Works on the records as they stand, so their start offsets and times must be filled before
    // this is called.
    const SPLITTER_STREAM& video1 = m_streams[VIDEO_STREAM1];
    LONGLONG offset = video1.llStartOffset;
    for (int stream = VIDEO_STREAM2; stream < kSplitterStreamCount; ++stream) {
        const SPLITTER_STREAM& record = m_streams[stream];
        if (!IsStreamPresent(record, stream)) continue;
        if (record.rtStreamStart >= video1.rtStreamStart && record.llStartOffset < offset) offset = record.llStartOffset;
    }
    m_llFirstMediaOffset = offset;
}

void CContainerReader::SetEndOfStream(BOOL bEndOfStream) {
    std::lock_guard<std::mutex> lock(m_csEndOfStream);
    m_bEndOfStream = bEndOfStream;
}

BOOL CContainerReader::IsEndOfStream() {
    std::lock_guard<std::mutex> lock(m_csEndOfStream);
    return m_bEndOfStream;
}

void CContainerReader::ArmFrameStep(bool bPrevious, const std::map<REFERENCE_TIME, REFERENCE_TIME>& frames) {
    // List and flag change under one lock, so the streaming thread cannot see the flag set with
    // the old list. Arming one direction leaves the other as it was, and a list not yet taken is
    // replaced.
    std::lock_guard<std::mutex> lock(m_csFrameStep);
    if (bPrevious) {
        m_prevFrames = frames;
        m_bPrevFramesPending = TRUE;
    } else {
        m_nextFrames = frames;
        m_bNextFramesPending = TRUE;
    }
}

REFERENCE_TIME CContainerReader::FrameTime(int stream, int, VIDEO_MODE mode) {
    if (mode > MP4_FHD_VIDEO_MODE) return 0;
    SPLITTER_STREAM record = StreamRecord(stream);
    if (record.ulFrameRateNum == 0 || record.ulFrameRateDen == 0) {
        if (!DefaultFrameRate(mode, &record.ulFrameRateNum, &record.ulFrameRateDen)) return 0;
        // The record above is a copy, so the default fraction is written back here; the next call
        // then finds it in the stream's record.
        SetStreamFrameRate(stream, record.ulFrameRateNum, record.ulFrameRateDen);
    }
    // The fraction is frames per second, turned over into 100 ns units and cut to a whole number:
    // 30000/1001 gives 333666. Both parts are nonzero here, unless DefaultFrameRate returned true
    // with a zero.
    return REFERENCE_TIME(double(record.ulFrameRateDen) / double(record.ulFrameRateNum) * 10000000.0);
}

SPLITTER_STREAM CContainerReader::StreamRecord(int stream) const {
    if (IsRecord(stream)) return m_streams[stream];
    SPLITTER_STREAM none;
    InitStreamRecord(none);
    return none;
}

void CContainerReader::SetStreamFrameRate(int stream, ULONG num, ULONG den) {
    if (!IsRecord(stream)) return;
    m_streams[stream].ulFrameRateNum = num;
    m_streams[stream].ulFrameRateDen = den;
}

void CContainerReader::SetStreamVideoFormat(int stream, const kvzparse::SEQ_HEADER& seq, INT width, INT height) {
    if (!IsRecord(stream)) return;
    SPLITTER_STREAM& record = m_streams[stream];
    record.seqHeader = seq;
    record.nPictureWidth = width;
    record.nPictureHeight = height;
}

void CContainerReader::SetStreamAudioFormat(int stream, const WAVEFORMATEX& format, const BYTE* config,
                                            INT configSize) {
    if (!IsRecord(stream)) return;
    SPLITTER_STREAM& record = m_streams[stream];
    record.waveFormat = format;
    // A negative size counts as 0, and a configuration longer than the record's buffer is cut to
    // fit; the size stored below is the number of bytes kept, not the number given.
    const size_t size = std::min(size_t(std::max(configSize, 0)), sizeof(record.audioConfig));
    if (size > 0) std::memmove(record.audioConfig, config, size);
    record.nAudioConfigSize = INT(size);
}

void CContainerReader::SetStreamConfigData(int stream, const BYTE* data, INT size) {
    if (!IsRecord(stream)) return;
    SPLITTER_STREAM& record = m_streams[stream];
    // Limited as the audio configuration is; with size 0 the data pointer is not touched, and the
    // old bytes stay but count as none.
    const size_t bytes = std::min(size_t(std::max(size, 0)), sizeof(record.pConfigData));
    if (bytes > 0) std::memmove(record.pConfigData, data, bytes);
    record.nConfigDataSize = INT(bytes);
}

void CContainerReader::SetStreamTimes(int stream, REFERENCE_TIME start, REFERENCE_TIME stop) {
    if (!IsRecord(stream)) return;
    m_streams[stream].rtStreamStart = start;
    m_streams[stream].rtStreamStop = stop;
}

REFERENCE_TIME CContainerReader::LastFrameDuration(int stream) const {
    return IsRecord(stream) ? m_streams[stream].rtLastFrameDuration : 0;
}

void CContainerReader::SetLastFrameDuration(int stream, REFERENCE_TIME duration) {
    if (IsRecord(stream)) m_streams[stream].rtLastFrameDuration = duration;
}

IndexedStreamRecord CContainerReader::IndexedStream(STREAM_TYPE stream) const {
    IndexedStreamRecord record;
    record.info.streamType = UNDEF_STREAM;
    if (!IsIndexedStream(stream)) return record;
    const SPLITTER_STREAM& own = m_streams[stream];
    // Takes only the STREAM_INFO part of the record; the two times travel beside it.
    record.info = own;
    record.rtStreamStart = own.rtStreamStart;
    record.rtStreamStop = own.rtStreamStop;
    return record;
}

void CContainerReader::SetIndexedStream(STREAM_TYPE stream, const IndexedStreamRecord& record) {
    if (!IsIndexedStream(stream)) return;
    SPLITTER_STREAM& own = m_streams[stream];
    // Assigning through the STREAM_INFO base leaves the fields that SPLITTER_STREAM adds
    // untouched, so an update from the indexer does not wipe what the reader keeps there.
    static_cast<STREAM_INFO&>(own) = record.info;
    own.rtStreamStart = record.rtStreamStart;
    own.rtStreamStop = record.rtStreamStop;
}

StreamBounds CContainerReader::FrameStepBounds(STREAM_TYPE stream) const {
    if (!IsIndexedStream(stream)) return {};
    const SPLITTER_STREAM& own = m_streams[stream];
    // The first value tells whether the record's type matches its own slot.
    return {own.streamType == stream, own.llStartCTS, own.ulStartCTS, own.rtStreamStart, own.rtStreamStop};
}

void CContainerReader::SetStreamResolution(int stream, VIDEO_MODE mode) {
    if (stream < VIDEO_STREAM1 || stream > VIDEO_STREAM2) return;
    SPLITTER_STREAM& record = m_streams[stream];
    // The default is used only when both sides are 0, and it is written into the record, so later
    // readers see it as the stream's picture size.
    if (record.nPictureWidth == 0 && record.nPictureHeight == 0) {
        splitrules::DefaultPictureSize(mode, &record.nPictureWidth, &record.nPictureHeight);
    }
    const int code = splitrules::ResolutionCode(record.nPictureWidth, record.nPictureHeight);
    // A negative code means the size has none; it is logged and the record gets code 0.
    if (code >= 0) {
        record.nResolutionCode = code;
        return;
    }
    FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::SetStreamResolution() - Invalid Resolution: " << record.nPictureWidth
                        << "x" << record.nPictureHeight;
    record.nResolutionCode = 0;
}

void CContainerReader::ResetStreamsForSeek() {
    for (int stream = 0; stream < kSplitterMediaStreamCount; ++stream) {
        m_streams[stream].ulSampleNumSinceSeek = 0;
        // Back to the value of a fresh record; 0 would look like a real frame time.
        m_streams[stream].rtPrevFrameTime = -1;
    }
    m_streams[VIDEO_STREAM1].bStreamStarted = 0;
    m_streams[VIDEO_STREAM2].bStreamStarted = 0;
}

void CContainerReader::SetOrigin(REFERENCE_TIME rtOrigin, int nStream) {
    m_rtOrigin = rtOrigin;
    m_nOriginStream = nStream;
}

REFERENCE_TIME CContainerReader::MediaTimeOfTicks(LONGLONG ticks) const {
    // With an origin of 4000000, 90000 ticks (one second, 10000000 units) give 6000000.
    return kvzparse::Kvz90kHzTo100ns(double(ticks)) - Origin();
}

// Never shrinks unless forced: a compare-and-swap keeps the larger value
// against a writer on another thread.
HRESULT CContainerReader::SetDuration(REFERENCE_TIME rt, BOOL bForce) {
    if (rt < 0) return E_FAIL;
    if (rt == 0) return S_FALSE;
    REFERENCE_TIME kept = rt;
    if (bForce) {
        m_duration.store(rt);
    } else {
        REFERENCE_TIME current = m_duration.load();
        // A failed exchange loads the stored value into current, so the test runs again and the
        // loop ends once another thread has stored as much or more. With 50 stored, a call with 40
        // never enters the loop and keeps 50.
        while (rt > current && !m_duration.compare_exchange_weak(current, rt)) {
        }
        kept = std::max(rt, current);
    }
    // The host is told even when the stored duration did not change, and on the calling thread.
    m_host.DurationChanged(kept);
    return S_OK;
}
