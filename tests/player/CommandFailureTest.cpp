// What the main window tells of a command the graph answered with a failure:
// transport, seeking, frame steps, the camera switch, picture in picture,
// deinterlacing and the snapshot's picture, each against stand-in filters
// that fail the one call the command needs. The reviewer reads what failed,
// on which recording and camera, and why in the player's words, never
// silence and never the system's bare text.
#include <QAction>
#include <QLabel>
#include <QApplication>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CommandFailureText.h"
#include "GraphText.h"
#include "GraphManagerTestAccess.h"
#include "KVZPanelView.h"
#include "PlayerApp.h"
#include "PlayerDlg.h"
#include "TestSupport.h"
#include "com/TaskMem.h"
#include "ui/MessageBox.h"
#include "win32/Strings.h"

namespace playergraph {

// Puts the stand-ins where a build would put the real interfaces.
struct GraphManagerProbe {
    static void Put(CFilterGraphManager& m, IMediaControl* control, IMediaSeeking* seeking,
                    IKVZSplitterFilter* splitter, IKVZTransformFilter* transform, IFieldmix* deinterlacer) {
        m.m_pIMediaControl = ComPtr<IMediaControl>(control);
        m.m_pIFieldmix1 = ComPtr<IFieldmix>(deinterlacer);
        m.m_pIMediaSeeking = ComPtr<IMediaSeeking>(seeking);
        m.m_pIKVZSplitterFilter = ComPtr<IKVZSplitterFilter>(splitter);
        m.m_pIKVZTransformFilter = ComPtr<IKVZTransformFilter>(transform);
        // No graph is built here, so the open flag is set by hand next to the interfaces it would
        // go with.
        m.m_bOpen = TRUE;
    }
};

}  // namespace playergraph

namespace {

using namespace playerui;

// REFERENCE_TIME counts units of 100 ns, so one second is 10,000,000 of them; 5 * kSec is
// 50,000,000.
constexpr REFERENCE_TIME kSec = 10000000;

// The graph's control: settled and paused; each verb answers its code.
class StandInControl final : public IMediaControl {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Nothing is counted, because the fixture holds the object by value and its lifetime ends with
    // the fixture, whatever the ComPtr holders do.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // IMediaControl derives from IDispatch, whose methods need bodies too before this class can be
    // instantiated; the macro supplies them.
    DECLARE_NO_TYPEINFO_DISPATCH
    HRESULT Run() override { return run; }
    HRESULT Pause() override { return pause; }
    HRESULT Stop() override { return stop; }
    // The comma expression stores the state first and then yields S_OK. The timeout is ignored,
    // and the state stays paused even after a Run that succeeded.
    HRESULT GetState(LONG, OAFilterState* state) override { return *state = State_Paused, S_OK; }
    HRESULT RenderFile(BSTR) override { return E_NOTIMPL; }
    HRESULT AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT StopWhenReady() override { return S_OK; }
    // One code per verb, success unless a case overwrites it. Assigning a fresh StandInControl
    // puts all three back.
    HRESULT run = S_OK, pause = S_OK, stop = S_OK;
};

// Ten seconds long; a seek answers its code.
class StandInSeeking final : public IMediaSeeking {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
    HRESULT QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT GetTimeFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
    // Read from a field, not a constant, so that a case can shorten the recording, as the seek
    // past the end does.
    HRESULT GetDuration(LONGLONG* length) override { return *length = duration, S_OK; }
    HRESULT GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    // The positions are neither read nor written: a seek that succeeds moves nothing, and the
    // picture shown stays at 5 s.
    HRESULT SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return seek; }
    HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetRate(double) override { return E_NOTIMPL; }
    HRESULT GetRate(double*) override { return E_NOTIMPL; }
    HRESULT GetPreroll(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT seek = S_OK;
    LONGLONG duration = 10 * kSec;
};

// A two-camera recording of ten seconds, camera 1 shown; the calls a
// command needs answer their codes.
class StandInSplitter final : public IKVZSplitterFilter {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Init() override { return E_NOTIMPL; }
    HRESULT Abort() override { return S_OK; }
    HRESULT GetIndexFilename(BSTR*) override { return E_NOTIMPL; }
    HRESULT SetIndexFilename(const wchar_t*) override { return E_NOTIMPL; }
    HRESULT StartIndexing(BOOL) override { return E_NOTIMPL; }
    // The stream number is written even when the code is a failure, so the caller has to go by the
    // code. Number 0 is what the messages call camera 1; with E_PENDING the expected message names
    // no camera.
    HRESULT GetCurrentStream(int* stream) override { return *stream = 0, currentStream; }
    // The answer is 7 s whatever time is asked from: after the 5 s shown and inside the ten
    // seconds available, so the trace command goes on to the seek, which is the call its case
    // makes fail.
    HRESULT GetNextTracePointTime(REFERENCE_TIME, REFERENCE_TIME* next) override { return *next = 7 * kSec, S_OK; }
    HRESULT GetTracePoints(SAFEARRAY**) override { return E_NOTIMPL; }
    // The first picture starts at 0 and lasts a thirtieth of a second, 333,333 units by integer
    // division.
    HRESULT GetCurrentStreamFirstFrameTimes(REFERENCE_TIME* start, REFERENCE_TIME* duration) override {
        return *start = 0, *duration = kSec / 30, S_OK;
    }
    // The last picture starts one frame before the end: 100,000,000 - 333,333 = 99,666,667. Both
    // times are written before the code is returned, also when that code is a failure.
    HRESULT GetCurrentStreamLastFrameTimes(REFERENCE_TIME* start, REFERENCE_TIME* duration) override {
        *start = 10 * kSec - kSec / 30;
        *duration = kSec / 30;
        return lastFrame;
    }
    // Kept apart from the duration in StandInSeeking, so a case can tell "not downloaded yet"
    // (only this one shortened) from "past the end" (both shortened).
    HRESULT GetAvailableDuration(REFERENCE_TIME* duration) override { return *duration = available, S_OK; }
    HRESULT SetCurrentStream(int, REFERENCE_TIME) override { return switchCamera; }
    HRESULT SetAudioEnabled(BOOL) override { return S_OK; }
    HRESULT GetAudioEnabled(BOOL*) override { return E_NOTIMPL; }
    HRESULT SetPlayLocal(BOOL) override { return S_OK; }
    HRESULT GetPlayLocal(BOOL*) override { return E_NOTIMPL; }
    HRESULT GetIndexComplete(BOOL*) override { return E_NOTIMPL; }
    HRESULT GetSmbSource(BOOL*) override { return E_NOTIMPL; }
    HRESULT GetStreamFrameDuration(int, REFERENCE_TIME* duration) override { return *duration = kSec / 30, S_OK; }
    HRESULT GetStreamInterlacing(int, int*) override { return E_NOTIMPL; }
    HRESULT GetStreamValidation(STREAM_TYPE, BOOL* valid) override { return *valid = TRUE, S_OK; }
    HRESULT GetStreamStartTime(STREAM_TYPE, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetDualStreamDelivery(int) override { return S_OK; }
    HRESULT GetFrameDurationAtTime(int, REFERENCE_TIME, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT GetNextFrameStartTime(long, REFERENCE_TIME, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT GetPrevFrameInfo(long, REFERENCE_TIME, REFERENCE_TIME*, REFERENCE_TIME*) override { return previousFrame; }
    HRESULT GetNextFrameInfo(long, REFERENCE_TIME, REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetVideoMode(VIDEO_MODE) override { return E_NOTIMPL; }
    HRESULT GetVideoMode(VIDEO_MODE*) override { return E_NOTIMPL; }
    HRESULT SetMkvFileInfo(const MkvFileInfo*) override { return E_NOTIMPL; }
    HRESULT InitializeLogging(const wchar_t*) override { return E_NOTIMPL; }
    HRESULT GetStartCTS(int*) override { return E_NOTIMPL; }
    HRESULT SetLocalFile(BOOL) override { return E_NOTIMPL; }
    HRESULT SetStreamDetected(int, BOOL) override { return E_NOTIMPL; }
    // Either stream gives the same times and the same code, so setting lastFrame makes both ways
    // of asking fail together.
    HRESULT GetStreamLastFrameTimes(int, REFERENCE_TIME* start, REFERENCE_TIME* duration) override {
        return GetCurrentStreamLastFrameTimes(start, duration);
    }
    HRESULT IsFileComplete() override { return S_OK; }
    HRESULT ResetFrameInfo() override { return S_OK; }
    HRESULT GetCurrentStreamLastIFrameTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT GetInterviewRoomFileStartTimes(SAFEARRAY**) override { return E_NOTIMPL; }
    HRESULT SetSourceFilterInterfaceCookie(DWORD) override { return E_NOTIMPL; }
    HRESULT ApplyPrevFrameInfo() override { return S_OK; }
    HRESULT ApplyNextFrameInfo() override { return S_OK; }
    HRESULT SetMp4FileInfo(const Mp4FileInfo*) override { return E_NOTIMPL; }
    // Each code belongs to one call: currentStream to GetCurrentStream, lastFrame to the two
    // last-frame calls, switchCamera to SetCurrentStream and previousFrame to GetPrevFrameInfo. A
    // case sets the one its command has to trip over.
    HRESULT currentStream = S_OK, lastFrame = S_OK, switchCamera = S_OK, previousFrame = S_OK;
    REFERENCE_TIME available = 10 * kSec;  // what has been downloaded
};

// The picture shown is at 5 s; the inset and the snapshot's picture answer
// their codes (a snapshot's block is `bits` deep).
class StandInTransform final : public IKVZTransformFilter {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Steps and trace points start from this time, which lies in the middle of the recording, so
    // neither end of it gets in the way.
    HRESULT GetCurrentMediaTime(REFERENCE_TIME* time) override { return *time = 5 * kSec, S_OK; }
    HRESULT SetMediaTime(REFERENCE_TIME, REFERENCE_TIME) override { return E_NOTIMPL; }
    // On failure it returns before allocating and leaves the image pointer untouched, so there is
    // no block for the caller to free.
    HRESULT GetCurrentImage(BITMAPINFOHEADER** image, REFERENCE_TIME* time, BOOL) override {
        *time = 5 * kSec;
        if (FAILED(picture)) return picture;
        // The block is handed out and not kept here, so whoever receives it has to free it with
        // the COM task allocator. The 16 bytes after the header fit a 2 x 2 picture at 24 bits: 2
        // * 3 = 6 bytes a row, padded to 8, times two rows.
        auto* block = static_cast<BITMAPINFOHEADER*>(CoTaskMemAlloc(sizeof(BITMAPINFOHEADER) + 16));
        *block = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, 2, 1, bits, BI_RGB, 16, 0, 0, 0, 0};
        *image = block;
        return S_OK;
    }
    HRESULT SetActiveStream(REFERENCE_TIME, REFERENCE_TIME, int) override { return E_NOTIMPL; }
    HRESULT GetActiveStream(int*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetSecondStreamStartTime(REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT SetDualStreamFlag(BOOL) override { return S_OK; }
    HRESULT SetBrevantMode(BREVANT_MODE) override { return E_NOTIMPL; }
    HRESULT SetStreamTimeRange(int, REFERENCE_TIME, REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT SetPictureInPictureMode(PIP_MODE) override { return pip; }
    // Reports the inset as off whatever was set before, so a request to show it is a change each
    // time.
    HRESULT GetPictureInPictureMode(PIP_MODE* mode) override { return *mode = PIP_OFF, S_OK; }
    HRESULT SetVideoProcAmpStream(int) override { return E_NOTIMPL; }
    // Two streams, in keeping with the two-camera recording StandInSplitter describes.
    HRESULT GetStreamCount(int* count) override { return *count = 2, S_OK; }
    HRESULT SetUsingEnhancedVideoRenderer(BOOL) override { return E_NOTIMPL; }
    HRESULT InitializeLogging(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT AddMetaData(const CKVZMetaData*, const REFERENCE_TIME*, const int*) override { return E_NOTIMPL; }
    HRESULT GetMetaData(REFERENCE_TIME, CKVZMetaData*, REFERENCE_TIME*, int*) override { return E_FAIL; }
    HRESULT SetStreamDetectionTime(int, BOOL, REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT SetInterviewRoomModeFileStartTimes(SAFEARRAY*) override { return E_NOTIMPL; }
    HRESULT GetOutputVideoDimensions(int*, int*) override { return E_NOTIMPL; }
    HRESULT HoldStepPictures(BOOL) override { return S_OK; }
    HRESULT GetHeldPicture(DWORD, REFERENCE_TIME*) override { return S_FALSE; }
    HRESULT pip = S_OK, picture = S_OK;
    WORD bits = 24;
};

// Camera 1's deinterlacer; switching answers its code.
class StandInDeinterlacer final : public IFieldmix {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT IsActive(BOOL*) override { return E_NOTIMPL; }
    // The same code answers switching on and switching off; which of the two the message names
    // comes from the player's own state.
    HRESULT EnableDeinterlacing(BOOL) override { return enable; }
    HRESULT InitializeLogging(const WCHAR*) override { return E_NOTIMPL; }
    HRESULT enable = S_OK;
};

class CommandFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.m_bstrVersion = L"Brevant Player 1.0.0.0";
        // Installed before the dialog exists, so that no message box can wait for a click: each
        // text is recorded and answered with OK. The lambda holds `this`, which is why TearDown
        // has to take it out again.
        ui::SetMessageBoxResponder([this](const std::wstring& text, UINT) {
            boxes.push_back(WideToUtf8(text));
            return IDOK;
        });
        dlg = std::make_unique<CKVZPlayerDlg>(app, TRUE);
        dlg->OnInitDialog();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        // The recording as a command line names it: its folder, and a
        // network name's password, stay out of the texts.
        app.m_vecFiles = {L"/evidence/unit 7/2026-01-01 rec.kvz"};
        // The count is a field of its own beside the vector, and the two have to be kept in step
        // by hand.
        app.m_nFileCount = 1;
        // Counts from 0, while the texts count files from 1.
        app.m_nCurrentFile = 0;
        auto& manager = *dlg->GraphManager();
        playergraph::GraphManagerProbe::Put(manager, &control, &seeking, &splitter, &transform, &deinterlacer);
        // With no graph to report these facts, the state is written directly: index complete, so
        // that seeking and stepping are not held back for want of one; stream 0 deinterlaced, so
        // that the menu command turns it off; and paused, as StandInControl::GetState answers.
        auto& state = playergraph::CGraphManagerTestAccess::State(manager);
        state.SetVideoMode(KVZ_VIDEO_MODE, FALSE);
        state.SetIndexComplete(TRUE);
        state.SetDeinterlace(0, TRUE);
        state.SetPlayState(playergraph::kPlayPaused);
        // Lets whatever the set-up queued run now, so that it does not arrive in the middle of a
        // test.
        QApplication::processEvents();
    }
    void TearDown() override {
        dlg.reset();
        ui::SetMessageBoxResponder({});
    }
    // The splitter told of the second camera, as it does while it opens.
    void SecondCameraDetected() {
        // Streams count from 0, so 1 is the second camera. The LPARAM carries the address of its
        // start time, not the time itself; the constant is static, so that address stays valid
        // however late it is read.
        dlg->PanelView()->OnStreamDetected(1, reinterpret_cast<LPARAM>(&kSecondCameraStart));
        // A failed ASSERT leaves only this helper; the test that called it is marked as failed but
        // runs on.
        ASSERT_TRUE(dlg->PanelView()->SecondVideoDetected());
    }
    std::string StatusMessage() const { return dlg->findChild<QStatusBar*>()->currentMessage().toStdString(); }

    static constexpr REFERENCE_TIME kSecondCameraStart = 0;
    // Declared first, so it is in place before the application object and the dialog are made and
    // goes after both.
    bptest::ScopedXdgHome home;
    StandInControl control;
    StandInSeeking seeking;
    StandInSplitter splitter;
    StandInTransform transform;
    StandInDeinterlacer deinterlacer;
    CKVZPlayerApp app;
    std::unique_ptr<CKVZPlayerDlg> dlg;
    std::vector<std::string> boxes;
};

// The file name alone, as the messages should show it: SetUp opens it under "/evidence/unit 7/",
// and a text with that folder in it would not match.
const std::string kName = "2026-01-01 rec.kvz";

// Runs every command against one dialog. Each case breaks a single call, runs the command that
// needs it and compares the whole message, so a change of wording in the player has to be made
// here too.
TEST_F(CommandFailureTest, EachFailedCommandTellsWhatWhereAndWhyInTheStatusBar) {
    struct Case {
        const char* what;
        std::function<void()> fail;  // makes the command's call fail
        std::function<void(CKVZPlayerDlg&)> run;
        std::string told;
    };
    // Follows the command's name in each message that knows the camera; the case where the camera
    // is not known spells out its own text.
    const std::string camera1 = " (" + kName + ", camera 1): ";
    // The number is E_UNEXPECTED, used by the play and frame back cases.
    const std::string internalFault =
        "an internal fault of the player stopped it (error 0x8000FFFF); the log names the step that failed";
    // The number is E_PENDING. Seek, trace point and frame forward share this reason, though the
    // code comes from different calls.
    const std::string notReadYet = "the part of the recording it needs has not been read or indexed yet (error "
                                   "0x8000000A); try again in a moment";
    // The two cases with a limit use 4.5 s, or 45,000,000 units, against a slider released at 5 s.
    // With only `available` shortened the recording is still arriving; with `duration` shortened
    // as well it ends there. Both texts show the limit as 00:00:04, the half second dropped.
    // Neither sets a failure code: the player has to refuse by comparing the times.
    const Case cases[] = {
        {"play", [&] { control.run = E_UNEXPECTED; }, [](CKVZPlayerDlg& d) { d.OnPlay(); },
         "Could not play" + camera1 + internalFault},
        {"pause", [&] { control.pause = E_FAIL; }, [](CKVZPlayerDlg& d) { d.OnPause(); },
         "Could not pause" + camera1 +
             "a part of the player failed without giving a reason (error 0x80004005); the log names the step that "
             "failed"},
        {"stop", [&] { control.stop = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED); }, [](CKVZPlayerDlg& d) { d.OnStop(); },
         "Could not stop" + camera1 + "access is denied (error 0x80070005)"},
        {"seek", [&] { seeking.seek = E_PENDING; }, [](CKVZPlayerDlg& d) { d.OnSliderReleased(5); },
         "Could not seek to 00:00:05 of the recording" + camera1 + notReadYet},
        {"seek past the downloaded part", [&] { splitter.available = 4 * kSec + kSec / 2; },
         [](CKVZPlayerDlg& d) { d.OnSliderReleased(5); },
         "Could not seek to 00:00:05 of the recording" + camera1 +
             "only its first 00:00:04 can be played so far; seek within that part, or wait for more to arrive"},
        {"seek past the end", [&] { splitter.available = seeking.duration = 4 * kSec + kSec / 2; },
         [](CKVZPlayerDlg& d) { d.OnSliderReleased(5); },
         "Could not seek to 00:00:05 of the recording" + camera1 + "the recording ends at 00:00:04; End shows its last "
                                                                   "picture"},
        {"trace point", [&] { seeking.seek = E_PENDING; }, [](CKVZPlayerDlg& d) { d.OnTrace(); },
         "Could not seek to the next trace point" + camera1 + notReadYet},
        {"frame forward", [&] { splitter.lastFrame = E_PENDING; }, [](CKVZPlayerDlg& d) { d.OnForwardAdvance(); },
         "Could not step forward one picture" + camera1 + notReadYet},
        {"frame back", [&] { splitter.previousFrame = E_UNEXPECTED; }, [](CKVZPlayerDlg& d) { d.OnReverseAdvance(); },
         "Could not step back one picture" + camera1 + internalFault},
        {"camera switch", [&] { splitter.switchCamera = E_INVALIDARG; },
         [](CKVZPlayerDlg& d) { d.PanelView()->OnSwitchCamera(); },
         "Could not switch to camera 2" + camera1 +
             "the request does not fit what the recording holds at that point (error 0x80070057)"},
        {"camera not known", [&] { splitter.currentStream = E_PENDING; },
         [](CKVZPlayerDlg& d) { d.PanelView()->OnSwitchCamera(); },
         "Could not switch the camera (" + kName +
             "): the player cannot tell which camera is shown, so nothing was switched; seek or play, then try "
             "again"},
        {"picture in picture", [&] { transform.pip = E_NOTIMPL; },
         [](CKVZPlayerDlg& d) { d.PanelView()->OnSetPipMode(PIP_TOP_RIGHT_SMALL); },
         "Could not show picture in picture" + camera1 +
             "the player does not support this for such a recording (error 0x80004001)"},
        {"deinterlacing", [&] { deinterlacer.enable = E_NOINTERFACE; },
         [](CKVZPlayerDlg& d) {
             // The idle pass is run by hand before the action is used, since QAction::trigger does
             // nothing on a disabled action.
             d.OnKickIdle();
             d.Action(ID_IMAGE_DEINTERLACE)->trigger();  // on at the start: turned off
         },
         "Could not turn deinterlacing off" + camera1 +
             "a part of the player is missing or does not match the others (error 0x80004002); installing the player "
             "again should mend it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Assigned in place, not replaced: the manager keeps pointers to these very objects, and
        // the assignment puts every code and time back to its default.
        control = StandInControl{};
        deinterlacer = StandInDeinterlacer{};
        seeking = StandInSeeking{};
        splitter = StandInSplitter{};
        transform = StandInTransform{};
        SecondCameraDetected();
        // Without this, a command that told nothing would leave the message of the case before it
        // in the bar.
        dlg->findChild<QStatusBar*>()->clearMessage();
        // Comes after the resets above, which would otherwise undo it, and right before the
        // command.
        c.fail();
        c.run(*dlg);
        EXPECT_EQ(c.told, StatusMessage());
        EXPECT_EQ(c.told, dlg->findChild<QStatusBar*>()->toolTip().toStdString()) << "whole where the bar is narrow";
        // Work the command queued runs while this case's codes are still set, not during the next
        // case.
        QApplication::processEvents();
    }
    // Nothing was told in a box the reviewer has to close.
    EXPECT_TRUE(boxes.empty());
}

// An index that will not come (its generation failed for good) is told once,
// with the recording, the reason and what still works; an index that is only
// not usable yet (a build follows) is not.
TEST_F(CommandFailureTest, AnIndexThatCannotBeBuiltIsToldWithItsReason) {
    // The Win32 error becomes a failing HRESULT. The message's lParam carries it, and 0 there, as
    // in the first message sent, means that no reason for giving up was given.
    const HRESULT share = HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
    ::SendMessage(dlg->Hwnd(), playergraph::WM_INDEX_COMPLETE, 0, 0);
    // SendMessage returns only after the window has handled the message, so the result can be
    // checked without waiting.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ("", StatusMessage());
    ::SendMessage(dlg->Hwnd(), playergraph::WM_INDEX_COMPLETE, 0, LPARAM(share));
    ASSERT_EQ(1u, boxes.size());
    // The reason is taken from FailureReason, so this test fixes the sentence around it and leaves
    // the wording of the reason to that function.
    const std::string expected = "The recording could not be indexed (" + kName +
                                 "): " + WideToUtf8(playergraph::FailureReason(share)) +
                                 ". Seeking, stepping back, trace points and End stay unavailable; it can still be "
                                 "played forward from its start, or opened again once the file can be read whole.";
    EXPECT_EQ(expected, boxes[0]);
    EXPECT_EQ(expected, StatusMessage());
}

// What was told of the recording open before (its reading or its index
// failed, a command's message) is not left beside the next one, whose open
// may take a while or fail: neither names it otherwise.
TEST_F(CommandFailureTest, ANewOpenLeavesNoNoticeOfTheRecordingBefore) {
    ::SendMessage(dlg->Hwnd(), playergraph::WM_PLAYBACK_FAILED, 0, 0);
    ::SendMessage(dlg->Hwnd(), playergraph::WM_INDEX_COMPLETE, 0, LPARAM(E_FAIL));
    // Reads the pane anew at each call, so the same helper serves before the open, during it and
    // after its failure.
    const auto failureLine = [&] { return dlg->StatusPane(1)->text().toStdString(); };
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    // These are ASSERTs because the checks below prove nothing unless both notices were there to
    // be cleared.
    ASSERT_EQ(0u, failureLine().rfind("The recording could not be read past", 0)) << failureLine();
    ASSERT_EQ(0u, StatusMessage().rfind("The recording could not be indexed", 0)) << StatusMessage();
    // The notices above may already have been recorded as boxes, so the failed open is recognised
    // by the count growing, not by the list being filled.
    const size_t told = boxes.size();
    dlg->OpenFile(L"/nonexistent/folder/rec.kvz");
    // Checked straight after OpenFile, before the test lets the event loop run again.
    EXPECT_EQ("", failureLine()) << "while the next recording opens";
    EXPECT_EQ("", StatusMessage()) << "while the next recording opens";
    // qWaitFor keeps handling events while it waits, up to ten seconds, so the failure can be
    // delivered and its box recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.size() > told; }, 10000)) << "the failed open was not told";
    EXPECT_EQ("", failureLine()) << "once its open failed";
    EXPECT_EQ("", StatusMessage()) << "once its open failed";
}

// In a set of files a refused move to the next file says so, and the
// chapter shown stays the file whose picture is on the screen.
TEST_F(CommandFailureTest, AFailedMoveToTheNextFileKeepsTheChapterShown) {
    // Takes the place of the single recording from SetUp; the count and the multi-file flag have
    // to be changed along with it.
    app.m_vecFiles = {L"/evidence/rec-1.kvz", L"/evidence/rec-2.kvz"};
    app.m_nFileCount = 2;
    app.m_bMultiFile = TRUE;
    playergraph::CGraphManagerTestAccess::State(*dlg->GraphManager()).SetFileStartTimes({0, 5 * kSec});
    SecondCameraDetected();
    seeking.seek = E_PENDING;
    dlg->OnNext();
    // The target is given by number, "file 2 of 2", while the brackets name rec-1.kvz, the file
    // still on the screen.
    EXPECT_EQ("Could not go to file 2 of 2 (rec-1.kvz, camera 1): the part of the recording it needs has not been "
              "read or indexed yet (error 0x8000000A); try again in a moment",
              StatusMessage());
    // Index 0 is the first file: it may move on only once the seek has succeeded.
    EXPECT_EQ(0, app.m_nCurrentFile);
    EXPECT_EQ("Current Chapter:  1 of 2", dlg->StatusPane(1)->text().toStdString());
    // The same command with the seek working shows that the refusal left nothing behind that
    // blocks a second try.
    seeking.seek = S_OK;
    dlg->OnNext();
    EXPECT_EQ(1, app.m_nCurrentFile);
    EXPECT_EQ("Current Chapter:  2 of 2", dlg->StatusPane(1)->text().toStdString());
}

// Covers two ways to end up without a picture: the fetch itself fails, or it succeeds with a block
// in a form that is not accepted. Here the answer is expected in a box, not in the status bar.
TEST_F(CommandFailureTest, ASnapshotWithoutAPictureTellsWhyAndThatNothingWasSaved) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        std::string told;
    };
    const std::string start = "No snapshot was saved: the picture shown (" + kName + ", camera 1) could not be fetched: ";
    // E_UNEXPECTED has a reason of its own here, "no picture has been shown yet", where a failed
    // play calls it an internal fault. In the second case GetCurrentImage returns S_OK, and the
    // text quotes its header: 2 x 2, the 16 bits set here, and compression 0, which is BI_RGB.
    const Case cases[] = {
        {"no picture", [&] { transform.picture = E_UNEXPECTED; },
         start + "no picture has been shown yet (error 0x8000FFFF); play or step to a picture, then try again"},
        {"16 bits", [&] { transform.bits = 16; },
         start + "the player gave the picture in a form a snapshot cannot be made of (2 x 2, 16 bits per pixel, "
                 "compression 0); the log names the step that failed"},
    };
    SecondCameraDetected();
    // Brings the actions up to date first; a snapshot action left disabled would ignore trigger()
    // and the test would only time out, so the next check makes sure of it.
    dlg->OnKickIdle();
    QAction* snapshot = dlg->Action(ID_IMAGE_SNAPSHOT);
    ASSERT_TRUE(snapshot && snapshot->isEnabled());
    // A snapshot dialog shown after all would wait for the user: closed, and
    // the test fails on the missing message.
    QTimer closeDialogs;
    // A modal dialog runs its own event loop, in which this timer still fires; that is how it can
    // be closed while trigger() has not returned.
    QObject::connect(&closeDialogs, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    closeDialogs.start(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transform = StandInTransform{};
        // The wait below ends at the first recorded box, so one left from the case before would
        // end it at once.
        boxes.clear();
        c.fail();
        snapshot->trigger();
        // The message may come only after trigger() has returned, so events are handled for up to
        // five seconds until a box is there.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 5000)) << "nothing was told";
        // Compares the whole list, so a second box fails the case as surely as a wrong text.
        EXPECT_EQ(std::vector<std::string>{c.told}, boxes);
    }
}

}  // namespace
