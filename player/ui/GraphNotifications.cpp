// What the graph reports about playback, as the main window hears it: the
// index becoming usable, the display changing under the renderer, the
// graph's state, the end of a recording and the file of a set now playing.
// The status bar and the transport buttons follow the graph here (the play
// state the manager recorded as the graph reported), so that they show what
// the graph does rather than what was asked.
#include <QLabel>
#include <QStatusBar>

#include "CommandFailureText.h"
#include "GraphText.h"
#include "PlayerApp.h"
#include "PlayerDlg.h"
#include "TransportEnabling.h"
#include "log/FILELog.h"
#include "ui/MessageBox.h"
#include "win32/Strings.h"

namespace playerui {

namespace {

// The graph's state codes as its state-change event carries them.
constexpr WPARAM kGraphStopped = 0, kGraphPaused = 1, kGraphRunning = 2;

}  // namespace

void CKVZPlayerDlg::RegisterGraphNotifications() {
    OnMessage(playergraph::WM_INDEX_COMPLETE, &CKVZPlayerDlg::OnIndexComplete);
    OnMessage(playergraph::WM_GRAPH_DISPLAY_CHANGED, &CKVZPlayerDlg::OnGraphDisplayChanged);
    OnMessage(playergraph::WM_GRAPH_STATE_CHANGED, &CKVZPlayerDlg::OnGraphStateChanged);
    OnMessage(playergraph::WM_PLAYBACK_COMPLETE, &CKVZPlayerDlg::OnPlaybackComplete);
    OnMessage(playergraph::WM_PLAYBACK_FAILED, &CKVZPlayerDlg::OnPlaybackFailed);
    OnMessage(playergraph::WM_FILE_CHANGED, &CKVZPlayerDlg::OnFileChanged);
    OnMessage(playergraph::WM_DAMAGED_FRAMES, &CKVZPlayerDlg::OnDamagedFrames);
    OnMessage(playergraph::WM_PICTURES_UNDECODABLE, &CKVZPlayerDlg::OnPicturesUndecodable);
}

LRESULT CKVZPlayerDlg::OnIndexComplete(WPARAM complete, LPARAM failure) {
    // A failure in the second parameter is final: the index will not come,
    // so seeking, stepping back, trace points and End stay unavailable, and
    // the reviewer hears why rather than waiting on controls that never wake.
    // Without one, "not usable" only means an index is still being built.
    if (complete == 0 && FAILED(static_cast<HRESULT>(failure))) {
        const HRESULT code = static_cast<HRESULT>(failure);
        const std::wstring line = L"The recording could not be indexed (" + CommandSubjectNow() +
                                  L"): " + playergraph::FailureReason(code) +
                                  L". Seeking, stepping back, trace points and End stay unavailable; it can still "
                                  L"be played forward from its start, or opened again once the file can be read "
                                  L"whole.";
        FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg::OnIndexComplete() - " << WideToUtf8(line);
        m_statusBar->showMessage(QString::fromStdWString(line));
        ui::MessageBox(DialogOwner(), line, MB_OK | MB_ICONWARNING);
        return 0;
    }
    if (complete == 0)
        return 0;  // the buttons keep their state until the next idle pass
    UpdateTracePointMarks();
    TransportState state = CurrentTransportState();
    state.indexComplete = true;
    ApplyTransportEnabling(ComputeTransportEnabling(state), false);
    return 0;
}

LRESULT CKVZPlayerDlg::OnGraphDisplayChanged(WPARAM, LPARAM) {
    if (m_pGraphManager)
        m_pGraphManager->HandleSurfaceLoss();
    return 0;
}

LRESULT CKVZPlayerDlg::OnGraphStateChanged(WPARAM state, LPARAM) {
    switch (state) {
    case kGraphStopped:
        m_statusPanes[0]->setText(QStringLiteral("Video Mode: Stopped"));
        break;
    case kGraphPaused:
        m_statusPanes[0]->setText(State().autoPaused ? QStringLiteral("Video Mode: Paused/Buffering")
                                                     : QStringLiteral("Video Mode: Paused"));
        break;
    case kGraphRunning:
        m_statusPanes[0]->setText(QStringLiteral("Video Mode: Playing"));
        break;
    default:
        break;
    }
    return 0;
}

LRESULT CKVZPlayerDlg::OnPlaybackComplete(WPARAM, LPARAM) {
    // A set of recordings plays on into its next file.
    if (m_app.m_bMultiFile && m_app.m_nCurrentFile < m_app.m_nFileCount - 1)
        OnNext();
    return 0;
}

// The graph paused on its last good picture; the user hears once what
// failed and up to where the recording was read, in the status bar too.
LRESULT CKVZPlayerDlg::OnPlaybackFailed(WPARAM, LPARAM) {
    if (!m_pGraphManager)
        return 0;
    const playergraph::CFilterGraphManager::PlaybackFailure failure = m_pGraphManager->LastPlaybackFailure();
    const std::wstring line = playergraph::PlaybackFailureLine(failure.time, failure.reason);
    FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg::OnPlaybackFailed() - " << WideToUtf8(line);
    m_statusPanes[1]->setText(QString::fromStdWString(line));
    // In full screen the box stands above the picture, not behind it.
    ui::MessageBox(DialogOwner(), line, MB_OK | MB_ICONWARNING);
    return 0;
}

LRESULT CKVZPlayerDlg::OnFileChanged(WPARAM index, LPARAM) {
    // The index comes from the filters; a value outside the set would name
    // a chapter that does not exist.
    if (index >= m_app.m_vecFiles.size() || static_cast<int>(index) >= m_app.m_nFileCount) {
        FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg::OnFileChanged() - file index " << index << " is outside the set of "
                              << m_app.m_nFileCount;
        return 0;
    }
    m_app.m_nCurrentFile = static_cast<int>(index);
    UpdateChapterText();
    return 0;
}

// Playback went on past damaged frames it could not show: the reviewer is
// told how many, for as long as the recording stays open.
LRESULT CKVZPlayerDlg::OnDamagedFrames(WPARAM count, LPARAM) {
    m_statusPanes[2]->setText(count == 1 ? QStringLiteral("1 damaged frame skipped")
                                         : QStringLiteral("%1 damaged frames skipped").arg(qulonglong(count)));
    return 0;
}

// A camera none of whose pictures could be decoded leaves the picture empty
// while the recording plays on: the reviewer is told which recording and
// camera, and why, beside the recording for as long as it stays open.
LRESULT CKVZPlayerDlg::OnPicturesUndecodable(WPARAM pictures, LPARAM camera) {
    const std::wstring file =
        m_app.m_nCurrentFile >= 0 && static_cast<size_t>(m_app.m_nCurrentFile) < m_app.m_vecFiles.size()
            ? m_app.m_vecFiles[static_cast<size_t>(m_app.m_nCurrentFile)]
            : m_bstrOpenUrl;
    // Which camera counts only where there are two.
    const bool twoCameras = m_pPanelView->SecondVideoDetected();
    const std::wstring line =
        UndecodablePicturesLine(CommandSubject(file, twoCameras ? static_cast<int>(camera) : -1), pictures);
    m_undecodableNotes.push_back(line);
    ShowNotesBesideRecording();
    return 0;
}

}  // namespace playerui
