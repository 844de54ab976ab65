// Graph events turned into the dialog's messages, the end of a recording on
// a short thread of its own, and the latest per-frame metadata record.
#include <atomic>

#include "FilterGraphManager.h"
#include "KVZEvents.h"
#include "PlayerMessages.h"
#include "com/Init.h"
#include "GraphLog.h"
#include "win32/Sync.h"

namespace playergraph {

namespace {

// The filters raise 64-bit times by address; the address stays valid while
// the graph exists. A filter may write the time again for a later event while
// this thread reads it, so both sides access it atomically.
REFERENCE_TIME PointedTime(LONG_PTR param) {
    return param != 0 ? std::atomic_ref<REFERENCE_TIME>(*reinterpret_cast<REFERENCE_TIME*>(param)).load() : -1;
}

}  // namespace

void CFilterGraphManager::GetCurrentMetadata(CKVZMetaData* data, REFERENCE_TIME* time, int* value) {
    std::lock_guard<std::mutex> lock(m_csMetadata);
    if (data != nullptr) *data = m_currentMetadata;
    if (time != nullptr) *time = m_rtMetadataTime;
    if (value != nullptr) *value = m_nMetadataPts;
}

void CFilterGraphManager::SetCurrentMetadata(const CKVZMetaData& data, REFERENCE_TIME time, int value) {
    std::lock_guard<std::mutex> lock(m_csMetadata);
    m_currentMetadata = data;
    m_rtMetadataTime = time;
    m_nMetadataPts = value;
}

void CFilterGraphManager::JoinEndOfStreamThread() {
    if (m_endOfStreamThread.joinable()) m_endOfStreamThread.join();
}

HRESULT CFilterGraphManager::HandleGraphEvent() {
    if (!m_pIMediaEventEx) return S_OK;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (SUCCEEDED(m_pIMediaEventEx->GetEvent(&code, &p1, &p2, 0))) {
        const WPARAM w = WPARAM(p1);
        const LPARAM l = LPARAM(p2);
        switch (code) {
            case EC_COMPLETE: {
                ResetEvent(m_host->ResumeEvent());
                // The previous end-of-stream thread lives at most its grace
                // wait and a stop.
                JoinEndOfStreamThread();
                try {
                    m_endOfStreamThread = std::thread(&CFilterGraphManager::EndOfStreamThreadProc, this);
                } catch (...) {
                    m_host->SendToDialog(WM_GRAPH_STATE_CHANGED, 0, 0);
                    KillTimer(IDT_POSITION_UPDATE);
                    KillTimer(IDT_AVAILABLE_UPDATE);
                    StopKvz();
                    m_host->SetPlayState(1);
                    m_host->UpdateTimeDisplay(RefreshDuration());
                    m_host->PostToDialog(WM_PLAYBACK_COMPLETE, 0, 0);
                }
                m_bRewindOnPlay = TRUE;
                break;
            }
            case EC_STATE_CHANGE:
                m_host->PostToDialog(WM_GRAPH_STATE_CHANGED, w, l);
                break;
            case EC_STREAM_DETECTED: {
                const REFERENCE_TIME time = PointedTime(p2);
                if (time >= 0) {
                    if (m_pIKVZTransformFilter) m_pIKVZTransformFilter->SetStreamDetectionTime(int(p1), TRUE, time);
                } else if (m_pIKVZSplitterFilter) {
                    m_pIKVZSplitterFilter->SetStreamDetected(int(p1), FALSE);
                }
                m_host->PostToDialog(WM_STREAM_DETECTED, w, l);
                break;
            }
            case EC_STREAM_PLAYING:
                m_host->PostToDialog(WM_STREAM_PLAYING, w, l);
                break;
            case EC_METADATA_UPDATE: {
                if (!m_pIKVZTransformFilter) break;
                const REFERENCE_TIME key =
                    REFERENCE_TIME(uint64_t(uint32_t(p1)) | (uint64_t(uint32_t(p2)) << 32));
                CKVZMetaData data{};
                REFERENCE_TIME time = 0;
                int value = 0;
                if (FAILED(m_pIKVZTransformFilter->GetMetaData(key, &data, &time, &value))) break;
                SetCurrentMetadata(data, time, value);
                m_host->SendToDialog(WM_GPS_UPDATE, w, l);
                m_host->SendToDialog(WM_METADATA_UPDATE, w, l);
                break;
            }
            case EC_BUFFERING_DATA:
                if (p1 == 0) {
                    m_host->StartDialogTimer(IDT_AVAILABLE_UPDATE, kAvailableUpdateMs);
                } else {
                    m_host->UpdateAvailableTime();
                    KillTimer(IDT_AVAILABLE_UPDATE);
                    m_host->SetAutoPaused(FALSE);
                    if (p2 != 0 && m_pIKVZSplitterFilter) m_pIKVZSplitterFilter->StartIndexing(TRUE);
                }
                break;
            case EC_INDEX_COMPLETE:
                m_host->SetIndexComplete(p1 == 1);
                m_host->PostToDialog(WM_INDEX_COMPLETE, w, l);
                break;
            case EC_DISPLAY_CHANGED:
                GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::HandleGraphEvent() - EC_DISPLAY_CHANGED";
                m_host->SendToDialog(WM_GRAPH_DISPLAY_CHANGED, w, l);
                break;
            case EC_MEDIA_TIME_SET:
                m_host->StartDialogTimer(IDT_POSITION_UPDATE, kPositionUpdateMs);
                break;
            case EC_DAMAGED_FRAMES:
                GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::HandleGraphEvent() - " << p1
                                       << " damaged frames skipped so far";
                m_host->PostToDialog(WM_DAMAGED_FRAMES, w, 0);
                break;
            case EC_FILE_CHANGED:
                m_host->PostToDialog(WM_FILE_CHANGED, w, LPARAM(uint32_t(PointedTime(p2))));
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
    IGraphManagerHost* host = manager->m_host;
    host->SendToDialog(WM_GRAPH_STATE_CHANGED, 0, 0);
    host->KillDialogTimer(IDT_POSITION_UPDATE);
    host->KillDialogTimer(IDT_AVAILABLE_UPDATE);
    host->UpdateTimeDisplay(-1);
    // A Play, pause, stop or seek within the grace time keeps the graph going.
    const HANDLE handles[2] = {host->ResumeEvent(), manager->m_hShutdownEvent};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, 250);
    if (result != WAIT_OBJECT_0) {
        manager->StopKvz();
        host->SetPlayState(1);
    }
    host->PostToDialog(WM_PLAYBACK_COMPLETE, 0, 0);
    CoUninitialize();
}

}  // namespace playergraph
