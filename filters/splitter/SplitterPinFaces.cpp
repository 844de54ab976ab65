// What the pins and the container reader ask of the filter, each answered
// here against the filter's own members, so none of them holds the input
// pin, the reader, the indexer or the transform filter of the filter.
#include <atomic>

#include "KVZSplitterFilter.h"
#include "KVZEvents.h"
#include "KVZMetaData.h"
#include "SplitterIndexer.h"
#include "dshow/EventCodes.h"
#include "log/FILELog.h"
#include "pins/AudioOutputPin.h"
#include "pins/SplitterInputPin.h"
#include "pins/SplitterOutputPin.h"
#include "pins/VideoOutputPin.h"
#include "win32/Strings.h"

bool CKVZSplitterFilter::HasIndexer() { return Indexer() != nullptr; }

HRESULT CKVZSplitterFilter::IndexedTimeEntry(VIDEO_STREAM stream, LONGLONG cts, LONGLONG* pEntryTime,
                                             ULONGLONG* pEntryOffset) {
    IKVZIndexer* indexer = Indexer();
    if (indexer == nullptr) return E_UNEXPECTED;
    return indexer->GetNearestTimeEntry(stream, cts, pEntryTime, pEntryOffset);
}

HRESULT CKVZSplitterFilter::IndexedPositionEntry(VIDEO_STREAM stream, ULONGLONG position, ULONGLONG* pEntryOffset,
                                                 LONGLONG* pEntryTime) {
    IKVZIndexer* indexer = Indexer();
    if (indexer == nullptr) return E_UNEXPECTED;
    return indexer->GetNearestPosEntry(stream, position, pEntryOffset, pEntryTime);
}

bool CKVZSplitterFilter::IsInputConnected() { return m_pInputPin && m_pInputPin->IsConnected(); }

bool CKVZSplitterFilter::HasInputReader() { return m_pInputPin && m_pInputPin->AsyncReader() != nullptr; }

HRESULT CKVZSplitterFilter::SyncReadInput(LONGLONG position, LONG length, BYTE* pBuffer) {
    IAsyncReader* reader = m_pInputPin ? m_pInputPin->AsyncReader() : nullptr;
    if (reader == nullptr) return E_UNEXPECTED;
    return reader->SyncRead(position, length, pBuffer);
}

ReaderTraits CKVZSplitterFilter::ContainerFacts() const { return m_pReader ? m_pReader->Traits() : ReaderTraits{}; }

REFERENCE_TIME CKVZSplitterFilter::FrameTime(int stream, int rateIndex, VIDEO_MODE mode) {
    return m_pReader ? m_pReader->FrameTime(stream, rateIndex, mode) : 0;
}

bool CKVZSplitterFilter::TimeZeroByte(LONGLONG* pByte) const { return m_pReader && m_pReader->TimeZeroByte(pByte); }

bool CKVZSplitterFilter::ReadsListEntries() { return m_pReader && m_pReader->Traits().readsListEntries; }

bool CKVZSplitterFilter::NextListEntry(LONGLONG* pBegin, LONGLONG* pEnd, int* pEntry) {
    return m_pReader && m_pReader->NextListEntry(pBegin, pEnd, pEntry);
}

void CKVZSplitterFilter::RewindReadList() {
    if (m_pReader) m_pReader->RewindReadList();
}

// What failed, where and why, for the player to tell: a code alone such as
// E_FAIL would reach the user as "Unspecified error.".
void CKVZSplitterFilter::ReadFailed(const ReadFailure& failure) {
    const std::wstring reason = ReadFailureText(failure, {m_files.SetFiles(), m_files.SingleName()});
    FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::ReadFailed() - " << WideToUtf8(reason);
    m_failure.Note(reason);
    NotifyEvent(EC_ERRORABORT, failure.code, 0);
}

// The pictures before the damage play; the player says at once which part
// of the recording is lost, as a read failure, but does not stop there.
void CKVZSplitterFilter::DamagedToTheEnd(LONGLONG from, LONGLONG to, REFERENCE_TIME readTo, REFERENCE_TIME end) {
    ReadFailure failure;
    failure.step = ReadFailure::Step::DamagedToTheEnd;
    failure.code = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    failure.begin = from;
    failure.end = to;
    failure.lostFrom = readTo;
    failure.lostTo = end;
    const std::wstring reason = ReadFailureText(failure, {m_files.SetFiles(), m_files.SingleName()});
    FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::DamagedToTheEnd() - " << WideToUtf8(reason);
    m_failure.Note(reason);
    LONG_PTR time = 0;
    if (readTo >= 0) {
        std::atomic_ref<REFERENCE_TIME>(m_rtReadBeforeDamage).store(readTo);
        time = reinterpret_cast<LONG_PTR>(&m_rtReadBeforeDamage);
    }
    NotifyEvent(EC_ERRORABORT, KVZ_E_DAMAGED_TO_THE_END, time);
}

HRESULT CKVZSplitterFilter::GetFailureReason(BSTR* pbstrReason) {
    if (pbstrReason == nullptr) return E_POINTER;
    const std::wstring reason = m_failure.Reason();
    *pbstrReason = reason.empty() ? nullptr : SysAllocString(reason.c_str());
    if (reason.empty()) return S_FALSE;
    return *pbstrReason != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKVZSplitterFilter::GetLeftOutSound(int track, BSTR* pbstrReason) {
    if (pbstrReason == nullptr) return E_POINTER;
    *pbstrReason = nullptr;
    if (track < 0 || track > 1) return E_INVALIDARG;
    const std::wstring reason = m_leftOutSound.Get()[size_t(track)];
    if (reason.empty()) return S_FALSE;
    *pbstrReason = SysAllocString(reason.c_str());
    return *pbstrReason != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKVZSplitterFilter::GetLeftOutTracks(BSTR* pbstrText) {
    if (pbstrText == nullptr) return E_POINTER;
    *pbstrText = nullptr;
    const std::wstring text = m_leftOutTracks.Get();
    if (text.empty()) return S_FALSE;
    *pbstrText = SysAllocString(text.c_str());
    return *pbstrText != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The source knows about its download; the splitter only reads.
HRESULT CKVZSplitterFilter::GetDownloadShortfall(LONGLONG* pllReceived, LONGLONG* pllAnnounced) {
    if (pllReceived == nullptr || pllAnnounced == nullptr) return E_POINTER;
    *pllReceived = *pllAnnounced = 0;
    return S_FALSE;
}

// The rest of a burst is told by ReportDamagedFrames: after the input that
// held it, and at the end of the stream.
void CKVZSplitterFilter::CountDamagedFrame(int stream, LONGLONG where) {
    if (const auto count = m_damage.Count(stream, where)) NotifyEvent(EC_DAMAGED_FRAMES, LONG_PTR(*count), 0);
}

void CKVZSplitterFilter::ReportDamagedFrames(bool onlyWhenDue) {
    if (const auto count = m_damage.Untold(onlyWhenDue)) NotifyEvent(EC_DAMAGED_FRAMES, LONG_PTR(*count), 0);
}

bool CKVZSplitterFilter::Delivers(int stream) const {
    CSplitterOutputPin* pin = stream >= 0 && stream < kSplitterMediaStreamCount ? m_deliveryPins[stream] : nullptr;
    return pin != nullptr && pin->IsConnected();
}

std::int32_t CKVZSplitterFilter::DeliverFrame(const BYTE* data, DWORD size, REFERENCE_TIME start, DWORD flags,
                                              int stream, REFERENCE_TIME duration) {
    if (!Delivers(stream)) return 0;
    if (stream == VIDEO_STREAM1 && m_pReader && m_pReader->Traits().picturesEndTheSoundSegment) {
        // Each microphone has a renderer of its own, and a pause waits for
        // both: the second one may start later or stop earlier than the first.
        for (const int audio : {AUDIO_STREAM1, AUDIO_STREAM2}) {
            if (auto* sound = static_cast<CAudioOutputPin*>(m_deliveryPins[audio])) {
                sound->BeginSegmentBeforeTheSound();
                sound->EndSegmentPastTheSound(start);
                sound->CueSegmentAcrossAGap(start);
            }
        }
    }
    return m_deliveryPins[stream]->DeliverData(data, size, start, flags, stream, duration);
}

void CKVZSplitterFilter::SoundFormatInForce(int stream, std::vector<BYTE> format) {
    if ((stream != AUDIO_STREAM1 && stream != AUDIO_STREAM2) || !Delivers(stream)) return;
    static_cast<CAudioOutputPin*>(m_deliveryPins[stream])->SetFormatOfNextFrames(std::move(format));
}

void CKVZSplitterFilter::CameraPicturesEnded(int stream) {
    if ((stream != VIDEO_STREAM1 && stream != VIDEO_STREAM2) || !Delivers(stream)) return;
    // Under the pin-map lock, as the end of the file's: no end slips in
    // after a seek's flush has begun.
    std::lock_guard<std::recursive_mutex> lock(m_csPinMap);
    if (IsFlushing()) return;
    m_deliveryPins[stream]->DeliverEndOfStream();
}

void CKVZSplitterFilter::ParameterSetsInForce(int stream, std::vector<BYTE> config) {
    if ((stream != VIDEO_STREAM1 && stream != VIDEO_STREAM2) || !Delivers(stream)) return;
    static_cast<CVideoOutputPin*>(m_deliveryPins[stream])->SetParameterSetsOfNextFrames(stream, std::move(config));
}

void CKVZSplitterFilter::AddFrameRate(int stream, int rateIndex, REFERENCE_TIME start) {
    CSplitterOutputPin* pin = GetOutputPin(stream);
    if (pin != nullptr) pin->AddFrameRate(rateIndex, start);
}

bool CKVZSplitterFilter::LastVideo1Start(REFERENCE_TIME* pStart) {
    CSplitterOutputPin* pin = GetOutputPin(VIDEO_STREAM1);
    if (pin == nullptr) return false;
    *pStart = pin->LastMediaStart();
    return true;
}

void CKVZSplitterFilter::TurnPictureInPictureOff() {
    if (m_pIKVZTransformFilter) m_pIKVZTransformFilter->SetPictureInPictureMode(PIP_OFF);
}

void CKVZSplitterFilter::AddMetaData(const CKVZMetaData& record, REFERENCE_TIME time, int tag) {
    if (!m_pIKVZTransformFilter) return;
    m_pIKVZTransformFilter->AddMetaData(&record, &time, &tag);
}
