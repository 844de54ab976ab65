// Methods this build of the indexer does not offer: MP4 frame lists and
// Matroska interview-room sets. Each says so in the log and returns
// E_NOTIMPL without touching the index. The next-frame queries have no
// caller and are not offered either, so that they can never hand out a
// wrong list.
#include "KVZIndexer.h"
#include "log/FILELog.h"

namespace {
HRESULT NotSupported(const char* method) {
    FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - not supported, returning E_NOTIMPL";
    return E_NOTIMPL;
}
}  // namespace

HRESULT CKVZIndexer::GetPreviousInterviewRoomMKVFrames(LONGLONG, SAFEARRAY**) {
    return NotSupported("GetPreviousInterviewRoomMKVFrames");
}
HRESULT CKVZIndexer::GetNextKVZFrames(BSTR, LONG, LONGLONG, SAFEARRAY**) { return NotSupported("GetNextKVZFrames"); }
HRESULT CKVZIndexer::GetNextMKVFrames(BSTR, LONG, LONGLONG, SAFEARRAY**) { return NotSupported("GetNextMKVFrames"); }
HRESULT CKVZIndexer::GetNextInterviewRoomKVZFrames(LONG, LONGLONG, SAFEARRAY**) {
    return NotSupported("GetNextInterviewRoomKVZFrames");
}
HRESULT CKVZIndexer::GetNextInterviewRoomMKVFrames(LONGLONG, SAFEARRAY**) {
    return NotSupported("GetNextInterviewRoomMKVFrames");
}
HRESULT CKVZIndexer::GetPreviousMP4Frames(LONGLONG, SAFEARRAY**) { return NotSupported("GetPreviousMP4Frames"); }
HRESULT CKVZIndexer::GetPreviousInterviewRoomMP4Frames(LONGLONG, SAFEARRAY**) {
    return NotSupported("GetPreviousInterviewRoomMP4Frames");
}
HRESULT CKVZIndexer::GetNextMP4Frames(LONGLONG, SAFEARRAY**) { return NotSupported("GetNextMP4Frames"); }
HRESULT CKVZIndexer::GetNextInterviewRoomMP4Frames(LONGLONG, SAFEARRAY**) {
    return NotSupported("GetNextInterviewRoomMP4Frames");
}
