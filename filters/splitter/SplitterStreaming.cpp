// The splitter while the graph plays: input bytes to the parser, seeking,
// end of stream, the player's Init and Abort.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "IKVZCameraEnds.h"
#include "KVZSplitterFilter.h"
#include "ReadFailure.h"
#include "SplitterIndexer.h"
#include "com/ComPtr.h"
#include "dshow/GraphClasses.h"
#include "log/FILELog.h"
#include "pins/SplitterInputPin.h"
#include "pins/SplitterOutputPin.h"
#include "util/StringHelpers.h"
#include "win32/Strings.h"

namespace {

// Frames past the end of a cut file are counted one by one (each is kept to
// be counted once) up to this many, over two hours at 30 frames a second;
// the log tells the whole number.
constexpr LONGLONG kMostFramesCountedPastTheEnd = 1 << 18;
// The damage key of a set's file cut short: its end in the joined stream,
// under a stream of its own, so that no frame's time or byte is taken for it.
constexpr int kCutSetFile = -2;

}  // namespace

// A stretch of damage is counted frame by frame in one parse; the player
// hears the whole of it soon after, not only at the end of the stream.
HRESULT CKVZSplitterFilter::ProcessInputSample(IMediaSample* pSample) {
    const HRESULT hr = ParseInputSample(pSample);
    ReportDamagedFrames(true);
    return hr;
}

HRESULT CKVZSplitterFilter::ParseInputSample(IMediaSample* pSample) {
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    const LONG length = pSample->GetActualDataLength();
    if (length < 1 || !m_pReader) return S_OK;
    long consumed = 0;
    if (m_pReader->Traits().readsListEntries) {
        return m_pReader->ParseData(data, length, &consumed, m_pInputPin->DeliveredEntry(), CurrentPlayback());
    }

    // Front to back: the parser sees everything buffered in one block, so a
    // box cut by a read boundary is parsed whole with the next read.
    const HRESULT aborted = IsFlushing() ? S_FALSE : S_OK;
    // Where the sample's bytes lie in the input, from the pull reader's piece:
    // the sample's times count from where the last seek began reading.
    const LONGLONG place = m_pInputPin->DeliveredByte();
    // This thread is the buffer's only reader. Bytes the parse left that fill
    // it so far that the sample does not fit are a piece the parse cannot
    // finish even in the whole buffer: waiting for room would hold playback
    // for good, without a word.
    const LONG left = m_pRingBuffer->Count();
    if (length > m_pRingBuffer->Capacity() - left) {
        if (IsFlushing()) return S_FALSE;
        ReadFailure failure;
        failure.step = ReadFailure::Step::Oversized;
        failure.code = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
        failure.begin = place >= 0 ? place - left : -1;
        failure.actual = m_pRingBuffer->Capacity();
        ReadFailed(failure);
        return S_FALSE;
    }
    const LONG written = m_pRingBuffer->Write(data, length);
    m_llBufferedEnd = place >= 0 && written >= 0 ? place + written : -1;
    if (written == CRingBuffer::kAborted || written == CRingBuffer::kClosed) return aborted;
    if (written < length) return S_FALSE;
    // A piece the parse takes whole (a large picture) is not read out of the
    // buffer, parsed and put back with every sample until it has all come.
    if (LONGLONG(m_pRingBuffer->Count()) < m_pReader->BytesWanted()) return S_OK;
    return ParseBufferedInput();
}

// The buffered bytes end where the last sample written ended: the `taken`
// bytes just read from the buffer's front start that much and the rest
// before it.
ReaderPlayback CKVZSplitterFilter::BufferedPlayback(LONG taken) {
    ReaderPlayback playback = CurrentPlayback();
    if (m_llBufferedEnd >= 0) playback.blockStart = m_llBufferedEnd - m_pRingBuffer->Count() - taken;
    return playback;
}

HRESULT CKVZSplitterFilter::ParseBufferedInput() {
    const HRESULT aborted = IsFlushing() ? S_FALSE : S_OK;
    const LONG n = std::min(m_pRingBuffer->Count(), m_cbWorkBuffer);
    if (n <= 0) return S_OK;
    const LONG read = m_pRingBuffer->Read(m_pWorkBuffer.get(), n);
    if (read != n) return aborted;
    long consumed = 0;
    const HRESULT hr = m_pReader->ParseData(m_pWorkBuffer.get(), n, &consumed, -1, BufferedPlayback(n));
    consumed = std::clamp<long>(consumed, 0, n);
    if (consumed < n) {
        const LONG rest = m_pRingBuffer->Write(m_pWorkBuffer.get() + consumed, n - LONG(consumed));
        if (rest != n - LONG(consumed)) return aborted;
    }
    return hr;
}

HRESULT CKVZSplitterFilter::EndOfStream() {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::EndOfStream(ENTERING)";
    // The reader may reach the end of the old range while a seek flushes:
    // that end belongs to no segment. Passed on, it would end the new one
    // before its first picture (and clear a pending frame step).
    if (IsFlushing()) {
        FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::EndOfStream(EXITING) - flushing, dropped";
        return S_OK;
    }
    // A parser that holds each picture until the next one begins is told of
    // the end even when every byte was parsed already; otherwise the last
    // picture is lost whenever a read ends exactly at a block's end.
    const bool holdsAFrame = m_pReader && m_pReader->Traits().holdsLastFrame;
    if (m_pRingBuffer && (m_pRingBuffer->Count() > 0 || holdsAFrame) && m_pReader) {
        const LONG n = std::min(m_pRingBuffer->Count(), m_cbWorkBuffer);
        if (n == 0 || m_pRingBuffer->Read(m_pWorkBuffer.get(), n) == n) {
            m_pReader->SetEndOfStream(TRUE);
            long consumed = 0;
            m_pReader->ParseData(m_pWorkBuffer.get(), n, &consumed, -1, BufferedPlayback(n));
        }
    }
    CountFramesPastTheEnd();
    {
        std::lock_guard<std::recursive_mutex> lock(m_csPinMap);
        if (IsFlushing()) {
            FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::EndOfStream(EXITING) - flushing, dropped";
            return S_OK;
        }
        ResetFrameInfo();
        ReportDamagedFrames();
        for (auto& entry : m_outputPins) {
            if (entry.second->IsConnected()) entry.second->DeliverEndOfStream();
        }
    }
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::EndOfStream(EXITING)";
    return S_OK;
}

// A file that ends before what its side index or header says (a copy or a
// download that stopped early) has played every frame it holds; the frames
// it lacks are told as damage, so that its end does not pass for the
// recording's. Where the side index lists them (key frames past the end,
// the frames between at the frame rate) each is counted up to the last
// listed key frame; where only the header's size tells the cut, the cut
// counts once. A source still growing does not end its stream before its
// bytes came. A set's files are checked each on its own (CountCutFilesOfTheSet).
void CKVZSplitterFilter::CountFramesPastTheEnd() {
    if (!m_pReader || IsFlushing()) return;
    LONGLONG total = 0, available = 0;
    if (FAILED(GetInputLength(&total, &available)) || available <= 0 || (total > 0 && available < total)) return;
    if (m_files.InterviewRoom()) {
        CountCutFilesOfTheSet();
        return;
    }
    const std::optional<ListedKeyFrame> listed = m_pIndexer ? m_pIndexer->ListedPastTheEnd() : std::nullopt;
    if (listed && listed->offset >= available) {
        const LONGLONG lastKey = listed->offset;
        const REFERENCE_TIME lastKeyTime = listed->time;
        REFERENCE_TIME played = 0;
        const LONGLONG missing = FramesUpToListedKeyFrame(lastKeyTime, &played);
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CountFramesPastTheEnd() - the file ends at byte " << available
                              << ", before the key frame its index lists at byte " << lastKey << " ("
                              << FormatDuration(lastKeyTime) << "): " << std::max<LONGLONG>(missing, 1)
                              << " frames after " << FormatDuration(played) << " are missing, counted as damaged";
        CountFramesAfter(played, missing, available);
        return;
    }
    const LONGLONG declared = m_pReader->DeclaredEnd();
    if (declared > available) {
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CountFramesPastTheEnd() - the file ends "
                              << (declared - available) << " bytes before the end its header gives (byte " << declared
                              << "): what lay there is missing, counted as one damaged frame";
        CountDamagedFrame(VIDEO_STREAM1, available);
        return;
    }
    // Bytes after the last box that hold none have no picture after them to
    // count them by: told as a cut is, once.
    const LONGLONG noBox = m_pReader->NoBoxBytesAtTheEnd();
    if (noBox <= 0 || noBox > available) return;
    FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CountFramesPastTheEnd() - " << WideToUtf8(ShownRecordingName(m_files.SingleName()))
                          << ": the file ends on " << noBox << " bytes (from byte " << (available - noBox)
                          << ") that could not be read as boxes: passed over as damage, counted as one damaged frame";
    CountDamagedFrame(VIDEO_STREAM1, available);
}

// The frames between the last picture Video 1 showed (*pPlayed) and a key
// frame a side index lists at media time `lastKeyTime`, that key frame
// included: what a cut before it took. 0 when the times do not tell (no
// frame time, no picture shown, or the key frame not after it).
LONGLONG CKVZSplitterFilter::FramesUpToListedKeyFrame(REFERENCE_TIME lastKeyTime, REFERENCE_TIME* pPlayed) {
    const REFERENCE_TIME frame = m_pReader->StreamRecord(VIDEO_STREAM1).rtInitialFrameDuration;
    *pPlayed = 0;
    const bool timed = frame > 0 && LastVideo1Start(pPlayed) && lastKeyTime > *pPlayed;
    return timed ? (lastKeyTime - *pPlayed + frame / 2) / frame : 0;
}

// Each frame by its time, so that a second pass to the end counts none
// again; once, by the byte the file ends at, where the times told none.
void CKVZSplitterFilter::CountFramesAfter(REFERENCE_TIME played, LONGLONG missing, LONGLONG fileEnd) {
    if (missing <= 0) {
        CountDamagedFrame(VIDEO_STREAM1, fileEnd);
        return;
    }
    const REFERENCE_TIME frame = m_pReader->StreamRecord(VIDEO_STREAM1).rtInitialFrameDuration;
    for (LONGLONG k = 1; k <= std::min(missing, kMostFramesCountedPastTheEnd); ++k)
        CountDamagedFrame(VIDEO_STREAM1, played + k * frame);
}

// The source plays a set's files as one stream: a file cut short (its last,
// or one the set goes on from to the next without a sign) ends nowhere the
// reader could tell from the stream's end. Each file is checked against what
// its own bytes and side index say and told naming it. The pictures a cut in
// the middle took are counted by the parse, each once, by the gap they left
// before the next file's first; where it passed over the cut without such a
// gap, the cut counts once (a set's index spans its files, and the frames
// after a cut in the middle are the next file's). A cut the playback never
// went over (a seek passed it by, reading on from a later file) is told but
// not counted: the count is of the damage met in what was played. The last
// file's cut counts each frame its side index lists past the last picture
// shown, as a single file's does; without the index nothing tells how many
// pictures it lost, and it counts once (the count the player shows has no
// word for "unknown", so the log says so). A cut no bytes tell (between two
// boxes, without the side index) goes untold.
void CKVZSplitterFilter::CountCutFilesOfTheSet() {
    const std::vector<SetFile> files = m_files.SetFiles();
    if (files.empty()) return;
    // Files measured again since the source joined them (one still being
    // written) would put every later file's bytes elsewhere.
    LONGLONG total = 0, available = 0;
    if (FAILED(GetInputLength(&total, &available)) || files.back().start + files.back().size != available) {
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CountFramesPastTheEnd() - the set's files add up to "
                              << files.back().start + files.back().size << " bytes, its stream to " << available
                              << ": the files are not checked for a cut";
        return;
    }
    for (const SetFile& file : files) {
        if (IsFlushing()) return;
        const std::string name = WideToUtf8(ShownRecordingName(file.name));
        const LONGLONG fileEnd = file.start + file.size;
        const bool last = &file == &files.back();
        // Where the parse passed over the cut box (or, the file cut between
        // two boxes, over the end its side index tells) and the next file's
        // first picture came later than the frame after the file's last, the
        // pictures in between were counted one by one: they are what the cut
        // took, and the file's one frame would count them again.
        const bool counted = m_pReader->CutCountedByItsPictures(fileEnd);
        const bool playedOver = last || m_pReader->SetFileEndReached(fileEnd);
        const char* const howCounted =
            counted       ? ", counted as the pictures lost before the next file's first"
            : !playedOver ? ", not counted: playback did not go over it (a seek passed it by, into a later file)"
            : last        ? ", how many pictures it lost nothing tells: counted as one damaged frame"
                          : ", counted as one damaged frame";
        const std::optional<ListedKeyFrame> listed =
            file.index.empty() ? std::nullopt : LastListedKeyFrame(file.index);
        if (listed && listed->offset >= file.size) {
            // The last file's listed key frames lie on the set's clock: the
            // frames from the last picture shown up to the last of them are
            // what the cut took, each counted.
            const std::optional<REFERENCE_TIME> keyTime =
                last ? m_pReader->MediaTimeOfClock(listed->clock) : std::nullopt;
            REFERENCE_TIME played = 0;
            const LONGLONG missing = keyTime ? FramesUpToListedKeyFrame(*keyTime, &played) : 0;
            FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CountFramesPastTheEnd() - " << name
                                  << ": the file ends at byte " << file.size
                                  << ", before the key frame its index lists at byte " << listed->offset << " ("
                                  << FormatDuration(listed->time) << " into the file): what lay there is missing"
                                  << (missing > 0 ? ", " + std::to_string(missing) + " frames after " +
                                                        FormatDuration(played) + ", counted as damaged"
                                                  : std::string(howCounted));
            if (missing > 0) {
                CountFramesAfter(played, missing, fileEnd);
                continue;
            }
        } else {
            const CContainerReader::FileEnd end = m_pReader->DeclaredEndOfSetFile(file.start, file.size);
            if (end.noBoxBytes > 0 && end.noBoxBytes <= file.size) {
                FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CountFramesPastTheEnd() - " << name
                                      << ": the file ends on " << end.noBoxBytes << " bytes (from byte "
                                      << (file.size - end.noBoxBytes)
                                      << ") that could not be read as boxes: passed over as damage"
                                      << (counted       ? ", counted as the pictures lost before the next file's first"
                                          : playedOver ? ", counted as one damaged frame"
                                                       : howCounted);
                if (!counted && playedOver) CountDamagedFrame(kCutSetFile, fileEnd);
                continue;
            }
            if (end.declared <= file.size) {
                // No header gives the end (a Matroska Segment of unknown
                // size, a live recording's), yet the parse passed over the
                // file's last bytes as damage into the next file: its last
                // element runs on past its end (cut there), or it ends on
                // bytes that hold none.
                if (counted) {
                    FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CountFramesPastTheEnd() - " << name
                                          << ": the file ends at byte " << file.size
                                          << " amid bytes passed over as damage into the next file (an element "
                                             "running on past its end, or none): what lay there is missing; no "
                                             "header gives how far the file went on, so the pictures it lost are "
                                             "counted only as far as the times before the next file's first tell "
                                             "(where the next file's clock starts again, no more than the one "
                                             "stretch passed over)";
                }
                continue;
            }
            FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CountFramesPastTheEnd() - " << name << ": the file ends "
                                  << (end.declared - file.size) << " bytes before the end its header gives (byte "
                                  << end.declared << ")"
                                  << (end.sizeRead ? "" : ", the end of a box header cut before its size: whatever "
                                                          "followed it is missing too")
                                  << ": what lay there is missing" << howCounted;
        }
        if (!counted && playedOver) CountDamagedFrame(kCutSetFile, fileEnd);
    }
}

HRESULT CKVZSplitterFilter::Seek(LONGLONG llStartPos, LONGLONG llStopPos, REFERENCE_TIME rtStart,
                                 REFERENCE_TIME rtStop, double dRate, REFERENCE_TIME rtRequestedSeekTime) {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::Seek(ENTERING) - llStartPos: " << llStartPos
                       << ", llStopPos: " << llStopPos << ", rtStart: " << rtStart << ", rtStop: " << rtStop
                       << ", dRate: " << dRate << ", rtRequestedSeekTime: " << rtRequestedSeekTime;
    const bool indexDriven = m_pReader && m_pReader->Traits().readsListEntries;

    // An index-driven seek must find its entry before anything is touched,
    // so that a miss leaves the reader running where it was.
    int startEntry = -1;
    if (m_pReader) {
        const HRESULT found = m_pReader->FindSeekEntry(llStartPos, rtStart, &startEntry);
        if (FAILED(found)) return found;
    }

    const BOOL paused = m_pInputPin->PauseForSeek();
    // Also when the reader had already read to the end and stopped pulling:
    // the new segment needs its start, and the parser must not answer the
    // old end of stream at once (the picture at the new time never came).
    m_segment.Set({.start = rtRequestedSeekTime, .stop = rtStop, .rate = dRate});
    if (m_pReader) m_pReader->SetEndOfStream(FALSE);

    // The pull thread is the ring buffer's only reader and writer, and it is
    // paused (or idle) here, so nobody waits in it. Its aborts are not set:
    // with nobody to take them they would stay pending and cut the first
    // transfer after the seek short, dropping bytes.
    ResetStreamsForSeek();
    if (m_pRingBuffer) m_pRingBuffer->Reset();

    if (indexDriven) m_pReader->SetStartEntry(startEntry);
    if (m_pIKVZTransformFilter) {
        CSplitterOutputPin* video1 = GetOutputPin(VIDEO_STREAM1);
        m_pIKVZTransformFilter->SetMediaTime(GetMediaPosition(), video1 != nullptr ? video1->MediaOffset() : 0);
    }
    // Everything the pull thread reads is reset before the reader moves:
    // without a thread yet, repositioning starts one, which must not meet a
    // parser being reset under it.
    if (m_pReader) m_pReader->Reset(llStartPos);
    m_dualStream.Update([](DualStreamDelivery& delivery) {
        if (delivery.pending == kNoDualStreamPending) return;
        delivery.current = delivery.pending;
        delivery.pending = kNoDualStreamPending;
    });
    BOOL useStop = indexDriven ? TRUE : FALSE;
    if (m_bPrevFrameStepPending) {
        m_bPrevFrameStepPending = FALSE;
        useStop = FALSE;
    } else if (m_bNextFrameStepPending) {
        m_bNextFrameStepPending = FALSE;
        useStop = FALSE;
    }
    m_pInputPin->SeekBytes(llStartPos, llStopPos, useStop);
    if (paused) m_pInputPin->WaitForDataAndRestart();
    return S_OK;
}

// On the seeking caller's thread, the pull thread paused: the reader's
// per-seek counters need no lock of their own.
void CKVZSplitterFilter::ResetStreamsForSeek() {
    for (int stream = 0; stream < kSplitterMediaStreamCount; ++stream) {
        CSplitterOutputPin* pin = GetOutputPin(stream);
        if (pin != nullptr) pin->SetNewSegment(TRUE);
    }
    if (m_pReader) m_pReader->ResetStreamsForSeek();
}

HRESULT CKVZSplitterFilter::Init() {
    HRESULT hr = GetDirectShowInterfaces();
    if (FAILED(hr)) return hr;
    if (!m_pIKVZTransformFilter) return hr;
    for (int stream = VIDEO_STREAM1; stream <= VIDEO_STREAM2; ++stream) {
        const SPLITTER_STREAM record = StreamRecord(stream);
        if (!IsStreamPresent(record, stream)) continue;
        m_rtVideoStreamStart[stream] = record.rtStreamStart;
        m_rtVideoStreamStop[stream] = record.rtStreamStop;
        hr = m_pIKVZTransformFilter->SetStreamTimeRange(stream, m_rtVideoStreamStart[stream],
                                                        m_rtVideoStreamStop[stream]);
        TellCameraEnd(stream);
    }
    return hr;
}

// The range above may stretch a camera's last picture to the other camera's
// end (cameras ending less than a second apart): the transform filter is
// also told where the camera's own pictures end, by its own frame time.
void CKVZSplitterFilter::TellCameraEnd(int stream) {
    bpcom::ComPtr<IKVZCameraEnds> ends;
    if (FAILED(ends.QueryFrom(m_pIKVZTransformFilter.Get(), IID_IKVZCameraEnds)) || !ends) return;
    const SPLITTER_STREAM record = StreamRecord(stream);
    REFERENCE_TIME last = 0, duration = 0;
    if (record.llLastCTS <= 0 || FAILED(GetStreamLastFrameTimes(stream == VIDEO_STREAM1 ? 0 : 1, &last, &duration)))
        return;
    ends->SetCameraEnd(stream == VIDEO_STREAM1 ? 0 : 1, last + std::max<REFERENCE_TIME>(record.rtInitialFrameDuration, 0));
}

HRESULT CKVZSplitterFilter::GetDirectShowInterfaces() {
    if (m_pGraph == nullptr) return E_UNEXPECTED;
    if (!m_pIKVZTransformFilter) {
        bpcom::ComPtr<ICaptureGraphBuilder2> builder;
        HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL, IID_ICaptureGraphBuilder2,
                                      builder.PutVoid());
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG)
                << "CKVZSplitterFilter::GetDirectShowInterfaces(EXITING) - CoCreateInstance(ICaptureGraphBuilder2) Failed";
            return hr;
        }
        bpcom::ComPtr<IFilterGraph2> graph2;
        hr = graph2.QueryFrom(m_pGraph, IID_IFilterGraph2);
        if (SUCCEEDED(hr)) hr = builder->SetFiltergraph(graph2.Get());
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::GetDirectShowInterfaces(EXITING) - SetFiltergraph() Failed";
            return hr;
        }
        hr = builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, static_cast<IBaseFilter*>(this),
                                    IID_IKVZTransformFilter, m_pIKVZTransformFilter.PutVoid());
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG)
                << "CKVZSplitterFilter::GetDirectShowInterfaces(EXITING) - FindInterface(IKVZTransformFilter) Failed";
            return hr;
        }
    }
    if (!m_pIGraphConfig && FAILED(m_pIGraphConfig.QueryFrom(m_pGraph, IID_IGraphConfig))) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::GetDirectShowInterfaces(EXITING) - QueryInterface(IGraphConfig) Failed";
        return E_NOINTERFACE;
    }
    const auto take = [this](auto& target, REFIID iid) { return target || SUCCEEDED(target.QueryFrom(m_pGraph, iid)); };
    if (!take(m_pIFilterGraph2, IID_IFilterGraph2) || !take(m_pIGraphBuilder, IID_IGraphBuilder) ||
        !take(m_pIMediaSeeking, IID_IMediaSeeking) || !take(m_pIMediaControl, IID_IMediaControl)) {
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT CKVZSplitterFilter::Abort() {
    m_hAbortEvent.Set();
    if (m_pRingBuffer) m_pRingBuffer->Abort();
    IKVZIndexer* indexer = Indexer();
    if (m_bIndexerUsed && !IsIndexComplete() && indexer != nullptr) {
        FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::Abort() - Aborting Indexer";
        indexer->Abort();
        m_bIndexerAborted = true;
    }
    return S_OK;
}
