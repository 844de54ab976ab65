// The next-frame queries of KVZ and Matroska recordings have no caller, and
// the lists they were meant to build (the previous list again, or nothing)
// would mislead a step forward: they are not offered, so that they can never
// hand out a wrong list. Each says so in the
// log and returns E_NOTIMPL without touching the index or reading a file.
#include "KVZIndexer.h"
#include "log/FILELog.h"

namespace {
HRESULT NotSupported(const char* method) {
    FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - not supported, returning E_NOTIMPL";
    return E_NOTIMPL;
}
}  // namespace

HRESULT CKVZIndexer::GetNextKVZFrames(BSTR, LONG, LONGLONG, SAFEARRAY**) { return NotSupported("GetNextKVZFrames"); }
HRESULT CKVZIndexer::GetNextMKVFrames(BSTR, LONG, LONGLONG, SAFEARRAY**) { return NotSupported("GetNextMKVFrames"); }
HRESULT CKVZIndexer::GetNextInterviewRoomKVZFrames(LONG, LONGLONG, SAFEARRAY**) {
    return NotSupported("GetNextInterviewRoomKVZFrames");
}
HRESULT CKVZIndexer::GetNextInterviewRoomMKVFrames(LONGLONG, SAFEARRAY**) {
    return NotSupported("GetNextInterviewRoomMKVFrames");
}
