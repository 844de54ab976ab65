#include "KVZIndexer.h"
HRESULT CKVZIndexer::SetRurOvParameters(double, LONG, LONG, LONG, LONG, LONG) { return E_NOTIMPL; }
HRESULT CKVZIndexer::LoadRurOvIndexFile(BSTR, VARIANT_BOOL, LONGLONG, LONGLONG, IDX_VIDEO_MODE, LONGLONG, LONGLONG) {
    return E_NOTIMPL;
}
HRESULT CKVZIndexer::GetAviChunkInfo(SAFEARRAY**) { return E_NOTIMPL; }
HRESULT CKVZIndexer::LoadRurOvIndex(const std::string&, LONGLONG, LONGLONG, LONGLONG) { return E_NOTIMPL; }
