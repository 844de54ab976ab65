// The video renderer: shows each picture on its surface when the graph's
// clock reaches the picture's time, holds the first picture while paused
// (so a seek while paused shows the new picture), steps frame by frame, and
// answers the graph's IBasicVideo and IVideoWindow. It has no window of its
// own: the owner window's surface draws.
#pragma once

#include <condition_variable>
#include <mutex>

#include "dshow/BaseFilter.h"
#include "dshow/BaseInputPin.h"
#include "dshow/ControlInterfaces.h"
#include "dshow/PosPassThru.h"
#include "dshow/ShownPicture.h"
#include "dshowfilters/VideoSurface.h"

class CVideoRenderer;

class CVideoRendererInputPin : public CBaseInputPin {
public:
    CVideoRendererInputPin(CVideoRenderer* pRenderer, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

private:
    CVideoRenderer* m_pRenderer;
};

class CVideoRenderer : public CBaseFilter,
                       public IBasicVideo,
                       public IVideoWindow,
                       public IVideoFrameStep,
                       public IShownPicture {
public:
    CVideoRenderer(LPUNKNOWN pUnk, REFCLSID clsid);
    ~CVideoRenderer() override;
    static CUnknown* CreateDefault(LPUNKNOWN pUnk, HRESULT* phr);
    static CUnknown* CreateMixing(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    DECLARE_NO_TYPEINFO_DISPATCH
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_input : nullptr; }
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;

    // The surface pictures go to; null shows nothing. Without one, put_Owner
    // picks the surface registered for the owner window.
    void SetSurface(IVideoSurface* surface);

    // IShownPicture
    HRESULT WaitForPausedPicture(REFERENCE_TIME mediaTime, DWORD milliseconds, REFERENCE_TIME* shown) override;
    HRESULT GetShownMediaTime(REFERENCE_TIME* shown) override;

    // IVideoFrameStep
    HRESULT Step(DWORD dwFrames, IUnknown* pStepObject) override;
    HRESULT CanStep(LONG bMultiple, IUnknown* pStepObject) override;
    HRESULT CancelStep() override;

    // IBasicVideo
    HRESULT get_AvgTimePerFrame(REFTIME* pAvgTimePerFrame) override;
    HRESULT get_BitRate(LONG* pBitRate) override;
    HRESULT get_BitErrorRate(LONG* pBitErrorRate) override;
    HRESULT get_VideoWidth(LONG* pVideoWidth) override;
    HRESULT get_VideoHeight(LONG* pVideoHeight) override;
    HRESULT put_SourceLeft(LONG v) override;
    HRESULT get_SourceLeft(LONG* p) override;
    HRESULT put_SourceWidth(LONG v) override;
    HRESULT get_SourceWidth(LONG* p) override;
    HRESULT put_SourceTop(LONG v) override;
    HRESULT get_SourceTop(LONG* p) override;
    HRESULT put_SourceHeight(LONG v) override;
    HRESULT get_SourceHeight(LONG* p) override;
    HRESULT put_DestinationLeft(LONG v) override;
    HRESULT get_DestinationLeft(LONG* p) override;
    HRESULT put_DestinationWidth(LONG v) override;
    HRESULT get_DestinationWidth(LONG* p) override;
    HRESULT put_DestinationTop(LONG v) override;
    HRESULT get_DestinationTop(LONG* p) override;
    HRESULT put_DestinationHeight(LONG v) override;
    HRESULT get_DestinationHeight(LONG* p) override;
    HRESULT SetSourcePosition(LONG Left, LONG Top, LONG Width, LONG Height) override;
    HRESULT GetSourcePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) override;
    HRESULT SetDefaultSourcePosition() override;
    HRESULT SetDestinationPosition(LONG Left, LONG Top, LONG Width, LONG Height) override;
    HRESULT GetDestinationPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) override;
    HRESULT SetDefaultDestinationPosition() override;
    HRESULT GetVideoSize(LONG* pWidth, LONG* pHeight) override;
    HRESULT GetVideoPaletteEntries(LONG StartIndex, LONG Entries, LONG* pRetrieved, LONG* pPalette) override;
    HRESULT GetCurrentImage(LONG* pBufferSize, LONG* pDIBImage) override;
    HRESULT IsUsingDefaultSource() override;
    HRESULT IsUsingDefaultDestination() override;

    // IVideoWindow
    HRESULT put_Caption(BSTR strCaption) override;
    HRESULT get_Caption(BSTR* strCaption) override;
    HRESULT put_WindowStyle(LONG WindowStyle) override;
    HRESULT get_WindowStyle(LONG* WindowStyle) override;
    HRESULT put_WindowStyleEx(LONG WindowStyleEx) override;
    HRESULT get_WindowStyleEx(LONG* WindowStyleEx) override;
    HRESULT put_AutoShow(LONG AutoShow) override;
    HRESULT get_AutoShow(LONG* AutoShow) override;
    HRESULT put_WindowState(LONG WindowState) override;
    HRESULT get_WindowState(LONG* WindowState) override;
    HRESULT put_BackgroundPalette(LONG BackgroundPalette) override;
    HRESULT get_BackgroundPalette(LONG* pBackgroundPalette) override;
    HRESULT put_Visible(LONG Visible) override;
    HRESULT get_Visible(LONG* pVisible) override;
    HRESULT put_Left(LONG Left) override;
    HRESULT get_Left(LONG* pLeft) override;
    HRESULT put_Width(LONG Width) override;
    HRESULT get_Width(LONG* pWidth) override;
    HRESULT put_Top(LONG Top) override;
    HRESULT get_Top(LONG* pTop) override;
    HRESULT put_Height(LONG Height) override;
    HRESULT get_Height(LONG* pHeight) override;
    HRESULT put_Owner(OAHWND Owner) override;
    HRESULT get_Owner(OAHWND* Owner) override;
    HRESULT put_MessageDrain(OAHWND Drain) override;
    HRESULT get_MessageDrain(OAHWND* Drain) override;
    HRESULT get_BorderColor(LONG* Color) override;
    HRESULT put_BorderColor(LONG Color) override;
    HRESULT get_FullScreenMode(LONG* FullScreenMode) override;
    HRESULT put_FullScreenMode(LONG FullScreenMode) override;
    HRESULT SetWindowForeground(LONG Focus) override;
    HRESULT NotifyOwnerMessage(OAHWND hwnd, LONG uMsg, LONG_PTR wParam, LONG_PTR lParam) override;
    HRESULT SetWindowPosition(LONG Left, LONG Top, LONG Width, LONG Height) override;
    HRESULT GetWindowPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) override;
    HRESULT GetMinIdealImageSize(LONG* pWidth, LONG* pHeight) override;
    HRESULT GetMaxIdealImageSize(LONG* pWidth, LONG* pHeight) override;
    HRESULT GetRestorePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) override;
    HRESULT HideCursor(LONG HideCursor) override;
    HRESULT IsCursorHidden(LONG* CursorHidden) override;

private:
    friend class CVideoRendererInputPin;
    HRESULT Render(IMediaSample* pSample);
    HRESULT EndOfInput();
    void BeginFlushing();
    void EndFlushing();
    void Present(const BYTE* data, size_t size, REFERENCE_TIME start, REFERENCE_TIME mediaTime,
                 REFERENCE_TIME shownAt);
    // Waits until the picture at stream time `start` is due; FALSE when a
    // flush, a stop or a pause came first. `*shownAt`: the clock's stream
    // time it found the picture due at, -1 when no clock time decided it.
    bool WaitUntilDue(std::unique_lock<std::mutex>& guard, REFERENCE_TIME start, REFERENCE_TIME* shownAt = nullptr);
    void ReportCompleteLocked();
    void ShowSurfaceLocked();

    struct Rect {
        LONG left = 0, top = 0, width = 0, height = 0;
    };

    CCritSec m_csFilter;
    CVideoRendererInputPin m_input;
    CPosPassThru* m_pPosition = nullptr;

    // Streaming state, under m_lock; m_changed wakes a waiting Receive.
    std::mutex m_lock;
    std::condition_variable m_changed;
    FILTER_STATE m_streamState = State_Stopped;
    REFERENCE_TIME m_runStart = 0;
    bool m_flushing = false;
    bool m_cued = false;          // a picture shown since the stop or the last flush
    bool m_endOfStream = false;
    bool m_completeSent = false;
    REFERENCE_TIME m_lastStop = 0;  // end of the last picture shown while running
    long m_stepRemaining = 0;     // frames still to show in a frame step
    bool m_stepHold = false;      // a step finished: hold pictures until run or stepped again
    // The media time of the picture last put on the surface (-1: none). Kept
    // through flushes and stops: the surface goes on showing that picture.
    REFERENCE_TIME m_shownMediaTime = -1;
    // Receive calls that keep the picture they showed on the surface while
    // paused or after a step, until the graph runs, flushes or stops.
    int m_picturesHeld = 0;
    IVideoSurface* m_surface = nullptr;
    bool m_surfaceFixed = false;  // set by SetSurface: the owner window does not change it
    PictureLayout m_layout;
    REFERENCE_TIME m_avgTimePerFrame = 0;

    // Window and picture geometry, under m_lock.
    OAHWND m_owner = 0;
    OAHWND m_drain = 0;
    LONG m_style = 0;
    LONG m_styleEx = 0;
    LONG m_autoShow = OATRUE;
    LONG m_visible = OAFALSE;
    LONG m_borderColor = 0;
    Rect m_window;
    Rect m_source;
    Rect m_destination;
    bool m_defaultSource = true;
    bool m_defaultDestination = true;
};
