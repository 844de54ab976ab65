/*
 * Turns renderer pictures into RGB images and hands them to the window thread through a single
 * slot. Present converts first and then stores the result under m_lock, which also guards
 * position, visibility and the counters; the scaler has its own lock. Changes ask for a repaint
 * through one pending flag, which the window clears with RepaintHandled before it takes the
 * picture.
 */
#include "VideoSurface.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "dshowfilters/VideoFormats.h"

namespace playerui {

CVideoSurface::CVideoSurface(std::function<void()> postRepaint) : m_postRepaint(std::move(postRepaint)) {}

CVideoSurface::~CVideoSurface() { sws_freeContext(m_scaler); }

QImage CVideoSurface::Convert(const VideoPicture& picture) {
    const PictureLayout& layout = picture.layout;
    if (picture.data == nullptr || layout.width <= 0 || layout.height <= 0 ||
        layout.width > kMaxSurfacePictureSide || layout.height > kMaxSurfacePictureSide)
        return {};
    // The sample may be shorter than its media type claims: never read past it.
    if (layout.size == 0 || picture.size < layout.size) return {};

    uint8_t* planes[4] = {};
    int pitches[4] = {};
    // The planes are only read; the layer's helper takes a writable buffer.
    PicturePlanes(layout, const_cast<uint8_t*>(picture.data), planes, pitches);

    QImage image(layout.width, layout.height, QImage::Format_RGB32);
    if (image.isNull()) return {};
    std::lock_guard<std::mutex> guard(m_convertLock);
    // Reuses the scaler while size and format stay the same and otherwise replaces it, so the
    // returned pointer must be stored back. Source and target sizes are equal, so only the pixel
    // format changes.
    m_scaler = sws_getCachedContext(m_scaler, layout.width, layout.height, AVPixelFormat(layout.pixelFormat),
                                    layout.width, layout.height, AV_PIX_FMT_RGB32, SWS_POINT, nullptr, nullptr,
                                    nullptr);
    if (m_scaler == nullptr) return {};
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int dstPitch[4] = {int(image.bytesPerLine()), 0, 0, 0};
    const int rows = sws_scale(m_scaler, planes, pitches, 0, layout.height, dst, dstPitch);
    if (rows != layout.height) return {};
    return image;
}

void CVideoSurface::Present(const VideoPicture& picture) {
    // Done before m_lock is taken, so the window thread never waits for a conversion.
    QImage image = Convert(picture);
    std::lock_guard<std::mutex> guard(m_lock);
    // Counted even when the conversion failed; in that case an earlier picture still waiting in
    // the mailbox stays there.
    ++m_presented;
    m_lastPresented = picture.start;
    if (image.isNull()) return;
    m_mailbox = Picture{std::move(image), picture.start};
    RequestRepaintLocked();
}

void CVideoSurface::SetPosition(LONG left, LONG top, LONG width, LONG height) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_position = QRect(int(left), int(top), int(width), int(height));
    RequestRepaintLocked();
}

void CVideoSurface::SetVisible(bool visible) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_visible = visible;
    RequestRepaintLocked();
}

void CVideoSurface::RequestRepaintLocked() {
    if (m_repaintPending || !m_postRepaint) return;
    m_repaintPending = true;
    // Runs with m_lock held, so a callback that called back into this object directly would
    // deadlock.
    m_postRepaint();
}

void CVideoSurface::RepaintHandled() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Must come before TakeNewest: a picture arriving after the take while the flag was still set
    // would request no repaint and stay unseen.
    m_repaintPending = false;
}

std::optional<CVideoSurface::Picture> CVideoSurface::TakeNewest() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::optional<Picture> picture;
    // Leaves the mailbox empty, so a second take without a new picture returns nothing.
    picture.swap(m_mailbox);
    return picture;
}

void CVideoSurface::Forget() {
    std::lock_guard<std::mutex> guard(m_lock);
    // A repaint already posted may still arrive; it then finds no picture.
    m_mailbox.reset();
}

QRect CVideoSurface::Position() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_position;
}

bool CVideoSurface::Visible() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_visible;
}

void CVideoSurface::Detach() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Since the callback only runs under this lock, none is in progress or can start once Detach
    // returns.
    m_postRepaint = nullptr;
}

long CVideoSurface::PresentedCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_presented;
}

REFERENCE_TIME CVideoSurface::LastPresentedTime() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastPresented;
}

}  // namespace playerui
