// What the window shows and switches beyond transport: the camera, picture
// in picture, deinterlacing, the snapshot's picture, the streams present and
// the recording's header. The window asks here instead of reaching the filters, so that what
// a filter answers and what its absence means are decided in one place.
#include <cstring>
#include <iterator>
#include <utility>

#include "FilterGraphManager.h"
#include "GraphLog.h"
#include "GraphText.h"

namespace playergraph {

int CFilterGraphManager::ShownCamera() {
    int shown = -1;
    if (!m_pIKVZSplitterFilter || FAILED(m_pIKVZSplitterFilter->GetCurrentStream(&shown))) return -1;
    return shown == 0 || shown == 1 ? shown : -1;
}

HRESULT CFilterGraphManager::SetPictureInPicture(int mode, bool playing) {
    if (!m_pIKVZTransformFilter || !m_pIKVZSplitterFilter) return S_FALSE;
    const int before = PictureInPictureMode();
    HRESULT hr = m_pIKVZSplitterFilter->SetDualStreamDelivery(mode);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::SetPictureInPicture() - the splitter refused delivery " << mode
                               << " (0x" << HexCode(hr) << ")";
        return hr;
    }
    hr = m_pIKVZTransformFilter->SetPictureInPictureMode(static_cast<PIP_MODE>(mode));
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::SetPictureInPicture() - the transform filter refused mode "
                               << mode << " (0x" << HexCode(hr) << ")";
        return hr;
    }
    // Paused or stopped too: the transform filter composes from its next
    // picture on, but the splitter delivers the other camera only from its
    // next seek, so the pictures played next would each wait for an inset
    // that never comes (the video froze). The picture shown is sought again,
    // which also shows the change on it.
    if (!playing) return mode == before ? S_OK : ShowPictureAgain();
    REFERENCE_TIME lastStart = -1, lastDuration = -1;
    // Without the last frame's time there is no telling whether the picture
    // is at the end; jumping to the end of the evidence would be wrong, so
    // the new delivery then waits for the next seek.
    if (!LastFrameTimes(&lastStart, &lastDuration)) return S_OK;
    const REFERENCE_TIME now = GetCurrentMediaTime();
    if (now != -1 && now < lastStart) return SetCurrentMediaTime(now, RefreshDuration());
    return SeekToEnd();
}

int CFilterGraphManager::PictureInPictureMode() {
    PIP_MODE mode = PIP_OFF;
    if (m_pIKVZTransformFilter) m_pIKVZTransformFilter->GetPictureInPictureMode(&mode);
    return mode;
}

void CFilterGraphManager::SetDualStreamFlag(bool slow) {
    if (m_pIKVZTransformFilter) m_pIKVZTransformFilter->SetDualStreamFlag(slow ? TRUE : FALSE);
}

bool CFilterGraphManager::SlowDualStream() {
    if (!m_pIKVZSplitterFilter) return false;
    constexpr REFERENCE_TIME kOneSecond = 10000000;
    bool slow = false;
    int present = 0;
    for (const STREAM_TYPE stream : {VIDEO_STREAM1, VIDEO_STREAM2}) {
        BOOL valid = FALSE;
        if (FAILED(m_pIKVZSplitterFilter->GetStreamValidation(stream, &valid)) || !valid) continue;
        ++present;
        REFERENCE_TIME duration = 0;
        if (SUCCEEDED(m_pIKVZSplitterFilter->GetStreamFrameDuration(stream, &duration)) && duration > kOneSecond)
            slow = true;
    }
    return slow && present == 2;
}

int CFilterGraphManager::PictureStreamCount() {
    if (!m_pIKVZTransformFilter) return 1;
    int count = 0;
    if (FAILED(m_pIKVZTransformFilter->GetStreamCount(&count))) return 0;
    return count;
}

CFilterGraphManager::PictureFetch CFilterGraphManager::SnapshotSource() {
    return [transform = m_pIKVZTransformFilter](BITMAPINFOHEADER** image, REFERENCE_TIME* time, BOOL reverseRows) {
        return transform ? transform->GetCurrentImage(image, time, reverseRows) : E_FAIL;
    };
}

bool CFilterGraphManager::ReadRecordingHeader(CXMLData3* header) {
    *header = CXMLData3{};
    IKVZSourceFilter* source = m_pIKVZSourceFilter.Get();
    if (source == nullptr) return false;
    int count = 0;
    if (source->IsInterviewRoomMode() == S_OK && SUCCEEDED(source->GetInterviewRoomXMLDataCount(&count)) &&
        count > 0) {
        CXMLData3 last{};
        if (FAILED(source->GetInterviewRoomXMLData(0, header)) ||
            FAILED(source->GetInterviewRoomXMLData(static_cast<UINT>(count - 1), &last))) {
            *header = CXMLData3{};
            return false;
        }
        std::memcpy(header->szStop, last.szStop, sizeof header->szStop);
        header->llStopTime = last.llStopTime;
        return true;
    }
    int size = 0;
    if (SUCCEEDED(source->GetXMLData(header, &size))) return true;
    *header = CXMLData3{};
    return false;
}

bool CFilterGraphManager::FtpPassiveMode(int* mode) {
    if (!m_pIKVZSourceFilter) return false;
    int settled = *mode;
    if (SUCCEEDED(m_pIKVZSourceFilter->GetFtpPassiveMode(&settled))) *mode = settled;
    return true;
}

bool CFilterGraphManager::LastFrameTimes(REFERENCE_TIME* start, REFERENCE_TIME* duration) {
    return m_pIKVZSplitterFilter && SUCCEEDED(m_pIKVZSplitterFilter->GetCurrentStreamLastFrameTimes(start, duration));
}

bool CFilterGraphManager::HasDeinterlacer() const {
    const PlaybackState state = State();
    return (state.deinterlace1 && m_pIFieldmix1) || (state.deinterlace2 && m_pIFieldmix2);
}

HRESULT CFilterGraphManager::EnableDeinterlacing(bool enable) {
    if (!m_pIKVZTransformFilter) return S_FALSE;
    const PlaybackState state = State();
    HRESULT result = S_OK;
    bool switched = false;
    const std::pair<IFieldmix*, BOOL> cameras[] = {{m_pIFieldmix1.Get(), state.deinterlace1},
                                                   {m_pIFieldmix2.Get(), state.deinterlace2}};
    for (size_t camera = 0; camera < std::size(cameras); ++camera) {
        const auto [fieldmix, interlaced] = cameras[camera];
        if (fieldmix == nullptr || !interlaced) continue;
        // A deinterlacer that cannot say what it did counts as switched.
        BOOL was = enable ? FALSE : TRUE;
        if (FAILED(fieldmix->IsActive(&was))) was = enable ? FALSE : TRUE;
        const HRESULT hr = fieldmix->EnableDeinterlacing(enable ? TRUE : FALSE);
        if (FAILED(hr)) {
            GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::EnableDeinterlacing() - camera " << camera + 1
                                   << "'s deinterlacer refused " << (enable ? "on" : "off") << " (0x" << HexCode(hr)
                                   << ")";
            if (SUCCEEDED(result)) result = hr;
        } else if ((was != FALSE) != enable) {
            switched = true;
        }
    }
    // The deinterlacer works from its next picture on: a paused or stopped
    // graph would go on showing (and snapshotting) the picture made the old
    // way, also the first picture of a recording opened with deinterlacing
    // off. The switch itself holds even where the picture cannot be made
    // again (ShowPictureAgain logs why).
    if (switched) (void)ShowPictureAgain();
    return result;
}

}  // namespace playergraph
