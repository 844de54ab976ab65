#include "Mp4ContainerReader.h"

#include <algorithm>

#include "IKVZSourceFilter.h"
#include "log/FILELog.h"
#include "pins/AudioOutputPin.h"
#include "pins/SplitterOutputPin.h"
#include "pins/VideoOutputPin.h"

namespace {

// Blocks of two of the largest samples; the parse buffer holds this many.
constexpr LONG kBufferedBlocks = 30;
// The block when no sample size is known.
constexpr LONG kDefaultReadBlockSize = 819200;

}  // namespace

CMp4ContainerReader::CMp4ContainerReader(IContainerReaderHost& host)
    : CContainerReader(host), m_info(host.Mp4FileRecord()), m_parser(*this, &m_info, &m_frames) {}

HRESULT CMp4ContainerReader::Open(IFileSourceFilter* pSource, IKVZSourceFilter* pDescription) {
    // A set's first file's record comes with its index, during the set-up.
    if (!m_host.InterviewRoomMode()) {
        Mp4FileInfo description = m_host.Mp4FileRecord();
        pDescription->GetMp4FileInfo(&description);
        m_host.SetMp4FileInfo(&description);
    }
    m_info = m_host.Mp4FileRecord();
    if (m_info.m_llDuration > 0) m_host.SetDuration(m_info.m_llDuration, TRUE);
    const HRESULT hr = m_host.InitializeIndexer(pSource);
    // The index set-up of a set gives the first file's record.
    m_info = m_host.Mp4FileRecord();
    if (FAILED(hr)) return hr;
    m_host.TakeFirstMediaOffsetFromIndex();
    m_frames.clear();
    pDescription->GetMp4Frames(&m_frames);
    const HRESULT init = Initialize(TRUE, m_host.AudioEnabled());
    ComputeStartOffset();
    if (FAILED(init)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - m_pCurParser->Initialize() FAILED";
    }
    return init;
}

HRESULT CMp4ContainerReader::Initialize(BOOL bVideo, BOOL bAudio) {
    m_parser.SetAudioEnabled(bAudio != FALSE);
    return m_parser.Initialize(bVideo != FALSE, bAudio != FALSE);
}

CContainerReader::InputBuffers CMp4ContainerReader::InputBufferSizes(LONG maxPacket) const {
    const LONG unit = maxPacket > 0 ? 2 * maxPacket : kDefaultReadBlockSize;
    return {unit, kBufferedBlocks * unit};
}

HRESULT CMp4ContainerReader::InitializeVideoType(CVideoOutputPin& pin) { return pin.InitializeMp4Type(); }
HRESULT CMp4ContainerReader::InitializeAudioType(CAudioOutputPin& pin) { return pin.InitializeMp4Type(); }

bool CMp4ContainerReader::NextListEntry(LONGLONG* pBegin, LONGLONG* pEnd, int* pEntry) {
    if (m_nextFrame >= m_frames.size()) return false;
    const MP4_FRAME& frame = m_frames[m_nextFrame];
    *pBegin = LONGLONG(frame.offset);
    *pEnd = *pBegin + LONGLONG(frame.size);
    *pEntry = int(m_nextFrame++);
    return true;
}

// The index gives its points on a 90 kHz clock, so a sample whose time is not
// on that grid (a time scale such as 23,040,000) comes back rounded: the
// sample at the byte whose time lies nearest, within half its duration.
HRESULT CMp4ContainerReader::FindSeekEntry(LONGLONG byte, REFERENCE_TIME time, int* pEntry) const {
    auto distance = [&](const MP4_FRAME& f) { return f.time > time ? f.time - time : time - f.time; };
    auto best = m_frames.end();
    for (auto it = m_frames.begin(); it != m_frames.end(); ++it) {
        if (LONGLONG(it->offset) != byte || distance(*it) > std::max<std::int64_t>(it->duration / 2, 1)) continue;
        if (best == m_frames.end() || distance(*it) < distance(*best)) best = it;
    }
    if (best == m_frames.end()) return E_UNEXPECTED;
    *pEntry = int(best - m_frames.begin());
    return S_OK;
}

HRESULT CMp4ContainerReader::Reset(REFERENCE_TIME position) { return m_parser.Reset(position); }

bool CMp4ContainerReader::TimeZeroByte(LONGLONG* pByte) const {
    *pByte = m_host.FirstMediaOffset();
    return true;
}

HRESULT CMp4ContainerReader::ParseData(const BYTE* pData, long cbData, long* pcbConsumed, long nEntry) {
    m_parser.SetAudioEnabled(m_host.AudioEnabled() != FALSE);
    return m_parser.ParseData(pData, cbData, pcbConsumed, nEntry);
}

bool CMp4ContainerReader::HasConnectedPin(int stream) {
    CSplitterOutputPin* pin = OutputPin(stream);
    return pin != nullptr && pin->IsConnected();
}

std::int32_t CMp4ContainerReader::DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                              std::uint32_t flags, int stream, std::int64_t duration) {
    CSplitterOutputPin* pin = OutputPin(stream);
    if (pin == nullptr) return 0;
    if (stream == VIDEO_STREAM1) {
        if (auto* sound = static_cast<CAudioOutputPin*>(OutputPin(AUDIO_STREAM1))) sound->EndSegmentPastTheSound(time);
    }
    return pin->DeliverData(data, size, time, flags, stream, duration);
}
