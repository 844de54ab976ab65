// The interfaces an application drives a graph with: state control, events,
// frame stepping, audio volume, the video window and clock slaving. The graph
// object answers all of them; it routes IBasicAudio, IBasicVideo and
// IVideoWindow to the renderer filters that expose them.
//
// How a renderer filter takes part (what the graph relies on):
//
// * End of stream. When its input has received EndOfStream (and, while
//   running, the last sample's stream time has passed), the renderer calls
//   NotifyEvent(EC_COMPLETE, S_OK, 0) once per stream (CBaseFilter::NotifyEvent
//   puts the filter itself in param2). The graph counts every filter with a
//   connected input and no connected output as a renderer and passes a single
//   EC_COMPLETE to the application once each of them has reported. A flush
//   (seek) or Stop starts the count again, so a renderer reports again after
//   the next end of stream.
//
// * Clock. The graph hands its clock to every filter with
//   IMediaFilter::SetSyncSource before the first Pause, and gives the stream
//   start time in Run(tStart). A sample with start time t is due when the
//   clock reads tStart + t: use IReferenceClock::AdviseTime(tStart, t, event)
//   and wait on the event together with the filter's flush/stop event. A
//   renderer that owns a clock (audio) exposes IReferenceClock through its
//   QueryInterface: the graph prefers the first renderer that does; the
//   system clock (CLSID_SystemClock) serves otherwise.
//
// * Cueing. While pausing, a renderer without a sample yet answers GetState
//   with VFW_S_STATE_INTERMEDIATE; once the first sample arrived (shown as
//   the paused picture and held) or end of stream was received, S_OK. The
//   graph's IMediaControl::GetState waits (up to its time-out) for that.
//
// * Frame step. A renderer that can step exposes IVideoFrameStep through its
//   QueryInterface. The graph calls CanStep(0, nullptr) to find one (S_OK =
//   can step), then Step(n, nullptr) on it, and runs the graph. The renderer
//   presents n further frames (a picture already shown while paused does not
//   count), then holds the next sample as if paused and calls
//   NotifyEvent(EC_STEP_COMPLETE, FALSE, 0). The graph then pauses every
//   filter (from its own thread, never the streaming thread) and passes
//   EC_STEP_COMPLETE to the application. Stop, a flush and CancelStep()
//   disarm a pending step.
#pragma once

#include <functional>

#include "com/Bstr.h"
#include "com/Dispatch.h"
#include "com/Unknown.h"
#include "dshow/FilterInterfaces.h"
#include "dshow/SeekingInterfaces.h"

// Window handles and event handles as automation interfaces pass them.
using OAHWND = LONG_PTR;
using OAEVENT = LONG_PTR;
// State_Stopped, State_Paused or State_Running.
using OAFilterState = LONG;

BP_DEFINE_GUID(IID_IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BP_DEFINE_GUID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BP_DEFINE_GUID(IID_IBasicVideo, 0x56A868B5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BP_DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BP_DEFINE_GUID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BP_DEFINE_GUID(IID_IVideoFrameStep, 0xE46A9787, 0x2B71, 0x444D, 0xA4, 0xB5, 0x1F, 0xAB, 0x7B, 0x70, 0x8D, 0x6A);
BP_DEFINE_GUID(IID_IAMClockSlave, 0x9FD52741, 0x176D, 0x4B36, 0x8F, 0x51, 0xCA, 0x8F, 0x93, 0x32, 0x23, 0xBE);

// Automation interfaces of this layer carry no type information: a class
// implementing one puts this in its public part.
#define DECLARE_NO_TYPEINFO_DISPATCH                                                              \
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {                                            \
        if (pctinfo == nullptr) return E_POINTER;                                                 \
        *pctinfo = 0;                                                                             \
        return S_OK;                                                                              \
    }                                                                                             \
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }                   \
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; } \
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { \
        return E_NOTIMPL;                                                                         \
    }

struct IMediaControl : IDispatch {
    virtual HRESULT Run() = 0;
    // S_FALSE: the graph is still cueing (poll GetState).
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // Waits up to msTimeout for every filter to settle; VFW_S_STATE_INTERMEDIATE
    // when one has not (the target state is still reported).
    virtual HRESULT GetState(LONG msTimeout, OAFilterState* pfs) = 0;
    virtual HRESULT RenderFile(BSTR strFilename) = 0;
    virtual HRESULT AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) = 0;
    virtual HRESULT get_FilterCollection(IDispatch** ppUnk) = 0;
    virtual HRESULT get_RegFilterCollection(IDispatch** ppUnk) = 0;
    // Pauses, waits for the filters to cue (picture shown), then stops.
    virtual HRESULT StopWhenReady() = 0;

protected:
    ~IMediaControl() = default;
};

struct IMediaEvent : IDispatch {
    virtual HRESULT GetEventHandle(OAEVENT* hEvent) = 0;
    // E_ABORT when no event arrived within msTimeout. Free the parameters
    // with FreeEventParams.
    virtual HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) = 0;
    virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
    virtual HRESULT CancelDefaultHandling(LONG lEvCode) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG lEvCode) = 0;
    virtual HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;

protected:
    ~IMediaEvent() = default;
};

constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

struct IMediaEventEx : IMediaEvent {
    // Posts lMsg (wParam 0, lParam lInstanceData) to hwnd whenever an event
    // is queued; hwnd 0 stops the notification.
    virtual HRESULT SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) = 0;
    virtual HRESULT SetNotifyFlags(LONG lNoNotifyFlags) = 0;
    virtual HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) = 0;

protected:
    ~IMediaEventEx() = default;
};

// How a notify window is reached. The windowing layer installs a poster that
// queues (hwnd, msg, 0, lParam) to the window's thread; tests install their
// own. Without one, notification is skipped (events stay queued).
using GraphNotifyPoster = std::function<void(OAHWND hwnd, LONG msg, LONG_PTR lParam)>;
void SetGraphNotifyPoster(GraphNotifyPoster poster);
// What the graph calls for each queued event while a notify window is set.
void PostGraphNotify(OAHWND hwnd, LONG msg, LONG_PTR lParam);

struct IVideoFrameStep : IUnknown {
    // Renders dwFrames more frames, then pauses; EC_STEP_COMPLETE follows.
    virtual HRESULT Step(DWORD dwFrames, IUnknown* pStepObject) = 0;
    // S_OK when stepping (bMultiple: more than one frame) is possible.
    virtual HRESULT CanStep(LONG bMultiple, IUnknown* pStepObject) = 0;
    virtual HRESULT CancelStep() = 0;

protected:
    ~IVideoFrameStep() = default;
};

struct IBasicAudio : IDispatch {
    // Hundredths of a decibel, -10000 (silence) to 0 (full volume).
    virtual HRESULT put_Volume(LONG lVolume) = 0;
    virtual HRESULT get_Volume(LONG* plVolume) = 0;
    // -10000 (left only) to 10000 (right only).
    virtual HRESULT put_Balance(LONG lBalance) = 0;
    virtual HRESULT get_Balance(LONG* plBalance) = 0;

protected:
    ~IBasicAudio() = default;
};

struct IVideoWindow : IDispatch {
    virtual HRESULT put_Caption(BSTR strCaption) = 0;
    virtual HRESULT get_Caption(BSTR* strCaption) = 0;
    virtual HRESULT put_WindowStyle(LONG WindowStyle) = 0;
    virtual HRESULT get_WindowStyle(LONG* WindowStyle) = 0;
    virtual HRESULT put_WindowStyleEx(LONG WindowStyleEx) = 0;
    virtual HRESULT get_WindowStyleEx(LONG* WindowStyleEx) = 0;
    virtual HRESULT put_AutoShow(LONG AutoShow) = 0;
    virtual HRESULT get_AutoShow(LONG* AutoShow) = 0;
    virtual HRESULT put_WindowState(LONG WindowState) = 0;
    virtual HRESULT get_WindowState(LONG* WindowState) = 0;
    virtual HRESULT put_BackgroundPalette(LONG BackgroundPalette) = 0;
    virtual HRESULT get_BackgroundPalette(LONG* pBackgroundPalette) = 0;
    virtual HRESULT put_Visible(LONG Visible) = 0;
    virtual HRESULT get_Visible(LONG* pVisible) = 0;
    virtual HRESULT put_Left(LONG Left) = 0;
    virtual HRESULT get_Left(LONG* pLeft) = 0;
    virtual HRESULT put_Width(LONG Width) = 0;
    virtual HRESULT get_Width(LONG* pWidth) = 0;
    virtual HRESULT put_Top(LONG Top) = 0;
    virtual HRESULT get_Top(LONG* pTop) = 0;
    virtual HRESULT put_Height(LONG Height) = 0;
    virtual HRESULT get_Height(LONG* pHeight) = 0;
    virtual HRESULT put_Owner(OAHWND Owner) = 0;
    virtual HRESULT get_Owner(OAHWND* Owner) = 0;
    virtual HRESULT put_MessageDrain(OAHWND Drain) = 0;
    virtual HRESULT get_MessageDrain(OAHWND* Drain) = 0;
    virtual HRESULT get_BorderColor(LONG* Color) = 0;
    virtual HRESULT put_BorderColor(LONG Color) = 0;
    virtual HRESULT get_FullScreenMode(LONG* FullScreenMode) = 0;
    virtual HRESULT put_FullScreenMode(LONG FullScreenMode) = 0;
    virtual HRESULT SetWindowForeground(LONG Focus) = 0;
    virtual HRESULT NotifyOwnerMessage(OAHWND hwnd, LONG uMsg, LONG_PTR wParam, LONG_PTR lParam) = 0;
    virtual HRESULT SetWindowPosition(LONG Left, LONG Top, LONG Width, LONG Height) = 0;
    virtual HRESULT GetWindowPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
    virtual HRESULT GetMinIdealImageSize(LONG* pWidth, LONG* pHeight) = 0;
    virtual HRESULT GetMaxIdealImageSize(LONG* pWidth, LONG* pHeight) = 0;
    virtual HRESULT GetRestorePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
    virtual HRESULT HideCursor(LONG HideCursor) = 0;
    virtual HRESULT IsCursorHidden(LONG* CursorHidden) = 0;

protected:
    ~IVideoWindow() = default;
};

struct IBasicVideo : IDispatch {
    virtual HRESULT get_AvgTimePerFrame(REFTIME* pAvgTimePerFrame) = 0;
    virtual HRESULT get_BitRate(LONG* pBitRate) = 0;
    virtual HRESULT get_BitErrorRate(LONG* pBitErrorRate) = 0;
    virtual HRESULT get_VideoWidth(LONG* pVideoWidth) = 0;
    virtual HRESULT get_VideoHeight(LONG* pVideoHeight) = 0;
    virtual HRESULT put_SourceLeft(LONG SourceLeft) = 0;
    virtual HRESULT get_SourceLeft(LONG* pSourceLeft) = 0;
    virtual HRESULT put_SourceWidth(LONG SourceWidth) = 0;
    virtual HRESULT get_SourceWidth(LONG* pSourceWidth) = 0;
    virtual HRESULT put_SourceTop(LONG SourceTop) = 0;
    virtual HRESULT get_SourceTop(LONG* pSourceTop) = 0;
    virtual HRESULT put_SourceHeight(LONG SourceHeight) = 0;
    virtual HRESULT get_SourceHeight(LONG* pSourceHeight) = 0;
    virtual HRESULT put_DestinationLeft(LONG DestinationLeft) = 0;
    virtual HRESULT get_DestinationLeft(LONG* pDestinationLeft) = 0;
    virtual HRESULT put_DestinationWidth(LONG DestinationWidth) = 0;
    virtual HRESULT get_DestinationWidth(LONG* pDestinationWidth) = 0;
    virtual HRESULT put_DestinationTop(LONG DestinationTop) = 0;
    virtual HRESULT get_DestinationTop(LONG* pDestinationTop) = 0;
    virtual HRESULT put_DestinationHeight(LONG DestinationHeight) = 0;
    virtual HRESULT get_DestinationHeight(LONG* pDestinationHeight) = 0;
    virtual HRESULT SetSourcePosition(LONG Left, LONG Top, LONG Width, LONG Height) = 0;
    virtual HRESULT GetSourcePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
    virtual HRESULT SetDefaultSourcePosition() = 0;
    virtual HRESULT SetDestinationPosition(LONG Left, LONG Top, LONG Width, LONG Height) = 0;
    virtual HRESULT GetDestinationPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
    virtual HRESULT SetDefaultDestinationPosition() = 0;
    virtual HRESULT GetVideoSize(LONG* pWidth, LONG* pHeight) = 0;
    virtual HRESULT GetVideoPaletteEntries(LONG StartIndex, LONG Entries, LONG* pRetrieved, LONG* pPalette) = 0;
    virtual HRESULT GetCurrentImage(LONG* pBufferSize, LONG* pDIBImage) = 0;
    virtual HRESULT IsUsingDefaultSource() = 0;
    virtual HRESULT IsUsingDefaultDestination() = 0;

protected:
    ~IBasicVideo() = default;
};

// A renderer whose clock follows another (the audio device against the
// graph's clock) keeps its drift within this tolerance, in milliseconds.
struct IAMClockSlave : IUnknown {
    virtual HRESULT SetErrorTolerance(DWORD dwTolerance) = 0;
    virtual HRESULT GetErrorTolerance(DWORD* pdwTolerance) = 0;

protected:
    ~IAMClockSlave() = default;
};
