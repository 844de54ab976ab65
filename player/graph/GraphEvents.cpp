// Graph events turned into the window's events (PlaybackEvents.h), the end
// of a recording on a short thread of its own, and the latest per-frame
// metadata record.
#include <atomic>
#include <system_error>

#include "FilterGraphManager.h"
#include "GraphText.h"
#include "IKVZFailureReport.h"
#include "KVZEvents.h"
#include "dshow/Guids.h"
#include "PlayerMessages.h"
#include "com/Init.h"
#include "GraphLog.h"
#include "win32/Strings.h"
#include "win32/Sync.h"

namespace playergraph {

namespace {

// The filters raise 64-bit times by address; the address stays valid while
// the graph exists. A filter may write the time again for a later event while
// this thread reads it, so both sides access it atomically.
REFERENCE_TIME PointedTime(LONG_PTR param) {
    return param != 0 ? std::atomic_ref<REFERENCE_TIME>(*reinterpret_cast<REFERENCE_TIME*>(param)).load() : -1;
}

// The reason a filter recorded, or "" when it has none or cannot say.
std::wstring ReasonOf(IUnknown* filter) {
    if (filter == nullptr) return std::wstring();
    ComPtr<IKVZFailureReport> report;
    report.QueryFrom(filter, IID_IKVZFailureReport);
    BSTR text = nullptr;
    if (!report || report->GetFailureReason(&text) != S_OK || text == nullptr) return std::wstring();
    std::wstring reason = text;
    SysFreeString(text);
    return reason;
}

// The camera (0 or 1) whose splitter video pin feeds `decoder`: the video
// pins in the splitter's order; -1 when none does. The decoder is only compared.
int CameraOfVideoDecoder(IUnknown* splitterFilter, IBaseFilter* decoder) {
    ComPtr<IBaseFilter> splitter;
    if (splitterFilter == nullptr || decoder == nullptr ||
        FAILED(splitter.QueryFrom(splitterFilter, IID_IBaseFilter)) || !splitter)
        return -1;
    ComPtr<IEnumPins> pins;
    if (FAILED(splitter->EnumPins(pins.Put())) || !pins) return -1;
    int camera = 0;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK && pin) {
        PIN_DIRECTION direction = PINDIR_INPUT;
        AM_MEDIA_TYPE mt{};
        if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT ||
            FAILED(pin->ConnectionMediaType(&mt)))
            continue;
        const bool video = mt.majortype == MEDIATYPE_Video;
        FreeMediaType(mt);
        if (!video) continue;
        ComPtr<IPin> peer;
        PIN_INFO info{};
        if (SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer && SUCCEEDED(peer->QueryPinInfo(&info))) {
            const bool feeds = info.pFilter == decoder;
            if (info.pFilter != nullptr) info.pFilter->Release();
            if (feeds) return camera;
        }
        ++camera;
    }
    return -1;
}

}  // namespace

bool CFilterGraphManager::GetCurrentMetadata(CKVZMetaData* data, REFERENCE_TIME* time, int* value) const {
    return m_events.CurrentMetadata().Get(data, time, value);
}

void CFilterGraphManager::SetCurrentMetadata(const CKVZMetaData& data, REFERENCE_TIME time, int value) {
    m_events.CurrentMetadata().Set(data, time, value);
}

void CFilterGraphManager::JoinEndOfStreamThread() {
    if (m_endOfStreamThread.joinable()) m_endOfStreamThread.join();
}

std::wstring CFilterGraphManager::FilterFailureReason() const {
    std::wstring reason = ReasonOf(m_pIKVZSourceFilter.Get());
    if (reason.empty()) reason = ReasonOf(m_pIKVZSplitterFilter.Get());
    return reason.empty() ? ReasonOf(m_pIKVZTransformFilter.Get()) : reason;
}

void CFilterGraphManager::NoteBuildFailure(const std::wstring& reason) {
    std::lock_guard lock(m_csFailure);
    if (m_strBuildFailure.empty()) m_strBuildFailure = reason;
}

void CFilterGraphManager::NoteSoundLeftOut(const std::wstring& track, const std::wstring& why) {
    std::lock_guard lock(m_csFailure);
    m_leftOutSound.push_back(L"The recording's sound" + track + L" is not played: " + why);
}

void CFilterGraphManager::NoteTracksLeftOut(const std::wstring& text) {
    std::lock_guard lock(m_csFailure);
    m_leftOutSound.push_back(text);
}

std::vector<std::wstring> CFilterGraphManager::LeftOutSound() const {
    std::lock_guard lock(m_csFailure);
    return m_leftOutSound;
}

std::vector<std::wstring> CFilterGraphManager::SideFileTrouble() const {
    std::lock_guard lock(m_csFailure);
    return m_sideFileTrouble;
}

std::wstring CFilterGraphManager::OpenFailureReason() const {
    std::lock_guard lock(m_csFailure);
    return m_strOpenFailure;
}

CFilterGraphManager::PlaybackFailure CFilterGraphManager::LastPlaybackFailure() const {
    std::lock_guard lock(m_csFailure);
    return m_playbackFailure;
}

bool CFilterGraphManager::DownloadEndedShort(LONGLONG* pllReceived) const {
    ComPtr<IKVZFailureReport> report;
    if (m_pIKVZSourceFilter) report.QueryFrom(m_pIKVZSourceFilter.Get(), IID_IKVZFailureReport);
    LONGLONG received = 0, announced = 0;
    if (!report || report->GetDownloadShortfall(&received, &announced) != S_OK) return false;
    if (pllReceived != nullptr) *pllReceived = received;
    return true;
}

// A read failure, or a download that ended short: the window hears of it
// once per open, when it happens. Reading stopped by a failure pauses the
// graph where it is; a download that broke off plays on up to its last
// byte and pauses there, at the end of its stream. Either way the last good
// picture stays and the user can still seek and step inside what was read.
// A recording damaged to its end plays on up to the damage and ends there.
void CFilterGraphManager::OnPlaybackFailed(HRESULT hr, bool pause, REFERENCE_TIME readTo) {
    if (pause) {
        SignalResume();  // an end-of-stream thread must not stop the graph now
        if (m_pIMediaControl) m_pIMediaControl->Pause();
    }
    m_events.AvailableTicks(false);
    m_events.AvailableTime();
    {
        std::lock_guard lock(m_csFailure);
        if (m_bPlaybackFailed) return;
        m_bPlaybackFailed = true;
    }
    LONGLONG received = 0;
    const bool shortDownload = DownloadEndedShort(&received);
    // The index of a download is built once the download ends; one that
    // ended short has all it will get, and seeks and steps inside it need it.
    if (shortDownload && m_pIKVZSplitterFilter && !m_state.IndexComplete()) m_pIKVZSplitterFilter->StartIndexing(TRUE);
    // A download read to its break reaches as far as its bytes do; a read
    // failure stops where playback stands.
    REFERENCE_TIME time = -1;
    if (shortDownload && m_pIKVZSplitterFilter) m_pIKVZSplitterFilter->GetAvailableDuration(&time);
    if (time < 0) time = readTo;
    if (time < 0) time = GetCurrentMediaTime();
    // Without a filter's reason the code is all there is: told in words,
    // with the code for support, never as its bare system text.
    std::wstring reason = FilterFailureReason();
    if (reason.empty()) reason = FailureReason(hr);
    GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::HandleGraphEvent() - playback failed at " << time << " (0x"
                           << HexCode(hr) << (shortDownload ? ", download ended at byte " : "")
                           << (shortDownload ? std::to_string(received) : std::string()) << "): " << WideToUtf8(reason);
    {
        std::lock_guard lock(m_csFailure);
        m_playbackFailure.time = time < 0 ? 0 : time;
        m_playbackFailure.reason = reason;
    }
    m_events.Failed();
}

HRESULT CFilterGraphManager::HandleGraphEvent() {
    if (!m_pIMediaEventEx) return S_OK;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (SUCCEEDED(m_pIMediaEventEx->GetEvent(&code, &p1, &p2, 0))) {
        const WPARAM w = WPARAM(p1);
        const LPARAM l = LPARAM(p2);
        switch (code) {
            case EC_ERRORABORT:
                if (HRESULT(p1) == KVZ_E_DAMAGED_TO_THE_END) {
                    OnPlaybackFailed(HRESULT(p1), false, PointedTime(p2));
                    break;
                }
                OnPlaybackFailed(HRESULT(p1), HRESULT(p1) != KVZ_E_DOWNLOAD_ENDED_SHORT || !DownloadEndedShort());
                break;
            case EC_COMPLETE: {
                // The end of a download that broke off is no end of the
                // recording: playback pauses there and says why.
                if (DownloadEndedShort()) {
                    OnPlaybackFailed(KVZ_E_DOWNLOAD_ENDED_SHORT, true);
                    break;
                }
                ResetEvent(m_hResumeEvent);
                // The previous end-of-stream thread lives at most its grace
                // wait and a stop.
                JoinEndOfStreamThread();
                try {
                    m_endOfStreamThread = std::thread(&CFilterGraphManager::EndOfStreamThreadProc, this);
                } catch (const std::system_error& e) {
                    // No thread for the grace wait: the recording ends at once.
                    GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::HandleGraphEvent() - no end-of-stream thread ("
                                           << e.what() << "), stopping now";
                    m_state.StopAtEnd();
                    m_events.StoppedAtEnd();
                    StopGraph();
                    m_state.SetPlayState(kPlayStopped);
                    m_events.Time(RefreshDuration());
                    m_events.Ended();
                }
                m_bRewindOnPlay = TRUE;
                break;
            }
            case EC_STATE_CHANGE:
                m_state.FollowGraphState(int(p1));
                m_events.GraphStateChanged(w, l);
                break;
            case EC_STREAM_DETECTED: {
                const REFERENCE_TIME time = PointedTime(p2);
                if (time >= 0) {
                    if (m_pIKVZTransformFilter) m_pIKVZTransformFilter->SetStreamDetectionTime(int(p1), TRUE, time);
                } else if (m_pIKVZSplitterFilter) {
                    m_pIKVZSplitterFilter->SetStreamDetected(int(p1), FALSE);
                }
                // A second sound found after the build: the panel's second
                // microphone switch applies to it from now on.
                if (p1 == AUDIO_STREAM2) m_state.SetAudioStream2(TRUE);
                m_events.StreamDetected(w, l);
                if (time < 0 && int(p1) == ShownCamera()) PlayOnOtherCamera();
                break;
            }
            case EC_STREAM_PLAYING:
                m_events.StreamPlaying(w, l);
                break;
            case EC_METADATA_UPDATE: {
                if (!m_pIKVZTransformFilter) break;
                const REFERENCE_TIME key =
                    REFERENCE_TIME(uint64_t(uint32_t(p1)) | (uint64_t(uint32_t(p2)) << 32));
                CKVZMetaData data{};
                REFERENCE_TIME time = 0;
                int value = 0;
                // A record told before a seek is gone from the transform
                // filter's map by now (the seek empties it): it is not taken.
                if (FAILED(m_pIKVZTransformFilter->GetMetaData(key, &data, &time, &value))) break;
                m_events.Metadata(data, time, value, w, l);
                break;
            }
            case EC_METADATA_NONE:
                // The recording's records are missing at the picture shown:
                // the record held is an earlier stretch's, not the picture's.
                m_events.MetadataReset();
                break;
            case EC_BUFFERING_DATA:
                if (p1 == 0) {
                    m_events.AvailableTicks(true);
                } else {
                    m_events.AvailableTime();
                    m_events.AvailableTicks(false);
                    m_state.SetAutoPaused(FALSE);
                    if (p2 != 0 && m_pIKVZSplitterFilter) m_pIKVZSplitterFilter->StartIndexing(TRUE);
                }
                break;
            case EC_INDEX_COMPLETE:
                m_state.SetIndexComplete(p1 == 1);
                m_events.IndexComplete(w, l);
                break;
            case EC_DISPLAY_CHANGED:
                GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::HandleGraphEvent() - EC_DISPLAY_CHANGED";
                m_events.DisplayChanged(w, l);
                break;
            case EC_MEDIA_TIME_SET:
                m_events.TimeTicks(true);
                break;
            // The window shows one count: the frames the splitter skipped,
            // the pictures the decoders could not decode whole and the
            // sound frames the audio decoders could not decode.
            case EC_DAMAGED_FRAMES:
            case EC_VIDEO_PICTURES_LOST:
            case EC_SOUND_FRAMES_LOST: {
                if (code == EC_DAMAGED_FRAMES) {
                    m_nSplitterDamagedFrames = size_t(p1);
                } else if (code == EC_VIDEO_PICTURES_LOST) {
                    m_nDecoderLostPictures += size_t(p1);
                } else {
                    m_nDecoderLostSoundFrames += size_t(p1);
                }
                const size_t total = m_nSplitterDamagedFrames + m_nDecoderLostPictures + m_nDecoderLostSoundFrames;
                GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::HandleGraphEvent() - " << total
                                       << " damaged frames so far (" << m_nDecoderLostPictures
                                       << " of them pictures the decoder could not decode or patched over, "
                                       << m_nDecoderLostSoundFrames << " sound frames the decoder could not decode)";
                m_events.DamagedFrames(WPARAM(total));
                break;
            }
            case EC_VIDEO_UNDECODABLE: {
                const int camera = CameraOfVideoDecoder(m_pIKVZSplitterFilter.Get(), reinterpret_cast<IBaseFilter*>(p2));
                GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::HandleGraphEvent() - no picture of camera "
                                       << (camera < 0 ? std::string("?") : std::to_string(camera + 1))
                                       << " could be decoded: the video decoder was given " << p1
                                       << " pictures and gave none back";
                m_events.PicturesUndecodable(w, LPARAM(camera));
                break;
            }
            case EC_FILE_CHANGED:
                m_events.FileChanged(w, LPARAM(uint32_t(PointedTime(p2))));
                break;
            default:
                break;
        }
        m_pIMediaEventEx->FreeEventParams(code, p1, p2);
    }
    return S_OK;
}

void CFilterGraphManager::EndOfStreamThreadProc(CFilterGraphManager* manager) {
    CoInitialize(nullptr);
    CPlaybackEvents& events = manager->m_events;
    const CPlaybackStateStore::EndMark mark = manager->m_state.StopAtEnd();
    events.StoppedAtEnd();
    events.Time(-1);
    // A Play, pause, stop or seek within the grace time keeps the graph going.
    const HANDLE handles[2] = {manager->m_hResumeEvent, manager->m_hShutdownEvent};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, 250);
    if (result != WAIT_OBJECT_0) {
        manager->StopGraph();
        manager->m_state.SetPlayState(kPlayStopped);
    } else {
        manager->m_state.ResumeAfterEnd(mark);
    }
    events.Ended();
    CoUninitialize();
}

}  // namespace playergraph
