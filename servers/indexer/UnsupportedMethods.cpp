// Methods this build of the indexer does not offer: Matroska interview-room
// sets. Each says so in the log and returns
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
