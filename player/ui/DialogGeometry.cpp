/*
 * Works out how large the dialog can be on a given screen, and where the video box lies in it,
 * while keeping the video's aspect ratio. A video mode is mapped to a size class, which selects a
 * normal dialog size and video box from a table scaled once to the screen's DPI.
 * GetPlayerDimensions takes the normal size if it fits. Otherwise it finds which screen dimension
 * limits the dialog and derives the other from it, using the two conversions between width and
 * height.
 */
#include "DialogGeometry.h"

#include "DpiScaler.h"
#include "log/FILELog.h"

namespace playerui {
namespace {

// Row i here and in the table below belongs to size class i, so both must keep the same order. The
// video boxes come to 640 x 480, 848 x 480, 1280 x 720, 1920 x 1080 and 720 x 480.
constexpr SIZE kNormalDialog96[kSizeClassCount] = {{870, 735}, {1078, 740}, {1510, 980}, {2150, 1340}, {950, 735}};
constexpr RECT kVideoArea96[kSizeClassCount] = {
    {210, 13, 850, 493}, {210, 13, 1058, 493}, {210, 13, 1490, 733}, {210, 13, 2130, 1093}, {210, 13, 930, 493}};

// Distances of the video box from the controls around it.
constexpr int kVideoLeftGap = 11;
constexpr int kVideoTop = 13;
// The left gap of 11 leaves 14 for the right one.
constexpr int kVideoWidthMargin = 25;   // left gap plus right gap
// The top of 13 leaves 8 for the gap above the controls.
constexpr int kVideoHeightMargin = 21;  // top plus the gap above the controls

// Cuts towards zero. The callers add 0.5 first, which makes it round to the nearest whole number
// for the positive sizes used here.
int Truncate(double v) { return static_cast<int>(v); }

}  // namespace

const SizeClassTable& ScaledSizeClassTable() {
    // Built at the first call and kept for the life of the program, so the DPI scaler must be
    // ready by then; a later change of scale does not reach this table.
    static const SizeClassTable table = [] {
        SizeClassTable t{};
        for (int i = 0; i < kSizeClassCount; ++i) {
            // The size is scaled as a rectangle from the origin, so its right and bottom edges are
            // the scaled width and height, and it goes through the same routine as the video box.
            const RECT dlg = DpiScaler().ScaleRect(RECT{0, 0, kNormalDialog96[i].cx, kNormalDialog96[i].cy});
            t.normalDialog[i] = SIZE{dlg.right, dlg.bottom};
            t.videoArea[i] = DpiScaler().ScaleRect(kVideoArea96[i]);
        }
        return t;
    }();
    return table;
}

// Several video modes share a class, for example 3 and 5 both give class 1. A mode not listed
// gives kSizeClassUndef.
int SizeClassOfVideoMode(int videoMode) {
    switch (videoMode) {
    case 0: case 2: return 0;
    case 3: case 5: return 1;
    case 1: case 4: case 6: case 9: case 11: return 2;
    case 7: case 12: return 3;
    case 8: case 10: return 4;
    default: return kSizeClassUndef;
    }
}

// Width over height of the class's scaled video box, about 1.333 for class 0 at 96 DPI. It is 0
// for a class outside the table or a box without height, and the functions below must cope with
// that.
double CDialogGeometry::AspectRatio(int sizeClass) const {
    if (sizeClass < 0 || sizeClass >= kSizeClassCount)
        return 0.0;
    const RECT& v = m_table.videoArea[sizeClass];
    const int height = v.bottom - v.top;
    return height > 0 ? static_cast<double>(v.right - v.left) / height : 0.0;
}

// The pane takes its scrolling width as soon as the client area is lower than the panel's content.
// At exactly the content's height the plain width still applies.
int CDialogGeometry::PaneWidthInUse(int clientHeight) const {
    return clientHeight < m_m.panelContentHeight ? m_m.paneWidthScroll : m_m.paneWidth;
}

// Goes inwards from the dialog's height to the video's height, then outwards from the video's
// width to the dialog's. The client height is known from the start, so the pane's width can be
// settled at once. In class 0 at 96 DPI a video height of 480 gives 640, and the client width is
// then 640 + 25 plus the splitter position.
int CDialogGeometry::GetDlgWidthBaseOnHeight(int dlgHeight, int sizeClass, RECT* player) const {
    // A zero offset is only noted in the log; the calculation goes on and treats the dialog's
    // height as the client height.
    if (m_m.clientHeightOffset == 0) {
        FILE_LOG(LOG_DEBUG) << "GetDlgWidthBaseOnHeight() - m_lDlgClientHeightOffset is zero";
    }
    const int clientHeight = dlgHeight - m_m.clientHeightOffset;
    const int splitterPos = PaneWidthInUse(clientHeight) + m_m.splitterWidth;
    const int playerHeight = clientHeight - m_m.controlsHeight - kVideoHeightMargin;
    const int playerWidth = Truncate(playerHeight * AspectRatio(sizeClass) + 0.5);
    const int clientWidth = playerWidth + kVideoWidthMargin + splitterPos;
    const int dlgWidth = clientWidth + m_m.clientWidthOffset;
    *player = RECT{splitterPos + kVideoLeftGap, kVideoTop, splitterPos + kVideoLeftGap + playerWidth,
                   playerHeight + kVideoTop};
    FILE_LOG(LOG_INFO) << "GetDlgWidthBaseOnHeight() - nDlgHeight: " << dlgHeight
                       << ", m_lDlgClientHeightOffset: " << m_m.clientHeightOffset << ", nClientHeight: " << clientHeight
                       << ", nDockingPaneSplitterPos: " << splitterPos << ", nPlayerHeight: " << playerHeight
                       << ", nPlayerWidth: " << playerWidth << ", dPlayerAR: " << AspectRatio(sizeClass)
                       << ", nClientWidth: " << clientWidth << ", m_lDlgClientWidthOffset: " << m_m.clientWidthOffset
                       << ", nDlgWidth: " << dlgWidth;
    return dlgWidth;
}

// The reverse of the function above, but harder: the pane's width depends on the client height,
// which is the very thing being worked out. So the sum is done first with the plain pane width and
// repeated if the result shows that the pane has to scroll.
int CDialogGeometry::GetDlgHeightBaseOnWidth(int dlgWidth, int sizeClass, RECT* player) const {
    const int clientWidth = dlgWidth - m_m.clientWidthOffset;
    const double ar = AspectRatio(sizeClass);
    int splitterPos = m_m.paneWidth + m_m.splitterWidth;
    int playerWidth = 0, playerHeight = 0, clientHeight = 0;
    const auto fit = [&] {
        playerWidth = clientWidth - splitterPos - kVideoWidthMargin;
        // A ratio of 0 stands for no valid size class; the video then gets no height and the
        // division is avoided.
        playerHeight = ar > 0 ? Truncate(playerWidth / ar + 0.5) : 0;
        clientHeight = m_m.controlsHeight + playerHeight + kVideoHeightMargin;
    };
    fit();
    // One repeat is enough when the scrolling pane is the wider one: the video gets narrower and
    // hence lower, so the client area stays below the content's height and the choice still holds.
    if (clientHeight < m_m.panelContentHeight) {
        splitterPos = m_m.paneWidthScroll + m_m.splitterWidth;
        fit();
    }
    // Taken after the possible second pass, like the rectangle below, so both describe the pane
    // width finally chosen.
    const int dlgHeight = clientHeight + m_m.clientHeightOffset;
    *player = RECT{splitterPos + kVideoLeftGap, kVideoTop, splitterPos + kVideoLeftGap + playerWidth,
                   playerHeight + kVideoTop};
    FILE_LOG(LOG_INFO) << "GetDlgHeightBaseOnWidth() - nDlgWidth: " << dlgWidth
                       << ", m_lDlgClientWidthOffset: " << m_m.clientWidthOffset << ", nClientWidth: " << clientWidth
                       << ", nDockingPaneSplitterPos: " << splitterPos << ", nPlayerWidth: " << playerWidth
                       << ", nPlayerHeight: " << playerHeight << ", dPlayerAR: " << ar
                       << ", nClientHeight: " << clientHeight << ", m_lDlgClientHeightOffset: " << m_m.clientHeightOffset
                       << ", nDlgHeight: " << dlgHeight;
    return dlgHeight;
}

// Fills in the dialog's size and the video box for the screen given. False with the outputs
// untouched means an unknown size class or a limit that could not be decided; false after the
// final check means the outputs are filled but exceed the screen.
bool CDialogGeometry::GetPlayerDimensions(int sizeClass, int screenWidth, int screenHeight, int* dlgWidth,
                                          int* dlgHeight, RECT* player) const {
    if (sizeClass < 0 || sizeClass >= kSizeClassCount)
        return false;
    const int normalWidth = m_table.normalDialog[sizeClass].cx;
    const int normalHeight = m_table.normalDialog[sizeClass].cy;
    // Both dimensions must fit, equality included. A larger screen does not enlarge the dialog
    // beyond its normal size.
    if (screenWidth >= normalWidth && screenHeight >= normalHeight) {
        *dlgWidth = normalWidth;
        *dlgHeight = normalHeight;
        *player = m_table.videoArea[sizeClass];
        return true;
    }

    bool heightLimiting = false;
    // The width fits here, so it must be the height that failed the test above. The next branch is
    // the mirror case and leaves heightLimiting false.
    if (screenWidth >= normalWidth) {
        FILE_LOG(LOG_INFO) << "GetPlayerDimensions(10) - Screen is too small vertically, setting bVerticalLimit=true, nNormalDlgWidth: "
                           << normalWidth << ", nNormalDlgHeight: " << normalHeight << ", nScreenWidth: " << screenWidth
                           << ", nScreenHeight: " << screenHeight;
        heightLimiting = true;
    } else if (screenHeight >= normalHeight) {
        FILE_LOG(LOG_INFO) << "GetPlayerDimensions(9) - Screen is too small horizontally, setting bHorizontalLimit=true, nNormalDlgWidth: "
                           << normalWidth << ", nNormalDlgHeight: " << normalHeight << ", nScreenWidth: " << screenWidth
                           << ", nScreenHeight: " << screenHeight;
    } else {
        FILE_LOG(LOG_INFO) << "GetPlayerDimensions() - Screen is too small in both dimensions, nNormalDlgWidth: "
                           << normalWidth << ", nNormalDlgHeight: " << normalHeight << ", nScreenWidth: " << screenWidth
                           << ", nScreenHeight: " << screenHeight;
        // With both dimensions too small, each is tried as the starting point, and each trial sets
        // one of these flags. If the two trials agree, only one flag is set and the answer is
        // clear.
        bool verticalLimit = false, horizontalLimit = false;
        // The trials need only the sizes. The caller's rectangle is filled later, once the
        // limiting dimension is known.
        RECT scratch{};
        // Trial from the height.
        int heightFromHeight = screenHeight;
        int widthFromHeight = GetDlgWidthBaseOnHeight(screenHeight, sizeClass, &scratch);
        // A dialog narrower than the minimum is not allowed, so the width is raised to the minimum
        // and the height worked out again from it. That height is then compared with the screen's
        // to set the flag.
        if (widthFromHeight < m_m.minDialog.cx) {
            widthFromHeight = m_m.minDialog.cx;
            heightFromHeight = GetDlgHeightBaseOnWidth(widthFromHeight, sizeClass, &scratch);
            (screenHeight < heightFromHeight ? verticalLimit : horizontalLimit) = true;
            FILE_LOG(LOG_INFO) << "GetPlayerDimensions(1) - nWidthBasedOnHeight below the minimum, nHeightBasedOnHeight: "
                               << heightFromHeight << ", nScreenHeight: " << screenHeight;
        } else {
            (screenWidth < widthFromHeight ? horizontalLimit : verticalLimit) = true;
            // On a screen 1600 wide, a trial width of 2000 sets the horizontal limit, while 1500
            // fits and sets the vertical one.
            FILE_LOG(LOG_INFO) << "GetPlayerDimensions(2) - nWidthBasedOnHeight: " << widthFromHeight
                               << ", nScreenWidth: " << screenWidth;
        }
        // Trial from the width.
        const int widthFromWidth = screenWidth;
        // The second trial starts from the full screen width. If the height it needs exceeds the
        // screen, the height is the limit, otherwise the width is.
        const int heightFromWidth = GetDlgHeightBaseOnWidth(screenWidth, sizeClass, &scratch);
        (screenHeight < heightFromWidth ? verticalLimit : horizontalLimit) = true;
        FILE_LOG(LOG_INFO) << "GetPlayerDimensions(3) - nHeightBasedOnWidth: " << heightFromWidth
                           << ", nScreenHeight: " << screenHeight;

        if (verticalLimit && horizontalLimit) {
            // The trials contradict each other. That is harmless only if both arrived at the same
            // dialog size, where either limit gives the same result; the height is then taken.
            // Different sizes leave no sound choice.
            if (widthFromHeight != widthFromWidth || heightFromHeight != heightFromWidth) {
                FILE_LOG(LOG_DEBUG) << "GetPlayerDimensions(ERROR) - Unable to determine the limiting dimension";
                return false;
            }
            heightLimiting = true;
        } else {
            heightLimiting = verticalLimit;
        }
    }

    // The limiting dimension takes the whole screen and the other follows from the aspect ratio.
    // This call also fills the caller's video box.
    if (heightLimiting) {
        *dlgHeight = screenHeight;
        *dlgWidth = GetDlgWidthBaseOnHeight(screenHeight, sizeClass, player);
        FILE_LOG(LOG_INFO) << "GetPlayerDimensions(HEIGHT LIMITING) - Determined width based on height, nDlgWidth: "
                           << *dlgWidth << ", nDlgHeight: " << *dlgHeight << ", rcPlayer.Width(): "
                           << player->right - player->left << ", rcPlayer.Height(): " << player->bottom - player->top;
    } else {
        *dlgWidth = screenWidth;
        *dlgHeight = GetDlgHeightBaseOnWidth(screenWidth, sizeClass, player);
        FILE_LOG(LOG_INFO) << "GetPlayerDimensions(WIDTH LIMITING) - Determined height based on width, nDlgWidth: "
                           << *dlgWidth << ", nDlgHeight: " << *dlgHeight << ", rcPlayer.Width(): "
                           << player->right - player->left << ", rcPlayer.Height(): " << player->bottom - player->top;
    }
    // The derived dimension can still come out too large, since the branches for a single short
    // dimension ran no trial. Both dimensions are tested before returning, so the log names each
    // one that is too large.
    bool fits = true;
    if (*dlgWidth > screenWidth) {
        FILE_LOG(LOG_DEBUG) << "GetPlayerDimensions(ERROR) - Calculated nDlgWidth (" << *dlgWidth
                            << ") is greater than nScreenWidth (" << screenWidth << ")";
        fits = false;
    }
    if (*dlgHeight > screenHeight) {
        FILE_LOG(LOG_DEBUG) << "GetPlayerDimensions(ERROR) - Calculated nDlgHeight (" << *dlgHeight
                            << ") is greater than nScreenHeight (" << screenHeight << ")";
        fits = false;
    }
    return fits;
}

}  // namespace playerui
