// The graph's IBasicAudio, IBasicVideo and IVideoWindow: each call goes to
// the first filter of the graph (renderers first) that exposes the
// interface; E_NOINTERFACE when none does. Part of the graph object.
#pragma once

#include <functional>

#include "com/ComBase.h"
#include "dshow/ControlInterfaces.h"

class CRendererRouter : public CUnknown, public IBasicAudio, public IBasicVideo, public IVideoWindow {
public:
    // find(riid) gives a counted pointer to the interface riid, or null.
    using Finder = std::function<void*(REFIID riid)>;
    CRendererRouter(LPUNKNOWN pOwner, Finder find);

    DECLARE_IUNKNOWN
    DECLARE_NO_TYPEINFO_DISPATCH
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IBasicAudio
    HRESULT put_Volume(LONG lVolume) override;
    HRESULT get_Volume(LONG* plVolume) override;
    HRESULT put_Balance(LONG lBalance) override;
    HRESULT get_Balance(LONG* plBalance) override;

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

    // IBasicVideo
    HRESULT get_AvgTimePerFrame(REFTIME* pAvgTimePerFrame) override;
    HRESULT get_BitRate(LONG* pBitRate) override;
    HRESULT get_BitErrorRate(LONG* pBitErrorRate) override;
    HRESULT get_VideoWidth(LONG* pVideoWidth) override;
    HRESULT get_VideoHeight(LONG* pVideoHeight) override;
    HRESULT put_SourceLeft(LONG SourceLeft) override;
    HRESULT get_SourceLeft(LONG* pSourceLeft) override;
    HRESULT put_SourceWidth(LONG SourceWidth) override;
    HRESULT get_SourceWidth(LONG* pSourceWidth) override;
    HRESULT put_SourceTop(LONG SourceTop) override;
    HRESULT get_SourceTop(LONG* pSourceTop) override;
    HRESULT put_SourceHeight(LONG SourceHeight) override;
    HRESULT get_SourceHeight(LONG* pSourceHeight) override;
    HRESULT put_DestinationLeft(LONG DestinationLeft) override;
    HRESULT get_DestinationLeft(LONG* pDestinationLeft) override;
    HRESULT put_DestinationWidth(LONG DestinationWidth) override;
    HRESULT get_DestinationWidth(LONG* pDestinationWidth) override;
    HRESULT put_DestinationTop(LONG DestinationTop) override;
    HRESULT get_DestinationTop(LONG* pDestinationTop) override;
    HRESULT put_DestinationHeight(LONG DestinationHeight) override;
    HRESULT get_DestinationHeight(LONG* pDestinationHeight) override;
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

private:
    template <typename I, typename Call>
    HRESULT Route(REFIID riid, Call call);

    Finder m_find;
};
