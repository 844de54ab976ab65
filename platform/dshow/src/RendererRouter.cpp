/*
 * Exposes the audio, video and window control interfaces on one COM object and carries out none of
 * the work itself. Each control method hands its arguments to Route, which asks the stored finder
 * for an object with the needed interface, makes the same call on it and returns its result. The
 * target is looked up afresh on every call and released afterwards, so no renderer is held between
 * calls and no setting is remembered here. When the finder has nothing to offer, the caller gets
 * E_NOINTERFACE.
 */
#include "dshow/RendererRouter.h"

#include <utility>

// The finder is taken by value and moved into the member, so a callable with captured state isn't
// copied a second time. Whatever it refers to must stay valid for as long as calls can reach this
// object, because it runs on each of them. No lookup happens at construction, so the router can be
// created before any renderer exists.
CRendererRouter::CRendererRouter(LPUNKNOWN pOwner, Finder find)
    : CUnknown(L"CRendererRouter", pOwner), m_find(std::move(find)) {}

// Answers for the three control interfaces without consulting the finder. A query therefore
// succeeds even when no renderer is present, and the absence shows only later, as E_NOINTERFACE
// from the individual methods.
HRESULT CRendererRouter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // The cast picks the base whose vtable matches riid. With several interface bases the pointers
    // differ, so passing a plain this, or the wrong base, would make callers jump through the
    // wrong table. GetInterface adds the reference the caller has to release.
    if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
    if (riid == IID_IBasicVideo) return GetInterface(static_cast<IBasicVideo*>(this), ppv);
    if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
    // Any other identifier is left to the base class, which supplies the object's own IUnknown.
    // This is the non-delegating path, so when the object is aggregated the outer object's
    // QueryInterface decides what gets here.
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

template <typename I, typename Call>
HRESULT CRendererRouter::Route(REFIID riid, Call call) {
    // The cast isn't verified at run time, so the finder has to return a pointer to exactly the
    // interface that riid names, with a reference that now belongs to this function.
    I* found = static_cast<I*>(m_find(riid));
    // Nothing was called in this case, so output parameters keep whatever the caller had in them.
    // Callers must look at the result before reading them.
    if (found == nullptr) return E_NOINTERFACE;
    // The result is kept in a local because the target must stay referenced until its method has
    // finished, and the release has to come between the call and the return.
    const HRESULT hr = call(found);
    // Gives back the reference obtained from the finder. It is dropped whether the call succeeded
    // or failed; leaving it out would leak one reference per forwarded call.
    found->Release();
    return hr;
}

// The level goes through without a range check or conversion, so an out-of-range value is accepted
// or refused by the target alone.
HRESULT CRendererRouter::put_Volume(LONG lVolume) {
    return Route<IBasicAudio>(IID_IBasicAudio, [&](IBasicAudio* p) { return p->put_Volume(lVolume); });
}

HRESULT CRendererRouter::get_Volume(LONG* plVolume) {
    return Route<IBasicAudio>(IID_IBasicAudio, [&](IBasicAudio* p) { return p->get_Volume(plVolume); });
}

// Balance is looked up separately from volume. If the finder's answer changes between the two
// calls, they reach different objects.
HRESULT CRendererRouter::put_Balance(LONG lBalance) {
    return Route<IBasicAudio>(IID_IBasicAudio, [&](IBasicAudio* p) { return p->put_Balance(lBalance); });
}

HRESULT CRendererRouter::get_Balance(LONG* plBalance) {
    return Route<IBasicAudio>(IID_IBasicAudio, [&](IBasicAudio* p) { return p->get_Balance(plBalance); });
}

// The string is neither copied nor freed here, so the caller still owns it after the call.
HRESULT CRendererRouter::put_Caption(BSTR strCaption) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_Caption(strCaption); });
}

// The target fills in the string pointer directly, and under the usual BSTR rules the caller frees
// it. On E_NOINTERFACE no string has been produced, so there is nothing to free.
HRESULT CRendererRouter::get_Caption(BSTR* strCaption) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_Caption(strCaption); });
}

HRESULT CRendererRouter::put_WindowStyle(LONG WindowStyle) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_WindowStyle(WindowStyle); });
}

HRESULT CRendererRouter::get_WindowStyle(LONG* WindowStyle) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_WindowStyle(WindowStyle); });
}

HRESULT CRendererRouter::put_WindowStyleEx(LONG WindowStyleEx) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_WindowStyleEx(WindowStyleEx); });
}

HRESULT CRendererRouter::get_WindowStyleEx(LONG* WindowStyleEx) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_WindowStyleEx(WindowStyleEx); });
}

// The flag is passed on as a plain LONG with no normalising: an automation true of -1 arrives as
// -1, and a 1 arrives as 1.
HRESULT CRendererRouter::put_AutoShow(LONG AutoShow) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_AutoShow(AutoShow); });
}

HRESULT CRendererRouter::get_AutoShow(LONG* AutoShow) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_AutoShow(AutoShow); });
}

HRESULT CRendererRouter::put_WindowState(LONG WindowState) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_WindowState(WindowState); });
}

HRESULT CRendererRouter::get_WindowState(LONG* WindowState) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_WindowState(WindowState); });
}

HRESULT CRendererRouter::put_BackgroundPalette(LONG BackgroundPalette) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_BackgroundPalette(BackgroundPalette); });
}

HRESULT CRendererRouter::get_BackgroundPalette(LONG* pBackgroundPalette) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_BackgroundPalette(pBackgroundPalette); });
}

HRESULT CRendererRouter::put_Visible(LONG Visible) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_Visible(Visible); });
}

HRESULT CRendererRouter::get_Visible(LONG* pVisible) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_Visible(pVisible); });
}

// Moves one edge with its own lookup. Setting left, top, width and height one by one takes four
// lookups and four calls on the target, where SetWindowPosition takes one.
HRESULT CRendererRouter::put_Left(LONG Left) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_Left(Left); });
}

HRESULT CRendererRouter::get_Left(LONG* pLeft) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_Left(pLeft); });
}

HRESULT CRendererRouter::put_Width(LONG Width) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_Width(Width); });
}

HRESULT CRendererRouter::get_Width(LONG* pWidth) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_Width(pWidth); });
}

HRESULT CRendererRouter::put_Top(LONG Top) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_Top(Top); });
}

HRESULT CRendererRouter::get_Top(LONG* pTop) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_Top(pTop); });
}

HRESULT CRendererRouter::put_Height(LONG Height) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_Height(Height); });
}

HRESULT CRendererRouter::get_Height(LONG* pHeight) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_Height(pHeight); });
}

// The handle travels as an integer and isn't stored. If the finder later returns a different
// window object, the owner isn't applied to it again, so the caller has to set it anew.
HRESULT CRendererRouter::put_Owner(OAHWND Owner) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_Owner(Owner); });
}

HRESULT CRendererRouter::get_Owner(OAHWND* Owner) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_Owner(Owner); });
}

// As with the owner, the drain window is known only to the object that received this call.
HRESULT CRendererRouter::put_MessageDrain(OAHWND Drain) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_MessageDrain(Drain); });
}

HRESULT CRendererRouter::get_MessageDrain(OAHWND* Drain) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_MessageDrain(Drain); });
}

HRESULT CRendererRouter::get_BorderColor(LONG* Color) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_BorderColor(Color); });
}

HRESULT CRendererRouter::put_BorderColor(LONG Color) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_BorderColor(Color); });
}

// Failure codes from the target come back unchanged, so a window that doesn't implement
// full-screen mode reports that itself, while E_NOINTERFACE normally means that no window object
// was found.
HRESULT CRendererRouter::get_FullScreenMode(LONG* FullScreenMode) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->get_FullScreenMode(FullScreenMode); });
}

HRESULT CRendererRouter::put_FullScreenMode(LONG FullScreenMode) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->put_FullScreenMode(FullScreenMode); });
}

HRESULT CRendererRouter::SetWindowForeground(LONG Focus) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->SetWindowForeground(Focus); });
}

// The message is forwarded within this call, on the caller's thread, and the target stays
// referenced until it has been handled.
HRESULT CRendererRouter::NotifyOwnerMessage(OAHWND hwnd, LONG uMsg, LONG_PTR wParam, LONG_PTR lParam) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->NotifyOwnerMessage(hwnd, uMsg, wParam, lParam); });
}

// All four values go to one object in one call, so the rectangle can't be split between two
// targets.
HRESULT CRendererRouter::SetWindowPosition(LONG Left, LONG Top, LONG Width, LONG Height) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->SetWindowPosition(Left, Top, Width, Height); });
}

HRESULT CRendererRouter::GetWindowPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->GetWindowPosition(pLeft, pTop, pWidth, pHeight); });
}

HRESULT CRendererRouter::GetMinIdealImageSize(LONG* pWidth, LONG* pHeight) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->GetMinIdealImageSize(pWidth, pHeight); });
}

HRESULT CRendererRouter::GetMaxIdealImageSize(LONG* pWidth, LONG* pHeight) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->GetMaxIdealImageSize(pWidth, pHeight); });
}

HRESULT CRendererRouter::GetRestorePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->GetRestorePosition(pLeft, pTop, pWidth, pHeight); });
}

// The parameter hides the method's name inside the body. The name after the arrow is still looked
// up in IVideoWindow, so it is the method, and the argument is the LONG.
HRESULT CRendererRouter::HideCursor(LONG HideCursor) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->HideCursor(HideCursor); });
}

HRESULT CRendererRouter::IsCursorHidden(LONG* CursorHidden) {
    return Route<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* p) { return p->IsCursorHidden(CursorHidden); });
}

// From here on the calls go through IBasicVideo. It is requested separately from IVideoWindow, so
// the finder decides whether both come from the same renderer.
HRESULT CRendererRouter::get_AvgTimePerFrame(REFTIME* pAvgTimePerFrame) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_AvgTimePerFrame(pAvgTimePerFrame); });
}

HRESULT CRendererRouter::get_BitRate(LONG* pBitRate) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_BitRate(pBitRate); });
}

HRESULT CRendererRouter::get_BitErrorRate(LONG* pBitErrorRate) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_BitErrorRate(pBitErrorRate); });
}

HRESULT CRendererRouter::get_VideoWidth(LONG* pVideoWidth) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_VideoWidth(pVideoWidth); });
}

HRESULT CRendererRouter::get_VideoHeight(LONG* pVideoHeight) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_VideoHeight(pVideoHeight); });
}

HRESULT CRendererRouter::put_SourceLeft(LONG SourceLeft) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->put_SourceLeft(SourceLeft); });
}

HRESULT CRendererRouter::get_SourceLeft(LONG* pSourceLeft) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_SourceLeft(pSourceLeft); });
}

HRESULT CRendererRouter::put_SourceWidth(LONG SourceWidth) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->put_SourceWidth(SourceWidth); });
}

HRESULT CRendererRouter::get_SourceWidth(LONG* pSourceWidth) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_SourceWidth(pSourceWidth); });
}

HRESULT CRendererRouter::put_SourceTop(LONG SourceTop) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->put_SourceTop(SourceTop); });
}

HRESULT CRendererRouter::get_SourceTop(LONG* pSourceTop) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_SourceTop(pSourceTop); });
}

HRESULT CRendererRouter::put_SourceHeight(LONG SourceHeight) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->put_SourceHeight(SourceHeight); });
}

HRESULT CRendererRouter::get_SourceHeight(LONG* pSourceHeight) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_SourceHeight(pSourceHeight); });
}

// The destination rectangle is reached through IBasicVideo, not through the window interface, so
// these edges are separate from those set by put_Left and its siblings.
HRESULT CRendererRouter::put_DestinationLeft(LONG DestinationLeft) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->put_DestinationLeft(DestinationLeft); });
}

HRESULT CRendererRouter::get_DestinationLeft(LONG* pDestinationLeft) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_DestinationLeft(pDestinationLeft); });
}

HRESULT CRendererRouter::put_DestinationWidth(LONG DestinationWidth) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->put_DestinationWidth(DestinationWidth); });
}

HRESULT CRendererRouter::get_DestinationWidth(LONG* pDestinationWidth) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_DestinationWidth(pDestinationWidth); });
}

HRESULT CRendererRouter::put_DestinationTop(LONG DestinationTop) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->put_DestinationTop(DestinationTop); });
}

HRESULT CRendererRouter::get_DestinationTop(LONG* pDestinationTop) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_DestinationTop(pDestinationTop); });
}

HRESULT CRendererRouter::put_DestinationHeight(LONG DestinationHeight) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->put_DestinationHeight(DestinationHeight); });
}

HRESULT CRendererRouter::get_DestinationHeight(LONG* pDestinationHeight) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->get_DestinationHeight(pDestinationHeight); });
}

HRESULT CRendererRouter::SetSourcePosition(LONG Left, LONG Top, LONG Width, LONG Height) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->SetSourcePosition(Left, Top, Width, Height); });
}

HRESULT CRendererRouter::GetSourcePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->GetSourcePosition(pLeft, pTop, pWidth, pHeight); });
}

// With no arguments to pass on, the lambda captures nothing; it exists only to fit Route's calling
// form.
HRESULT CRendererRouter::SetDefaultSourcePosition() {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->SetDefaultSourcePosition(); });
}

HRESULT CRendererRouter::SetDestinationPosition(LONG Left, LONG Top, LONG Width, LONG Height) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->SetDestinationPosition(Left, Top, Width, Height); });
}

HRESULT CRendererRouter::GetDestinationPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->GetDestinationPosition(pLeft, pTop, pWidth, pHeight); });
}

HRESULT CRendererRouter::SetDefaultDestinationPosition() {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->SetDefaultDestinationPosition(); });
}

// Obtains both dimensions from one object in one call, whereas get_VideoWidth followed by
// get_VideoHeight makes two lookups.
HRESULT CRendererRouter::GetVideoSize(LONG* pWidth, LONG* pHeight) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->GetVideoSize(pWidth, pHeight); });
}

HRESULT CRendererRouter::GetVideoPaletteEntries(LONG StartIndex, LONG Entries, LONG* pRetrieved, LONG* pPalette) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->GetVideoPaletteEntries(StartIndex, Entries, pRetrieved, pPalette); });
}

// Both pointers are passed on untouched, including a null image pointer used to ask for the buffer
// size. The size query and the later copy are separate lookups, so the size holds only if the same
// renderer and format are still in place.
HRESULT CRendererRouter::GetCurrentImage(LONG* pBufferSize, LONG* pDIBImage) {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->GetCurrentImage(pBufferSize, pDIBImage); });
}

// The answer lies in the success code: S_OK for yes and S_FALSE for no. Route returns the HRESULT
// unaltered so that this difference survives. SUCCEEDED is true for both, so callers need to
// compare with S_OK.
HRESULT CRendererRouter::IsUsingDefaultSource() {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->IsUsingDefaultSource(); });
}

// Follows the same S_OK or S_FALSE convention for the destination rectangle. E_NOINTERFACE is a
// third outcome and shouldn't be read as "no".
HRESULT CRendererRouter::IsUsingDefaultDestination() {
    return Route<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* p) { return p->IsUsingDefaultDestination(); });
}
