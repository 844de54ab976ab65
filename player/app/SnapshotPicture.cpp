#include "SnapshotPicture.h"

#include <cstdio>
#include <iterator>
#include <memory>

#include "SnapshotImage.h"
#include "com/TaskMem.h"
#include "log/FILELog.h"
#include "util/FailureWords.h"
#include "win32/Errors.h"
#include "win32/Strings.h"

namespace {

// Room for the picture's size, depth and compression in words.
constexpr size_t kFormTextChars = 96;

struct TaskMemFree {
    void operator()(BITMAPINFOHEADER* block) const { CoTaskMemFree(block); }
};

// Bytes from the header to the first row: the header and its colour table.
size_t RowsOffset(const BITMAPINFOHEADER& h) {
    size_t colours = h.biClrUsed;
    if (colours == 0 && h.biBitCount <= 8) colours = size_t{1} << h.biBitCount;
    return h.biSize + colours * 4;
}

}  // namespace

std::optional<SnapshotPicture> FetchSnapshotPicture(ISnapshotSource& source, std::wstring* why) {
    const auto fail = [why](const std::wstring& reason) -> std::optional<SnapshotPicture> {
        FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg::OnImageSaveSnapshot(EXITING) - no picture: " << WideToUtf8(reason);
        if (why != nullptr) *why = reason;
        return std::nullopt;
    };
    BITMAPINFOHEADER* raw = nullptr;
    SnapshotPicture result;
    const HRESULT hr = source.GetCurrentImage(&raw, &result.pictureTime, FALSE);
    std::unique_ptr<BITMAPINFOHEADER, TaskMemFree> block(raw);
    // The transform filter answers E_UNEXPECTED while it holds no picture
    // (none has been shown since the recording opened); the general words for
    // that code would send the reviewer to the log for a fault there is not.
    if (hr == E_UNEXPECTED)
        return fail(L"no picture has been shown yet (" + failuretext::ErrorCodeText(hr) +
                    L"); play or step to a picture, then try again");
    if (FAILED(hr)) return fail(failuretext::FailureReason(hr));
    if (!block) return fail(L"the player gave no picture to save; play or step to a picture, then try again");
    const BITMAPINFOHEADER& h = *block;
    // The block's size is known only from its header; a header that does
    // not add up is not read past.
    const bool sane = h.biSize >= sizeof(BITMAPINFOHEADER) && h.biSize <= 1024 && h.biClrUsed <= 256 &&
                      (h.biBitCount == 24 || h.biBitCount == 32) && h.biCompression == BI_RGB && h.biSizeImage > 0;
    std::optional<QImage> picture;
    if (sane) {
        const auto* rows = reinterpret_cast<const uint8_t*>(block.get()) + RowsOffset(h);
        picture = PictureFromRows(h.biWidth, h.biHeight, h.biBitCount, rows, h.biSizeImage);
    }
    if (!picture) {
        wchar_t form[kFormTextChars];
        std::swprintf(form, std::size(form), L"%ld x %ld, %u bits per pixel, compression %lu", long(h.biWidth),
                      long(h.biHeight), unsigned(h.biBitCount), static_cast<unsigned long>(h.biCompression));
        return fail(std::wstring(L"the player gave the picture in a form a snapshot cannot be made of (") + form +
                    L"); the log names the step that failed");
    }
    result.picture = std::move(*picture);
    return result;
}
