// Hands a frame list out as a SAFEARRAY of FRAME_INFO records, described by
// the record information this library registers for its own records.
#include <cstring>
#include <dlfcn.h>

#include "KVZIndexer.h"
#include "RecordArray.h"
#include "com/ComPtr.h"
#include "com/RecordInfo.h"
#include "log/FILELog.h"
#include "win32/Strings.h"

namespace {
// Asks the loader which file holds this very function, so the answer is this library and not the
// host program. The path is written only on success.
bool ModulePath(std::wstring* path) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&ModulePath), &info) || !info.dli_fname) return false;
    *path = Utf8ToWide(info.dli_fname);
    return true;
}
}  // namespace

// Walks from this library's file to its type library, then to the record type with the given GUID,
// and makes a vector that carries that description. recordSize has to equal the size the type
// library gives the record, because the elements are filled by one flat copy. *ppsa is written
// only on success, and the caller then owns the array.
HRESULT MakeRecordArray(REFGUID recordGuid, const void* records, size_t count, size_t recordSize, SAFEARRAY** ppsa,
                        const char* method) {
    std::wstring path;
    if (!ModulePath(&path)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - GetModuleFileName() FAILED";
        return E_FAIL;
    }
    bpcom::ComPtr<ITypeLib> typeLib;
    // REGKIND_NONE reads the type library without registering it.
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, typeLib.Put());
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - LoadTypeLibEx() FAILED";
        return hr;
    }
    bpcom::ComPtr<ITypeInfo> typeInfo;
    if (FAILED(hr = typeLib->GetTypeInfoOfGuid(recordGuid, typeInfo.Put()))) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - GetTypeInfoOfGuid() FAILED";
        return hr;
    }
    bpcom::ComPtr<IRecordInfo> recordInfo;
    if (FAILED(hr = GetRecordInfoFromTypeInfo(typeInfo.Get(), recordInfo.Put()))) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - GetRecordInfoFromTypeInfo() FAILED";
        return hr;
    }
    SAFEARRAY* psa = SafeArrayCreateVectorEx(VT_RECORD, 0, static_cast<ULONG>(count), recordInfo.Get());
    if (!psa) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - SafeArrayCreateVectorEx() FAILED";
        return E_OUTOFMEMORY;
    }
    // From here on a failure has to destroy the array, since no one else holds it yet.
    if (FAILED(hr = SafeArraySetRecordInfo(psa, recordInfo.Get()))) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - SafeArraySetRecordInfo() FAILED";
        SafeArrayDestroy(psa);
        return hr;
    }
    // An empty list still gives a valid array of zero elements; the copy is skipped because an
    // empty vector's data() may be null.
    if (count != 0) {
        void* data = nullptr;
        if (FAILED(hr = SafeArrayAccessData(psa, &data))) {
            SafeArrayDestroy(psa);
            return hr;
        }
        std::memcpy(data, records, count * recordSize);
        // An array handed out while still locked could not be destroyed by its receiver.
        SafeArrayUnaccessData(psa);
    }
    *ppsa = psa;
    return S_OK;
}

HRESULT CKVZIndexer::MakeFrameInfoArray(const std::vector<FRAME_INFO>& frames, SAFEARRAY** ppsa, const char* method) {
    return MakeRecordArray(GUID_FRAME_INFO, frames.data(), frames.size(), sizeof(FRAME_INFO), ppsa, method);
}
