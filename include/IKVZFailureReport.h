// Why a filter refused to open a recording or stopped reading it, in words a
// reviewer can act on. The source and the splitter answer it; the player
// asks after a failed open and after a read failure during playback, and
// shows the reason beside the file's name (the log keeps the HRESULT).
// A reason never holds a password: the filters write names without their
// credentials.
#pragma once

#include "com/Bstr.h"
#include "com/Unknown.h"

// The code of the EC_ERRORABORT a source raises when its download ends
// before the recording does (the reason says why). Reading goes on up to
// the bytes that came; the end of the stream then comes there.
constexpr HRESULT KVZ_E_DOWNLOAD_ENDED_SHORT = static_cast<HRESULT>(0x80070026);  // ERROR_HANDLE_EOF
// The code of the EC_ERRORABORT the splitter raises when the recording is
// damaged from some byte to its end with nothing readable after (the reason
// says where and which times it loses). The pictures before the damage play
// on; the end of the stream comes there. The second parameter points to the
// media time (REFERENCE_TIME, read atomically) the recording was read to,
// or is 0 when that is not known.
constexpr HRESULT KVZ_E_DAMAGED_TO_THE_END = static_cast<HRESULT>(0x80070571);  // ERROR_DISK_CORRUPT

BP_DEFINE_GUID(IID_IKVZFailureReport, 0x5B0E8C51, 0x3D1A, 0x4C6E, 0x9A, 0x2F, 0x71, 0x0D, 0x4B, 0x86, 0xE2, 0x19);

struct IKVZFailureReport : public IUnknown {
    // The first reason recorded since the last Load (source) or connection
    // (splitter) as a new BSTR the caller frees; S_FALSE and null when
    // nothing failed.
    virtual HRESULT GetFailureReason(BSTR* pbstrReason) = 0;
    // The download ended before its last byte (closed, stalled or broken
    // off): S_OK with the number of bytes that came and the recording's
    // announced size, S_FALSE while it runs or when it came whole.
    virtual HRESULT GetDownloadShortfall(LONGLONG* pllReceived, LONGLONG* pllAnnounced) = 0;

protected:
    ~IKVZFailureReport() = default;
};
