#include "SnapshotPicture.h"

#include <memory>

#include "SnapshotImage.h"
#include "com/TaskMem.h"
#include "log/FILELog.h"
#include "win32/Errors.h"

namespace {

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

std::optional<SnapshotPicture> FetchSnapshotPicture(ISnapshotSource& source) {
    BITMAPINFOHEADER* raw = nullptr;
    SnapshotPicture result;
    const HRESULT hr = source.GetCurrentImage(&raw, &result.pictureTime, FALSE);
    std::unique_ptr<BITMAPINFOHEADER, TaskMemFree> block(raw);
    if (FAILED(hr) || !block) {
        FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg::OnImageSaveSnapshot(EXITING) - GetCurrentImage() Failed";
        return std::nullopt;
    }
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
        FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg::OnImageSaveSnapshot(EXITING) - GetCurrentImage() Failed";
        return std::nullopt;
    }
    result.picture = std::move(*picture);
    return result;
}
