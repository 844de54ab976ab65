#include "Mp4Adapter.h"

#include <algorithm>

#include "VideoMode.h"
#include "win32/Errors.h"

namespace kvzparse {
namespace {

constexpr std::uint32_t kMediaSample = 2;
constexpr std::uint32_t kSyncMediaSample = 6;

}  // namespace

CMp4Adapter::CMp4Adapter(Mp4ParserHost& host, const Mp4FileInfo* info, const std::vector<MP4_FRAME>* frames)
    : m_host(host), m_pMp4FileInfo(info), m_pFrames(frames) {
    CreateMp4Parser(m_pMp4Parser, PARSING_FOR_PLAYBACK);
    if (m_pMp4Parser && m_pMp4FileInfo) m_pMp4Parser->SetFileInfo(*m_pMp4FileInfo);
}

HRESULT CMp4Adapter::Initialize(bool bVideo, bool bAudio) {
    (void)bVideo;
    if (!m_pMp4Parser) return E_OUTOFMEMORY;
    if (m_pMp4FileInfo) m_pMp4Parser->SetFileInfo(*m_pMp4FileInfo);
    m_bAudioEnabled = bAudio;
    return S_OK;
}

HRESULT CMp4Adapter::ParseData(const std::uint8_t* pData, long cbData, long* pcbConsumed, long nFrameIndex) {
    if (pcbConsumed) *pcbConsumed = 0;
    if (!m_pFrames || m_pFrames->empty() || nFrameIndex < 0 || std::size_t(nFrameIndex) >= m_pFrames->size())
        return S_OK;
    const MP4_FRAME& entry = (*m_pFrames)[std::size_t(nFrameIndex)];
    if (!pData || cbData < 0 || std::uint64_t(cbData) < entry.size) return S_FALSE;
    if (pcbConsumed) *pcbConsumed = long(entry.size);

    const std::uint32_t flags = entry.frameType == MP4_KEY_FRAME ? kSyncMediaSample : kMediaSample;
    if (entry.track == MP4_VIDEO_TRACK) return DeliverVideo(pData, entry, flags);
    // Sound that begins before the start (an encoder's priming the edit list
    // leaves out) goes out at its own time: the renderer plays none of what
    // lies before the segment, so the sound after it keeps its time.
    if (entry.track == MP4_AUDIO_TRACK && m_bAudioEnabled && m_host.HasConnectedPin(AUDIO_STREAM1))
        return m_host.DeliverData(pData, entry.size, entry.time - entry.lead, flags, AUDIO_STREAM1, entry.duration);
    return S_OK;
}

// Only the sample's own bytes are rewritten: the block may run on into the
// next sample.
HRESULT CMp4Adapter::DeliverVideo(const std::uint8_t* pData, const MP4_FRAME& entry, std::uint32_t flags) {
    if (!m_pMp4Parser || entry.size == 0 || !m_host.HasConnectedPin(VIDEO_STREAM1)) return S_OK;
    ReserveFrameBuffer(entry.size);
    const bool sync = entry.frameType == MP4_KEY_FRAME;
    std::uint8_t* buffer = m_pFrameBuffer.data();
    std::uint32_t length = 0;
    if (!m_pMp4Parser->FormatVideoFrame(pData, entry.size, sync, NAL_LENGTH_PREFIXES, sync, sync, &buffer, &length))
        return S_OK;
    if (length > m_pFrameBuffer.size()) return S_OK;
    // A picture the edit list puts before the start goes out at its own
    // time, which marks it as coming before the segment: the decoder needs
    // it for the pictures after it and shows none of it.
    return m_host.DeliverData(buffer, length, entry.time - entry.lead, flags, VIDEO_STREAM1, entry.duration);
}

// The rewrite writes at most FormattedFrameCapacity bytes for a sample. The
// buffer is first sized for the largest video sample of the frame table
// (whose sizes the reader checked; the track's own largest-sample figure may
// be damage), and grows for a sample larger still; a sample's own size is
// bounded by the bytes handed in.
void CMp4Adapter::ReserveFrameBuffer(std::uint32_t sampleSize) {
    const std::size_t needed = std::size_t(FormattedFrameCapacity(sampleSize));
    if (m_pFrameBuffer.size() >= needed) return;
    std::size_t size = needed;
    if (m_pFrameBuffer.empty() && m_pFrames) {
        std::uint32_t largest = 0;
        for (const MP4_FRAME& frame : *m_pFrames) {
            if (frame.track == MP4_VIDEO_TRACK) largest = std::max(largest, frame.size);
        }
        size = std::max(size, std::size_t(FormattedFrameCapacity(largest)));
    }
    m_pFrameBuffer.resize(size);
}

HRESULT CMp4Adapter::Reset(std::int64_t position) {
    if (m_pMp4Parser) m_pMp4Parser->Seek(position);
    return S_OK;
}

}  // namespace kvzparse
