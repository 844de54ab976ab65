/*
 * Describes fixed-size record types to COM by GUID, name and size, from a registry filled at run
 * time. RegisterRecordType must come first; GetRecordInfoFromGuid then builds an IRecordInfo with
 * its own copy of the entry. The type library route ends at the same place: LoadTypeLibEx gives a
 * library, GetTypeInfoOfGuid a type info that carries the GUID, and GetRecordInfoFromTypeInfo
 * turns that GUID into the record info.
 */
#include "com/RecordInfo.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>

#include "com/ComBase.h"
#include "win32/Strings.h"

namespace {

struct RecordType {
    std::wstring name;
    ULONG size = 0;
};

// Entries are added and then neither changed nor removed; the mutex guards the map.
struct Registry {
    std::mutex mutex;
    std::map<GUID, RecordType> types;
};

// A local static is built on first use, so static initialisers in other source files can register
// types whatever order they run in.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Copies the entry out under the lock, so callers can use it after the lock is gone.
bool FindRecordType(REFGUID guid, RecordType* out) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.types.find(guid);
    if (it == registry.types.end()) return false;
    *out = it->second;
    return true;
}

// Treats a record as m_type.size raw bytes. It suits plain data only: a BSTR or interface pointer
// inside a record would be neither freed by RecordClear nor duplicated by RecordCopy.
class CRecordInfo final : public IRecordInfo, public CUnknown {
public:
    CRecordInfo(REFGUID guid, RecordType type) : CUnknown(L"Record info", nullptr), m_guid(guid), m_type(std::move(type)) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IRecordInfo) return GetInterface(static_cast<IRecordInfo*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT RecordInit(PVOID pvNew) override { return Zero(pvNew); }
    HRESULT RecordClear(PVOID pvExisting) override { return Zero(pvExisting); }
    HRESULT RecordCopy(PVOID pvExisting, PVOID pvNew) override {
        if (!pvExisting || !pvNew) return E_INVALIDARG;
        // pvExisting is the source and pvNew the target. memmove also copes with records that
        // overlap.
        if (pvExisting != pvNew) std::memmove(pvNew, pvExisting, m_type.size);
        return S_OK;
    }
    HRESULT GetGuid(GUID* pguid) override {
        if (!pguid) return E_POINTER;
        *pguid = m_guid;
        return S_OK;
    }
    // The caller owns the returned string and frees it with SysFreeString.
    HRESULT GetName(BSTR* pbstrName) override {
        if (!pbstrName) return E_POINTER;
        *pbstrName = SysAllocStringLen(m_type.name.data(), static_cast<UINT>(m_type.name.size()));
        return *pbstrName ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetSize(ULONG* pcbSize) override {
        if (!pcbSize) return E_POINTER;
        *pcbSize = m_type.size;
        return S_OK;
    }
    // calloc returns zeroed memory, so a new record is already in the state RecordInit would give
    // it. The result is null when memory runs out.
    PVOID RecordCreate() override { return std::calloc(1, m_type.size); }
    // Takes a record from RecordCreate, whose calloc matches this free. Null is accepted and does
    // nothing.
    HRESULT RecordDestroy(PVOID pvRecord) override {
        std::free(pvRecord);
        return S_OK;
    }

private:
    HRESULT Zero(PVOID record) {
        if (!record) return E_INVALIDARG;
        std::memset(record, 0, m_type.size);
        return S_OK;
    }
    GUID m_guid;
    RecordType m_type;
};

// Carries a GUID and nothing else; the name and size are looked up again when a record info is
// made from it.
class CTypeInfo final : public ITypeInfo, public CUnknown {
public:
    explicit CTypeInfo(REFGUID guid) : CUnknown(L"Type info", nullptr), m_guid(guid) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_ITypeInfo) return GetInterface(static_cast<ITypeInfo*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetTypeGuid(GUID* pguid) override {
        if (!pguid) return E_POINTER;
        *pguid = m_guid;
        return S_OK;
    }

private:
    GUID m_guid;
};

class CTypeLib final : public ITypeLib, public CUnknown {
public:
    CTypeLib() : CUnknown(L"Type library", nullptr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_ITypeLib) return GetInterface(static_cast<ITypeLib*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override {
        if (!ppTinfo) return E_INVALIDARG;
        *ppTinfo = nullptr;
        RecordType type;
        // The lookup only proves that the GUID is registered; the copied entry is not used
        // further.
        if (!FindRecordType(guid, &type)) return TYPE_E_ELEMENTNOTFOUND;
        auto* info = new (std::nothrow) CTypeInfo(guid);
        if (!info) return E_OUTOFMEMORY;
        // GetInterface hands the caller its reference, and no other pointer to the object is kept
        // here.
        return GetInterface(static_cast<ITypeInfo*>(info), reinterpret_cast<void**>(ppTinfo));
    }
};

}  // namespace

HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND /*regkind*/, ITypeLib** pptlib) {
    if (!pptlib) return E_INVALIDARG;
    *pptlib = nullptr;
    if (!szFile) return E_INVALIDARG;
    struct stat st {};
    // The path only has to name a regular file. Its contents are not read, and the library object
    // answers from the registry, whichever file was given.
    if (stat(WideToUtf8(szFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return TYPE_E_CANTLOADLIBRARY;
    auto* lib = new (std::nothrow) CTypeLib();
    if (!lib) return E_OUTOFMEMORY;
    return GetInterface(static_cast<ITypeLib*>(lib), reinterpret_cast<void**>(pptlib));
}

HRESULT GetRecordInfoFromTypeInfo(ITypeInfo* pTypeInfo, IRecordInfo** ppRecInfo) {
    if (!ppRecInfo) return E_INVALIDARG;
    *ppRecInfo = nullptr;
    if (!pTypeInfo) return E_INVALIDARG;
    GUID guid{};
    HRESULT hr = pTypeInfo->GetTypeGuid(&guid);
    if (FAILED(hr)) return hr;
    return bpcom::GetRecordInfoFromGuid(guid, ppRecInfo);
}

namespace bpcom {

HRESULT RegisterRecordType(REFGUID guid, LPCWSTR name, ULONG size) {
    // Refusing zero here means each CRecordInfo has a nonzero size to allocate, clear and copy.
    if (size == 0 || size > kMaxRecordSize) return E_INVALIDARG;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // try_emplace leaves an existing entry alone. After a first call with size 16, a second with
    // 16 and another name returns S_OK and keeps the first name, while one with 24 returns
    // E_INVALIDARG. Record infos already handed out hold their own copy of the size, so it must
    // not change.
    auto [it, inserted] = registry.types.try_emplace(guid, RecordType{name ? name : L"", size});
    if (!inserted && it->second.size != size) return E_INVALIDARG;
    return S_OK;
}

HRESULT GetRecordInfoFromGuid(REFGUID guid, IRecordInfo** ppRecInfo) {
    if (!ppRecInfo) return E_INVALIDARG;
    *ppRecInfo = nullptr;
    RecordType type;
    if (!FindRecordType(guid, &type)) return TYPE_E_ELEMENTNOTFOUND;
    auto* info = new (std::nothrow) CRecordInfo(guid, std::move(type));
    if (!info) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IRecordInfo*>(info), reinterpret_cast<void**>(ppRecInfo));
}

}  // namespace bpcom
