// Records (plain structures) carried in SAFEARRAYs of VT_RECORD.
//
// There are no type libraries here. A library registers each record type it
// hands out (GUID, name, size) once, typically when it loads; the type-library
// calls below then find the record by its GUID, so code keeps the usual
// LoadTypeLibEx -> GetTypeInfoOfGuid -> GetRecordInfoFromTypeInfo sequence and
// its failure paths. Records are plain data: copy is a byte copy, clear zeroes.
// Each library holds its own registry; an IRecordInfo travels with the array.
#pragma once

#include "com/Bstr.h"
#include "com/Unknown.h"

BP_DEFINE_GUID(IID_IRecordInfo, 0x0000002F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
BP_DEFINE_GUID(IID_ITypeInfo, 0x00020401, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
BP_DEFINE_GUID(IID_ITypeLib, 0x00020402, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IRecordInfo : public IUnknown {
    virtual HRESULT RecordInit(PVOID pvNew) = 0;                  // zeroes
    virtual HRESULT RecordClear(PVOID pvExisting) = 0;            // zeroes
    virtual HRESULT RecordCopy(PVOID pvExisting, PVOID pvNew) = 0;  // byte copy from existing to new
    virtual HRESULT GetGuid(GUID* pguid) = 0;
    virtual HRESULT GetName(BSTR* pbstrName) = 0;                 // a new copy
    virtual HRESULT GetSize(ULONG* pcbSize) = 0;
    virtual PVOID RecordCreate() = 0;                             // zeroed, free with RecordDestroy
    virtual HRESULT RecordDestroy(PVOID pvRecord) = 0;
};

// Stands in for the type description of one registered record.
struct ITypeInfo : public IUnknown {
    virtual HRESULT GetTypeGuid(GUID* pguid) = 0;
};

struct ITypeLib : public IUnknown {
    // TYPE_E_ELEMENTNOTFOUND when no record with that GUID is registered.
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
};

enum REGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER = 1, REGKIND_NONE = 2 };

// TYPE_E_CANTLOADLIBRARY when `szFile` names no existing file (the library's
// own path is passed here); otherwise a type library over the registry.
HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
HRESULT GetRecordInfoFromTypeInfo(ITypeInfo* pTypeInfo, IRecordInfo** ppRecInfo);

namespace bpcom {

// Registers (or re-registers with the same values) a record type in this
// library's registry. E_INVALIDARG for a zero or oversized size, or for a GUID
// already registered with another size.
HRESULT RegisterRecordType(REFGUID guid, LPCWSTR name, ULONG size);
// TYPE_E_ELEMENTNOTFOUND when the GUID is not registered.
HRESULT GetRecordInfoFromGuid(REFGUID guid, IRecordInfo** ppRecInfo);

// Largest record accepted.
constexpr ULONG kMaxRecordSize = 1u << 20;

}  // namespace bpcom
