// Picture-in-picture: the displayed camera full size, the other one as an
// inset in a corner. The input with the shorter frame time produces the
// output; the other hands its pictures over through the picture queues.
#include <algorithm>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "KVZTransformFilter.h"
#include "log/FILELog.h"

namespace {

// A success code beside S_OK (0) and S_FALSE (1), so FAILED() does not catch it and the caller
// tests for it by value. TransformPipeline.cpp holds the same constant; the two must stay equal.
constexpr HRESULT kPictureQueued = 2;
constexpr int kInsetMargin = 6;
// How long the input that composes waits for the other camera's picture of
// the same moment. The other input runs on its own thread and decoder, and on
// a busy machine it falls behind by many frames; a stalled one (a gap in its
// stream with the file's reading held up) costs this once, not per picture.
constexpr DWORD kOtherPictureWaitMs = 4000;

// Copies the inset's rows into a BGR24 picture of width x height at (left, top), clipped to it.
void DrawInset(const CPic& inset, uint8_t* picture, int width, int height, int left, int top) {
    if (left < 0 || top < 0 || left >= width || top >= height) return;
    // An inset reaching past the right or bottom edge loses only what lies outside: at left 600 in
    // a picture 720 wide, 120 of 176 columns are copied.
    const int columns = std::min(inset.width, width - left);
    const int rows = std::min(inset.height, height - top);
    if (columns <= 0 || rows <= 0 || inset.size < inset.width * inset.height * 3) return;
    for (int y = 0; y < rows; ++y) {
        // Both pictures are packed without row padding, three bytes to a pixel: at a width of 720,
        // column 6 of row 6 starts at byte (6 * 720 + 6) * 3 = 12978.
        std::memcpy(picture + (static_cast<size_t>(top + y) * static_cast<size_t>(width) + static_cast<size_t>(left)) * 3,
                    inset.data.data() + static_cast<size_t>(y) * static_cast<size_t>(inset.width) * 3,
                    static_cast<size_t>(columns) * 3);
    }
}

}  // namespace

// Keeps the mode asked for apart from the mode in force: EndFlushStream applies m_nPipModeSet
// again once the connected inputs have ended their flush. The mutex is recursive because
// ApplyPictureInPictureMode takes it a second time.
HRESULT CKVZTransformFilter::SetPictureInPictureMode(PIP_MODE mode) {
    std::lock_guard<std::recursive_mutex> lock(m_csPip);
    m_nPipModeSet = mode;
    ApplyPictureInPictureMode(mode);
    return S_OK;
}

HRESULT CKVZTransformFilter::GetPictureInPictureMode(PIP_MODE* pMode) {
    if (pMode == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_csPip);
    *pMode = static_cast<PIP_MODE>(m_nPipMode);
    return S_OK;
}

void CKVZTransformFilter::ApplyPictureInPictureMode(int mode) {
    std::lock_guard<std::recursive_mutex> lock(m_csPip);
    m_nPipMode = mode;
    // The size class is the parity of the mode: within the range, 3 gives 1 and 4 gives 0. A mode
    // outside the range leaves the last size class standing.
    if (mode >= PIP_TOP_LEFT_LARGE && mode <= PIP_BOTTOM_RIGHT_SMALL) m_nPipSizeClass = (mode % 2 == 1) ? 1 : 0;
}

// Places the inset of the camera that is not mainInput. With an output of 1280 x 720 and an inset
// of 320 x 180, the bottom right corner gives left 954, top 534, right 1274 and bottom 714. On
// FALSE, rect is left as it was.
BOOL CKVZTransformFilter::GetPictureInPictureRect(int pipMode, int sizeClass, int mainInput, RECT* rect) {
    if (pipMode < PIP_TOP_LEFT_LARGE || pipMode > PIP_BOTTOM_RIGHT_SMALL) return FALSE;
    const int inset = 1 - mainInput;
    const int w = m_nInsetWidth[inset][sizeClass & 1], h = m_nInsetHeight[inset][sizeClass & 1];
    const int W = m_nOutputWidth, H = m_nOutputHeight;
    const bool right = pipMode == PIP_TOP_RIGHT_LARGE || pipMode == PIP_TOP_RIGHT_SMALL ||
                       pipMode == PIP_BOTTOM_RIGHT_LARGE || pipMode == PIP_BOTTOM_RIGHT_SMALL;
    // Relies on the order of the enum: the bottom corners have to follow the top ones.
    const bool bottom = pipMode >= PIP_BOTTOM_LEFT_LARGE;
    rect->left = right ? W - kInsetMargin - w : kInsetMargin;
    rect->top = bottom ? H - h - kInsetMargin : kInsetMargin;
    rect->right = right ? W - kInsetMargin : w + kInsetMargin;
    rect->bottom = bottom ? H - kInsetMargin : h + kInsetMargin;
    return TRUE;
}

void CKVZTransformFilter::AwaitOtherPicture(CPicQueue& queue, int nInput, int other, REFERENCE_TIME start) {
    // Reasons to give up the wait early: a flush or a stop needs this thread back, and an input
    // that has ended brings no more pictures.
    const auto cancelled = [this, nInput, other] {
        if (m_flushing.Get()) return true;
        if (IsStopped()) return true;
        const InputStates states = m_inputStates.Get();
        return states.flushing[nInput] || states.endOfStream[other];
    };
    if (queue.WaitUntilReached(start, kOtherPictureWaitMs, cancelled) == CPicQueue::Wait::TimedOut) {
        FILE_LOG(LOG_DEBUG) << "CKVZTransformFilter::PerformPictureInPicture() - no picture of input " << other + 1
                            << " for " << start << " in " << kOtherPictureWaitMs << " ms";
    }
}

// Runs for both inputs, and pace decides the part each plays. The pacing input composes into
// m_composed and points *current at it; the other converts its picture, queues it and returns
// kPictureQueued. Which camera is displayed decides whether an input supplies the full picture or
// the inset, in either part.
HRESULT CKVZTransformFilter::PictureInPicture(int nInput, AVFrame** current, REFERENCE_TIME start,
                                              REFERENCE_TIME stop, int pipMode, int sizeClass, int displayed,
                                              int pace) {
    PerInput& work = m_work[static_cast<size_t>(nInput)];
    const int other = 1 - nInput;
    const bool main = displayed == nInput;
    const bool pacing = pace == nInput;
    const int W = m_nOutputWidth, H = m_nOutputHeight;
    AVFrame* source = *current;

    auto toFullBgr = [&]() -> AVFrame* {
        if (!work.fullBgr.Ensure(AV_PIX_FMT_BGR24, W, H)) return nullptr;
        work.toBgr = sws_getCachedContext(work.toBgr, source->width, source->height,
                                          static_cast<AVPixelFormat>(source->format), W, H, AV_PIX_FMT_BGR24,
                                          SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (work.toBgr == nullptr) return nullptr;
        AVFrame* bgr = work.fullBgr.Frame();
        if (sws_scale(work.toBgr, source->data, source->linesize, 0, source->height, bgr->data, bgr->linesize) < 0)
            return nullptr;
        return bgr;
    };
    auto toInset = [&]() -> AVFrame* {
        const int w = m_nInsetWidth[nInput][sizeClass & 1], h = m_nInsetHeight[nInput][sizeClass & 1];
        if (!work.inset[sizeClass & 1].Ensure(AV_PIX_FMT_BGR24, w, h)) return nullptr;
        // The second camera of the HD mode was pillarboxed: scale from its own picture only.
        const uint8_t* planes[4] = {source->data[0], source->data[1], source->data[2], nullptr};
        int width = source->width;
        const int scaled = m_nScaledWidth[nInput];
        if (nInput == 1 && scaled > 0 && scaled < source->width) {
            // Rounded down to even so that left / 2 meets the same place in the half-width chroma
            // planes, and equal to the offset TransformGeneral pads with. For 1438 in 1920, 241
            // becomes 240, with 120 for chroma.
            const int left = ((source->width - scaled) / 2) & ~1;
            planes[0] += left;
            planes[1] += left / 2;
            planes[2] += left / 2;
            width = scaled;
        }
        SwsContext*& context = work.toInset[sizeClass & 1];
        context = sws_getCachedContext(context, width, source->height, static_cast<AVPixelFormat>(source->format), w, h,
                                       AV_PIX_FMT_BGR24, SWS_BICUBLIN, nullptr, nullptr, nullptr);
        if (context == nullptr) return nullptr;
        AVFrame* inset = work.inset[sizeClass & 1].Frame();
        if (sws_scale(context, planes, source->linesize, 0, source->height, inset->data, inset->linesize) < 0)
            return nullptr;
        return inset;
    };
    auto inRange = [&](int input) {
        return m_timeRanges.Get().Holds(input, start, stop);
    };
    auto take = [&](CPicQueue& queue, CPic& cache, int input) -> std::unique_ptr<CPic> {
        if (inRange(input)) {
            AwaitOtherPicture(queue, nInput, input, start);
        } else {
            // Outside the other camera's range a wait of at most half a frame time has to do. The
            // max keeps a negative value from turning into a huge DWORD.
            queue.Event().Wait(static_cast<DWORD>(std::max(0, m_nHalfFrameTime[nInput])));
        }
        std::unique_ptr<CPic> picture;
        queue.PopByTime(start, stop, 0, 0, &picture, nullptr, nullptr);
        if (picture != nullptr) {
            cache = *picture;
            return picture;
        }
        // Repeats the last picture when none was popped, as a copy so that the cache can serve
        // again. Outside the other camera's range it is not repeated, or a stale picture would
        // stay on the screen.
        if (cache.HasData() && inRange(input)) return cache.Clone();
        return nullptr;
    };

    if (!pacing) {
        AVFrame* picture = main ? toFullBgr() : toInset();
        if (picture == nullptr) return E_FAIL;
        const int size = PictureSize(AV_PIX_FMT_BGR24, picture->width, picture->height);
        // Queued under this input's own index; the composing input reads the queues at index
        // other.
        auto pic = std::make_shared<CPic>(AV_PIX_FMT_BGR24, picture->width, picture->height, size, picture->data[0],
                                          nInput, start, stop, main ? 0 : 1, main ? 2 : sizeClass);
        (main ? m_MainQueue : m_InsetQueue)[nInput].Push(std::move(pic));
        return kPictureQueued;
    }

    // Guards m_composed and stays held while take waits. The queuing input has returned above
    // without it; if it had to lock this too, the awaited picture could not arrive.
    std::lock_guard<std::mutex> stage(m_csOutputStage);
    if (!m_composed.Ensure(AV_PIX_FMT_BGR24, W, H)) return E_OUTOFMEMORY;
    uint8_t* composed = m_composed.Frame()->data[0];
    RECT rect{};
    if (main) {
        if (!GetPictureInPictureRect(pipMode, sizeClass, nInput, &rect)) return S_OK;
        AVFrame* bgr = toFullBgr();
        if (bgr == nullptr) return E_FAIL;
        std::memcpy(composed, bgr->data[0], static_cast<size_t>(m_composed.Size()));
        std::unique_ptr<CPic> inset = take(m_InsetQueue[other], m_LastInset, other);
        if (inset != nullptr) DrawInset(*inset, composed, W, H, rect.left, rect.top);
        *current = m_composed.Frame();
        return S_OK;
    }
    AVFrame* inset = toInset();
    if (inset == nullptr) return E_FAIL;
    if (!GetPictureInPictureRect(pipMode, sizeClass, other, &rect)) return S_OK;
    std::unique_ptr<CPic> picture = take(m_MainQueue[other], m_LastMain, other);
    // A main picture queued at another output size cannot fill m_composed, so it is refused like a
    // missing one.
    if (picture == nullptr || picture->width != W || picture->height != H ||
        picture->size < m_composed.Size())
        return S_FALSE;  // no main picture at hand: nothing to show yet
    std::memcpy(composed, picture->data.data(), static_cast<size_t>(m_composed.Size()));
    const int size = PictureSize(AV_PIX_FMT_BGR24, inset->width, inset->height);
    const CPic ownInset(AV_PIX_FMT_BGR24, inset->width, inset->height, size, inset->data[0], nInput, start, stop, 1,
                        sizeClass);
    DrawInset(ownInset, composed, W, H, rect.left, rect.top);
    *current = m_composed.Frame();
    return S_OK;
}
