// The main window's transport commands, its seek slider and its time texts.
// Every command runs on the user-interface thread and shares one wait budget,
// so a graph that does not answer (a stalled download) cannot freeze the window.
#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QThread>

#include <chrono>

#include "CommandFailureText.h"
#include "FrameStep.h"
#include "ImageCommands.h"
#include "KVZBitmapButton.h"
#include "PlayerApp.h"
#include "PlayerDlg.h"
#include "RecordingInfo.h"
#include "TimeDisplay.h"
#include "TransportEnabling.h"
#include "log/FILELog.h"
#include "win32/Strings.h"
#include "win32/Sync.h"

namespace playerui {

namespace {
// How long a frame step's message stays in the status bar.
constexpr int kStepMessageMs = 8000;
// A failure's message is longer and must be read to the end.
constexpr int kFailureMessageMs = 15000;
}  // namespace

template <typename Command>
HRESULT CKVZPlayerDlg::RunTransportCommand(const char* name, const std::wstring& action, Command&& command) {
    if (!m_pGraphManager || !m_pGraphManager->IsOpen() || Opening())
        return S_OK;
    // Named before it runs: a seek or step may show the other camera.
    const std::wstring subject = CommandSubjectNow();
    const auto started = std::chrono::steady_clock::now();
    m_pGraphManager->BeginCommandBudget(playergraph::kCommandBudgetMs);
    const HRESULT hr = command();
    const bool expired = m_pGraphManager->BudgetExpired();
    m_pGraphManager->EndCommandBudget();
    if (expired) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg - " << name << " gave up after " << ms
                              << " ms: the recording did not answer";
        // A command whose waits were cut short may still have been done.
        if (FAILED(hr))
            TellCommandFailure(CommandFailureLine(action, subject, hr,
                                                  L"the recording did not answer in time (a download or network "
                                                  L"share that is slow or stalled); try again in a moment"),
                               hr);
        else
            m_statusBar->showMessage(
                QStringLiteral("%1: the recording did not answer in time").arg(QString::fromLatin1(name)), 5000);
    } else if (FAILED(hr)) {
        TellCommandFailure(CommandFailureLine(action, subject, hr), hr);
    }
    return hr;
}

void CKVZPlayerDlg::TellCommandFailure(const std::wstring& line, HRESULT code) {
    FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg - " << WideToUtf8(line) << " [0x" << std::hex << static_cast<unsigned>(code)
                          << std::dec << "]";
    m_statusBar->showMessage(QString::fromStdWString(line), kFailureMessageMs);
}

QString CKVZPlayerDlg::StatusNotice() const { return m_statusBar->currentMessage(); }

std::wstring CKVZPlayerDlg::CommandSubjectNow() {
    const std::wstring file =
        m_app.m_nCurrentFile >= 0 && static_cast<size_t>(m_app.m_nCurrentFile) < m_app.m_vecFiles.size()
            ? m_app.m_vecFiles[static_cast<size_t>(m_app.m_nCurrentFile)]
            : m_bstrOpenUrl;
    // Which camera counts only where there are two.
    const int camera = m_pGraphManager && m_pPanelView->SecondVideoDetected() ? m_pGraphManager->ShownCamera() : -1;
    return CommandSubject(file, camera);
}

void CKVZPlayerDlg::TellFailedCommand(const std::wstring& action, HRESULT code, const std::wstring& reason) {
    TellCommandFailure(CommandFailureLine(action, CommandSubjectNow(), code, reason), code);
}

void CKVZPlayerDlg::ConnectTransportButtons() {
    const std::pair<int, void (CKVZPlayerDlg::*)()> handlers[] = {
        {IDC_PLAY, &CKVZPlayerDlg::OnPlay},  {IDC_PAUSE, &CKVZPlayerDlg::OnPause},
        {IDC_STOP, &CKVZPlayerDlg::OnStop},  {IDC_BEG, &CKVZPlayerDlg::OnBeg},
        {IDC_END, &CKVZPlayerDlg::OnEnd},    {IDC_FADV, &CKVZPlayerDlg::OnForwardAdvance},
        {IDC_RADV, &CKVZPlayerDlg::OnReverseAdvance}, {IDC_TRACE, &CKVZPlayerDlg::OnTrace},
        {IDC_PREV, &CKVZPlayerDlg::OnPrev},  {IDC_NEXT, &CKVZPlayerDlg::OnNext},
    };
    for (const auto& [id, handler] : handlers)
        connect(Button(id), &QAbstractButton::clicked, this, [this, h = handler] { (this->*h)(); });
    m_seekSlider->OnThumbTrack([this](int) { m_bSliderTracking = true; });
    m_seekSlider->OnThumbPosition([this](int position) { OnSliderReleased(position); });
}

TransportState CKVZPlayerDlg::CurrentTransportState() {
    TransportState s;
    s.graphOpen = m_pGraphManager && m_pGraphManager->IsOpen() != FALSE && !Opening();
    s.playState = PlayState();
    s.indexComplete = IndexComplete() != FALSE;
    s.hasTracePoints = m_bHasTracePoints;
    // Trace goes forward only: it needs a trace point past the picture shown.
    if (s.graphOpen && m_bHasTracePoints && !m_vecTracePoints.empty())
        s.traceAhead =
            m_vecTracePoints.back() >= m_pGraphManager->NextTraceFrom(m_pGraphManager->GetCurrentMediaTime());
    s.multiFile = m_app.m_bMultiFile != FALSE;
    s.currentFile = m_app.m_nCurrentFile;
    s.fileCount = m_app.m_nFileCount;
    return s;
}

void CKVZPlayerDlg::ApplyTransportEnabling(const TransportEnabling& e, bool prevNext) {
    const std::pair<int, bool> states[] = {{IDC_BEG, e.beg},     {IDC_RADV, e.rAdv}, {IDC_PAUSE, e.pause},
                                           {IDC_PLAY, e.play},   {IDC_STOP, e.stop}, {IDC_FADV, e.fAdv},
                                           {IDC_TRACE, e.trace}, {IDC_END, e.end}};
    for (const auto& [id, enabled] : states)
        Button(id)->setEnabled(enabled);
    if (!prevNext)
        return;
    if (e.prevNextVisible) {
        Button(IDC_PREV)->setEnabled(e.prev);
        Button(IDC_NEXT)->setEnabled(e.next);
        return;
    }
    // A single recording has no chapters: a file opened after a set must not
    // keep the set's buttons, shown or hidden, answering.
    for (int id : {IDC_PREV, IDC_NEXT}) {
        Button(id)->setEnabled(false);
        Button(id)->setVisible(false);
    }
}

void CKVZPlayerDlg::OnPlay() {
    RunTransportCommand("Play", L"play", [this] {
        const VIDEO_MODE mode = VideoMode();
        if (ContainerOf(mode) == Container::Kvz)
            m_pGraphManager->SetDualStreamFlag(m_bDualStreamFlag);
        m_pPanelView->ApplyPictureInPictureBeforePlay();
        const HRESULT hr = m_pGraphManager->Play();
        if (FAILED(hr))
            return hr;
        m_statusPanes[0]->setText(QStringLiteral("Video Mode: Playing"));
        // The header's firmware tells a firmware-3 or HD recorder from a firmware-2 one.
        DetectRecorderType(mode, HeaderText(m_xmlData.szFirmware));
        ApplyQualityPresets(*m_pGraphManager, m_presets, RecorderType());
        return hr;
    });
}

void CKVZPlayerDlg::OnPause() { PauseCommand(false); }

void CKVZPlayerDlg::PauseCommand(bool forData) {
    RunTransportCommand("Pause", L"pause", [this, forData] {
        const HRESULT hr = forData ? m_pGraphManager->PauseForData() : m_pGraphManager->Pause();
        if (SUCCEEDED(hr))
            m_statusPanes[0]->setText(QStringLiteral("Video Mode: Paused"));
        return hr;
    });
}

void CKVZPlayerDlg::OnStop() {
    RunTransportCommand("Stop", L"stop", [this] {
        const HRESULT hr = m_pGraphManager->StopKvz();
        if (SUCCEEDED(hr))
            m_statusPanes[0]->setText(QStringLiteral("Video Mode: Stopped"));
        return hr;
    });
}

void CKVZPlayerDlg::OnBeg() {
    RunTransportCommand("Beginning", L"seek to the beginning", [this] { return m_pGraphManager->SeekToStart(); });
}

void CKVZPlayerDlg::OnEnd() {
    RunTransportCommand("End", L"seek to the end", [this] {
        const HRESULT hr = m_pGraphManager->SeekToEnd();
        if (SUCCEEDED(hr))
            m_statusPanes[0]->setText(QStringLiteral("Video Mode: Stopped"));
        return hr;
    });
}

void CKVZPlayerDlg::OnForwardAdvance() {
    const HRESULT result = RunTransportCommand("Frame forward", L"step forward one picture", [this] {
        const HRESULT hr = m_pGraphManager->AdvanceFrame();
        // Only a step that moved chose a position: one at the last picture
        // stopped there as End does, and Play starts again from the beginning.
        if (hr == S_OK)
            m_pGraphManager->KeepPositionOnPlay();
        return hr;
    });
    // At the last picture the press does nothing the reviewer can see: say so.
    const std::string text = playergraph::ForwardStepText(result);
    if (!text.empty())
        m_statusBar->showMessage(QString::fromStdString(text), kStepMessageMs);
}

void CKVZPlayerDlg::OnReverseAdvance() {
    const HRESULT result = RunTransportCommand("Frame back", L"step back one picture", [this] {
        const HRESULT hr = m_pGraphManager->ReverseAdvanceFrame();
        if (SUCCEEDED(hr))
            m_pGraphManager->KeepPositionOnPlay();
        return hr;
    });
    // A step that shows no earlier picture says why, after (and in place of)
    // the plainer words of a command that ran out of time.
    const std::string text = playergraph::BackwardStepText(result);
    if (!text.empty())
        m_statusBar->showMessage(QString::fromStdString(text), kStepMessageMs);
}

void CKVZPlayerDlg::OnTrace() {
    REFERENCE_TIME now = 0;
    const HRESULT result = RunTransportCommand("Trace point", L"seek to the next trace point", [this, &now] {
        // A point on the next picture, so that a position on a trace point
        // moves to the next one, and a point on the next picture is not passed by.
        now = m_pGraphManager->GetCurrentMediaTime();
        const HRESULT hr = m_pGraphManager->SeekToTracePointAfter(now);
        if (hr == S_OK)
            m_pGraphManager->KeepPositionOnPlay();
        return hr;
    });
    // A press that finds no trace point ahead stays where it was, and says so.
    if (result == S_FALSE)
        m_statusBar->showMessage(
            QString::fromStdWString(L"No trace point after " + MediaClockText(now) + L": the picture stays"),
            kStepMessageMs);
}

bool CKVZPlayerDlg::SeekToFile(int index) {
    const std::vector<REFERENCE_TIME> starts = m_pGraphManager->FileStartTimes();
    if (index < 0 || static_cast<size_t>(index) >= starts.size())
        return false;
    const std::wstring action = L"go to file " + std::to_wstring(index + 1) + L" of " + std::to_wstring(starts.size());
    const HRESULT result = RunTransportCommand("Chapter", action, [this, t = starts[index]] {
        m_pGraphManager->SignalResume();
        const HRESULT hr = m_pGraphManager->SetCurrentMediaTime(t, -1);
        if (SUCCEEDED(hr))
            m_pGraphManager->KeepPositionOnPlay();
        return hr;
    });
    // A refused move leaves the picture, and so the chapter, where it was
    // (a seek that ends later anyway is told by the file-changed report).
    if (SUCCEEDED(result))
        m_app.m_nCurrentFile = index;
    UpdateChapterText();
    return SUCCEEDED(result);
}

void CKVZPlayerDlg::MoveToFile(int direction) {
    const std::vector<REFERENCE_TIME> starts = m_pGraphManager->FileStartTimes();
    const int count = std::min(m_app.m_nFileCount, static_cast<int>(starts.size()));
    // A file whose start could not be read (empty, or cut before its first
    // picture) has no picture to go to: its start reads -1, which as a seek
    // would land on the set's first picture.
    int index = m_app.m_nCurrentFile + direction;
    std::vector<int> passed;
    for (; index >= 0 && index < count && starts[static_cast<size_t>(index)] < 0; index += direction)
        passed.push_back(index);
    if (passed.empty()) {
        SeekToFile(index);
        return;
    }
    std::wstring text;
    for (int file : passed) {
        if (!text.empty())
            text += L", ";
        text += L"file " + std::to_wstring(file + 1) + L" (" + CommandSubject(FileOfSet(file), -1) + L")";
    }
    text += passed.size() == 1 ? L" holds no picture that could be read" : L" hold no picture that could be read";
    if (index < 0 || index >= count) {
        m_statusBar->showMessage(QString::fromStdWString(L"No other file to go to: " + text), kStepMessageMs);
        return;
    }
    if (SeekToFile(index))
        m_statusBar->showMessage(
            QString::fromStdWString(L"Went to file " + std::to_wstring(index + 1) + L": " + text),
            kStepMessageMs);
}

std::wstring CKVZPlayerDlg::FileOfSet(int index) const {
    return index >= 0 && static_cast<size_t>(index) < m_app.m_vecFiles.size()
               ? m_app.m_vecFiles[static_cast<size_t>(index)]
               : std::wstring();
}

void CKVZPlayerDlg::OnPrev() {
    if (m_app.m_bMultiFile && m_app.m_nCurrentFile > 0 && m_pGraphManager && m_pGraphManager->IsOpen())
        MoveToFile(-1);
}

void CKVZPlayerDlg::OnNext() {
    if (!m_app.m_bMultiFile || !m_pGraphManager || !m_pGraphManager->IsOpen())
        return;
    if (m_app.m_nCurrentFile + 1 < m_app.m_nFileCount)
        MoveToFile(1);
}

void CKVZPlayerDlg::UpdateChapterText() {
    m_statusPanes[1]->setText(QString::fromStdWString(
        ChapterText(m_app.m_bMultiFile != FALSE, m_app.m_nCurrentFile, m_app.m_nFileCount)));
}

// ---- seek slider ----

void CKVZPlayerDlg::OnSliderReleased(int positionSeconds) {
    m_bSliderTracking = false;
    if (!m_pGraphManager || !m_pGraphManager->IsOpen())
        return;
    const REFERENCE_TIME target = SliderTargetTime(positionSeconds);
    const std::wstring action = L"seek to " + MediaClockText(target) + L" of the recording";
    // Beyond the downloaded part, or before the index is complete, a release
    // does not seek: the thumb goes back to the picture shown, and the
    // reviewer hears why.
    const REFERENCE_TIME available = m_pGraphManager->GetAvailable();
    const bool indexComplete = IndexComplete() != FALSE;
    if (!SliderReleaseSeeks(target, available, indexComplete)) {
        UpdateTimeDisplay(-1);
        std::wstring why;
        if (!indexComplete)
            why = L"the recording is still being indexed; try again in a moment";
        else if (available >= m_pGraphManager->RefreshDuration())
            why = L"the recording ends at " + MediaClockText(available) + L"; End shows its last picture";
        else
            why = L"only its first " + MediaClockText(available) +
                  L" can be played so far; seek within that part, or wait for more to arrive";
        TellCommandFailure(CommandFailureLine(action, CommandSubjectNow(), S_FALSE, why), S_FALSE);
        return;
    }
    KillWindowTimer(playergraph::IDT_POSITION_UPDATE);
    RunTransportCommand("Seek", action, [this, target] {
        m_pGraphManager->SignalResume();
        const HRESULT hr = m_pGraphManager->SetCurrentMediaTime(target, -1);
        if (SUCCEEDED(hr))
            m_pGraphManager->KeepPositionOnPlay();
        return hr;
    });
}

// ---- time display ----

void CKVZPlayerDlg::UpdateTimeDisplay(REFERENCE_TIME time) {
    if (QThread::currentThread() != thread()) {
        ::PostMessage(Hwnd(), WM_UPDATE_TIME_DISPLAY, 0, static_cast<LPARAM>(time));
        return;
    }
    if (!m_currentTime)
        return;
    if (time == -1) {
        if (!m_pGraphManager || !m_pGraphManager->IsOpen())
            return;
        time = m_pGraphManager->GetCurrentMediaTime();
        if (time == -1)
            return;
        // Inside the last frame the display reaches the end of the recording.
        REFERENCE_TIME last = 0, lastDuration = 0;
        if (m_pGraphManager->LastFrameTimes(&last, &lastDuration) && last != 0 && lastDuration != 0 && time >= last)
            time = last + lastDuration;
    }
    const TimeTexts texts = ComputeTimeTexts(time, m_rtStartTime, m_rtEndTime, m_rtRoundedDuration, m_bClockInLocalZone);
    m_currentTime->setText(QString::fromStdWString(texts.current));
    m_availableTime->setText(QString::fromStdWString(texts.available));
    if (!m_bSliderTracking && !m_seekSlider->isSliderDown()) {
        const QSignalBlocker block(m_seekSlider);
        m_seekSlider->setValue(texts.thumbSeconds);
    }
}

void CKVZPlayerDlg::UpdateAvailableTime() {
    if (QThread::currentThread() != thread()) {
        ::PostMessage(Hwnd(), WM_UPDATE_AVAILABLE_TIME, 0, 0);
        return;
    }
    if (!m_pGraphManager || !m_pGraphManager->IsOpen())
        return;
    const REFERENCE_TIME available = m_pGraphManager->GetAvailable();
    m_nAvailableSeconds = RoundedSeconds(available);
    if (m_bSliderTracking)
        return;
    const REFERENCE_TIME current = m_pGraphManager->GetCurrentMediaTime();
    if (const playergraph::PlaybackState state = State();
        state.playState == kPlayStatePlaying && ShouldAutoPause(available, current, state.autoPaused)) {
        FILE_LOG(LOG_INFO) << "CKVZPlayerDlg - paused near the end of the downloaded part";
        PauseCommand(true);
    }
    m_seekSlider->SetSelection(0, m_nAvailableSeconds);
}

void CKVZPlayerDlg::ShowRecordingTimes() {
    if (!m_pGraphManager)
        return;
    const REFERENCE_TIME duration = m_pGraphManager->RefreshDuration();
    m_rtRoundedDuration = static_cast<REFERENCE_TIME>(RoundedSeconds(duration)) * kUnitsPerSecond;
    ShowDateTexts();
    const int seconds = RoundedSeconds(m_rtRoundedDuration);
    const TickScale scale = TickScaleFor(seconds);
    m_seekSlider->setRange(0, seconds);
    m_seekSlider->setPageStep(scale.spacing);
    m_seekSlider->setTickInterval(scale.spacing);
    m_seekSlider->setTickPosition(QSlider::TicksBelow);
    m_tickLabel->setText(QString::fromWCharArray(scale.legend));
    UpdateTracePointMarks();
    // File starts of an earlier set must not stay on a single recording's slider.
    UpdateFileStartMarks(m_app.m_bMultiFile ? m_pGraphManager->FileStartTimes() : std::vector<REFERENCE_TIME>());
    UpdateChapterText();
    UpdateAvailableTime();
    UpdateTimeDisplay(0);
}

void CKVZPlayerDlg::UpdateTracePointMarks() {
    m_vecTracePoints.clear();
    std::vector<int> marks;
    std::vector<REFERENCE_TIME> times;
    if (m_pGraphManager && SUCCEEDED(m_pGraphManager->GetTracePoints(times))) {
        m_bHasTracePoints = !times.empty();
        for (REFERENCE_TIME t : times)
            marks.push_back(RoundedSeconds(t));
        m_vecTracePoints = std::move(times);
    }
    m_seekSlider->SetTraceMarks(std::move(marks));
}

void CKVZPlayerDlg::UpdateFileStartMarks(const std::vector<REFERENCE_TIME>& startTimes) {
    std::vector<int> marks;
    marks.reserve(startTimes.size());
    for (REFERENCE_TIME t : startTimes)
        marks.push_back(RoundedSeconds(t));
    m_seekSlider->SetFileMarks(std::move(marks));
}

}  // namespace playerui
