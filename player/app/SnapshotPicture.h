// Fetching the picture on screen for a snapshot. The picture is copied out
// of the transform filter's task-memory block into a QImage value at once,
// so the thread that fetched it can hand it to the GUI thread and nothing
// refers to the block afterwards.
#pragma once

#include <QImage>

#include <optional>
#include <string>

#include "dshow/Formats.h"
#include "win32/Types.h"

// What the snapshot needs of the transform filter: its current picture as
// one CoTaskMemAlloc block (BITMAPINFOHEADER, colour table, rows).
class ISnapshotSource {
public:
    virtual ~ISnapshotSource() = default;
    virtual HRESULT GetCurrentImage(BITMAPINFOHEADER** ppImage, REFERENCE_TIME* prtTime, BOOL bReverseRows) = 0;
};

struct SnapshotPicture {
    QImage picture;                  // upright: the filter's rows are top row first
    REFERENCE_TIME pictureTime = 0;  // stream time of the picture, 100 ns
};

// Asks for the rows in the filter's own (top-first) order and frees the
// block in every case. Nothing, with a log line and `why` (when given) in
// words for the reviewer, when the filter has no picture or the block does
// not describe a 24- or 32-bit picture.
std::optional<SnapshotPicture> FetchSnapshotPicture(ISnapshotSource& source, std::wstring* why = nullptr);
