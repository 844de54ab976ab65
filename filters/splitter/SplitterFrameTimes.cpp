// Frame-time queries of the player: stream presence, start, interlacing,
// frame durations and where frames start and end.
#include <cstdlib>

#include "FrameStepQueries.h"
#include "FrameTimeQueries.h"
#include "KVZParser.h"
#include "KVZSplitterFilter.h"
#include "KVZTime.h"
#include "log/FILELog.h"
#include "pins/SplitterInputPin.h"
#include "pins/VideoOutputPin.h"

namespace {

// The cast to unsigned turns a negative value into a very large one, so a single comparison covers
// both ends of the range.
bool IsValidStream(STREAM_TYPE stream) { return unsigned(stream) <= unsigned(AUDIO_STREAM2); }
// Accepts 0 and 1 only: -1 becomes 4294967295 and fails the same test as 2 does.
bool IsVideoStream(int stream) { return unsigned(stream) <= 1u; }

}  // namespace

// An absent stream is a regular answer here, FALSE with S_OK, whereas the start and duration
// queries below return S_FALSE for it.
HRESULT CKVZSplitterFilter::GetStreamValidation(STREAM_TYPE stream, BOOL* pbValid) {
    if (!IsValidStream(stream)) return E_INVALIDARG;
    if (pbValid == nullptr) return E_POINTER;
    *pbValid = IsStreamPresent(StreamRecord(stream), stream) ? TRUE : FALSE;
    return S_OK;
}

HRESULT CKVZSplitterFilter::GetStreamInterlacing(int nStream, int* pnInterlaced) {
    if (!IsVideoStream(nStream)) return E_INVALIDARG;
    if (pnInterlaced == nullptr) return E_POINTER;
    // The answer names progressive pictures: 1 when the stream is not interlaced.
    *pnInterlaced = StreamRecord(nStream).seqHeader.bInterlaced == 0 ? 1 : 0;
    return S_OK;
}

HRESULT CKVZSplitterFilter::GetStreamStartTime(STREAM_TYPE stream, REFERENCE_TIME* prtStart) {
    if (!IsValidStream(stream)) return E_INVALIDARG;
    if (prtStart == nullptr) return E_POINTER;
    // S_FALSE leaves the caller's variable untouched and still passes a SUCCEEDED test, so callers
    // must compare with S_OK before they use the time.
    if (!IsStreamPresent(StreamRecord(stream), stream)) return S_FALSE;
    *prtStart = StreamRecord(stream).rtStreamStart;
    return S_OK;
}

HRESULT CKVZSplitterFilter::GetStreamFrameDuration(int nStream, REFERENCE_TIME* prtDuration) {
    if (!IsVideoStream(nStream)) return E_INVALIDARG;
    if (prtDuration == nullptr) return E_POINTER;
    if (!IsStreamPresent(StreamRecord(nStream), nStream)) return S_FALSE;
    return kvzparse::StreamFrameDuration(StreamRecord(nStream), *prtDuration);
}

HRESULT CKVZSplitterFilter::GetFrameDurationAtTime(int nStream, REFERENCE_TIME rt, REFERENCE_TIME* prtDuration) {
    // A time outside the whole recording is an invalid argument, while one inside it but outside
    // this camera's span is S_FALSE further down. With a recording of 60 s and a camera that stops
    // at 50 s, 70 s gives E_INVALIDARG and 55 s gives S_FALSE.
    if (!IsVideoStream(nStream) || rt < 0 || rt > GetDuration()) return E_INVALIDARG;
    if (prtDuration == nullptr) return E_POINTER;
    const SPLITTER_STREAM record = StreamRecord(nStream);
    if (!IsStreamPresent(record, nStream) || rt < record.rtStreamStart || rt > record.rtStreamStop) return S_FALSE;
    auto* pin = static_cast<CVideoOutputPin*>(GetOutputPin(nStream));
    if (pin == nullptr) return S_FALSE;
    // The frame rate may change during a recording, so the rate in force at rt is looked up first
    // and then turned into a frame duration.
    return pin->GetAvgSampleTimeFromFrameRate(pin->FrameRates().Lookup(rt), prtDuration);
}

HRESULT CKVZSplitterFilter::GetNextFrameStartTime(long lVideoIdx, REFERENCE_TIME rtMediaTime,
                                                  REFERENCE_TIME* prtStart) {
    if (!IsVideoStream(int(lVideoIdx))) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::GetNextFrameStartTime(EXITING) - Invalid parameter lVideoIdx: "
                            << lVideoIdx;
        return E_INVALIDARG;
    }
    const REFERENCE_TIME duration = GetDuration();
    if (rtMediaTime < 0 || rtMediaTime > duration) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::GetNextFrameStartTime(EXITING) - Invalid parameter rtMediaTime: "
                            << rtMediaTime;
        return E_INVALIDARG;
    }
    if (prtStart == nullptr) return E_POINTER;
    const SPLITTER_STREAM record = StreamRecord(lVideoIdx);
    auto* pin = static_cast<CVideoOutputPin*>(GetOutputPin(int(lVideoIdx)));
    auto* video1 = static_cast<CVideoOutputPin*>(GetOutputPin(VIDEO_STREAM1));
    if (!IsStreamPresent(record, int(lVideoIdx)) || rtMediaTime < record.rtStreamStart ||
        rtMediaTime > record.rtStreamStop || pin == nullptr || video1 == nullptr) {
        return S_FALSE;
    }
    // The step starts from the later of the asked time and the play position: asked for 2 s while
    // playback is at 5 s, the method looks for the frame after 5 s.
    const REFERENCE_TIME t = std::max(rtMediaTime, GetMediaPosition());
    REFERENCE_TIME d = 0;
    // Without a frame time there is no grid to step on.
    if (FAILED(pin->GetAvgSampleTimeFromFrameRate(pin->FrameRates().Lookup(t), &d)) || d <= 0) return E_UNEXPECTED;
    // A step that reaches the end is cut to the duration. With a duration of 100000000, t at
    // 99700000 and d at 400000, the sum is 100100000 and the answer 100000000. Unlike the S_FALSE
    // above, this one does set the result.
    if (t + d >= duration) {
        *prtStart = duration;
        return S_FALSE;
    }
    LONGLONG offset = 0;
    REFERENCE_TIME delta = 0;
    // Video 1's pin does the conversion for both cameras and is told which one is meant by the
    // index. Only delta is used afterwards, to place the result on the frame grid; the byte offset
    // is dropped.
    const HRESULT hr = video1->ConvertTimeToByteOffset(int(lVideoIdx), &offset, t + d, &delta);
    // Success codes other than S_OK also end the query, and are passed to the caller unchanged.
    if (hr != S_OK) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::GetNextFrameStartTime(EXITING) - ConvertTimeToByteOffset() FAILED";
        return hr;
    }
    *prtStart = kvzparse::NextFrameStartOnGrid(t, d, delta);
    return S_OK;
}

REFERENCE_TIME CKVZSplitterFilter::MediaTimeOfTicks(LONGLONG ticks) const {
    // A connected reader converts ticks by its own rule; without one the plain 90 kHz conversion
    // applies, in which 90000 ticks make 10000000 units, or one second.
    return m_pReader ? m_pReader->MediaTimeOfTicks(ticks) : kvzparse::Kvz90kHzTo100ns(double(ticks));
}

// The displayed stream: Video 1 while stream 0 is shown, else Video 2.
HRESULT CKVZSplitterFilter::GetCurrentStreamFirstFrameTimes(REFERENCE_TIME* prtStart, REFERENCE_TIME* prtDuration) {
    if (prtStart == nullptr || prtDuration == nullptr) return E_POINTER;
    if (Indexer() == nullptr) return E_POINTER;
    const SPLITTER_STREAM record = StreamRecord(GetCurrentStreamIndex() == 0 ? VIDEO_STREAM1 : VIDEO_STREAM2);
    // A negative value means that no first frame is known. Zero is a valid time and passes.
    if (record.llFirstCTS < 0) return E_UNEXPECTED;
    *prtDuration = record.rtInitialFrameDuration;
    *prtStart = MediaTimeOfTicks(record.llFirstCTS);
    return S_OK;
}

HRESULT CKVZSplitterFilter::GetCurrentStreamLastFrameTimes(REFERENCE_TIME* prtStart, REFERENCE_TIME* prtDuration) {
    if (prtStart == nullptr || prtDuration == nullptr) return E_POINTER;
    if (Indexer() == nullptr) return E_POINTER;
    const SPLITTER_STREAM record = StreamRecord(GetCurrentStreamIndex() == 0 ? VIDEO_STREAM1 : VIDEO_STREAM2);
    // Video 1's record goes along as the reference, and the video mode decides whether the time is
    // rebased. This query and GetStreamLastFrameTimes each use a rule of their own for that, so
    // their answers for one stream may differ.
    const auto times =
        kvzparse::GetLastFrameTimes(record, StreamRecord(VIDEO_STREAM1),
                                    kvzparse::CurrentStreamLastFrameRebased(GetCurrentVideoMode()),
                                    MediaTimeOfTicks(record.llLastCTS));
    *prtStart = times.start;
    *prtDuration = times.duration;
    return S_OK;
}

HRESULT CKVZSplitterFilter::GetStreamLastFrameTimes(int nStream, REFERENCE_TIME* prtStart,
                                                    REFERENCE_TIME* prtDuration) {
    if (prtStart == nullptr || prtDuration == nullptr) return E_POINTER;
    if (Indexer() == nullptr) return E_POINTER;
    // Any number other than 0 selects Video 2; there is no range check here.
    const SPLITTER_STREAM record = StreamRecord(nStream == 0 ? VIDEO_STREAM1 : VIDEO_STREAM2);
    const auto times = kvzparse::GetLastFrameTimes(record, StreamRecord(VIDEO_STREAM1),
                                                   kvzparse::StreamLastFrameRebased(GetCurrentVideoMode()),
                                                   MediaTimeOfTicks(record.llLastCTS));
    *prtStart = times.start;
    *prtDuration = times.duration;
    return S_OK;
}

bool CKVZSplitterFilter::LastPicture(int stream, REFERENCE_TIME* start, REFERENCE_TIME* end) {
    const int type = stream == 0 ? VIDEO_STREAM1 : VIDEO_STREAM2;
    const SPLITTER_STREAM record = StreamRecord(type);
    // Before the index is read the last frame's time is a guess from the duration.
    if (Indexer() == nullptr || !IsStreamPresent(record, type) || record.llLastCTS <= 0) return false;
    REFERENCE_TIME duration = 0;
    // On every false return both outputs are left unwritten. A null start ends here through
    // E_POINTER, but end is not checked and must be valid.
    if (FAILED(GetStreamLastFrameTimes(stream, start, &duration))) return false;
    *end = *start + duration;
    return true;
}

HRESULT CKVZSplitterFilter::GetCurrentStreamLastIFrameTime(REFERENCE_TIME* prtTime) {
    if (prtTime == nullptr) return E_POINTER;
    const int stream = GetCurrentStreamIndex() == 0 ? VIDEO_STREAM1 : VIDEO_STREAM2;
    // An absent stream is an error here, not the S_FALSE that GetStreamStartTime gives.
    if (!IsStreamPresent(StreamRecord(stream), stream)) return E_FAIL;
    *prtTime = kvzparse::Kvz90kHzTo100ns(double(StreamRecord(stream).llLastIFrameCTS));
    return S_OK;
}

HRESULT CKVZSplitterFilter::IsFileComplete() {
    if (!m_pInputPin || m_pInputPin->AsyncReader() == nullptr) return E_FAIL;
    LONGLONG total = 0, available = 0;
    m_pInputPin->Length(&total, &available);
    // Both answers are success codes, so callers must compare with S_OK: 700 bytes available of
    // 1000 give S_FALSE, all 1000 give S_OK.
    return available < total ? S_FALSE : S_OK;
}

HRESULT CKVZSplitterFilter::ResetFrameInfo() {
    m_pFrameSteps->ResetFrameInfo();
    return S_OK;
}
