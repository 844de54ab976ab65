/*
 * Keeps one-dimensional arrays of COM values, with the descriptor callers see embedded in a larger
 * block that also records the element type and record info. SafeArrayCreateEx makes the blocks,
 * and the other functions step back from the descriptor to reach the type. ClearElement and
 * CopyElementInto hold the ownership rules for each type, so destroying, copying, getting and
 * putting all go through them. Storage starts zeroed, and zero bytes count as an element that owns
 * nothing. The lock count holds off SafeArrayDestroy while a caller uses the data.
 */
#include "com/SafeArray.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The public descriptor followed by what this layer keeps about the elements.
struct ArrayBlock {
    SAFEARRAY array;
    // Kept here for all types, because FeaturesOf does not set FADF_HAVEVARTYPE for records.
    VARTYPE vt;
    // A counted reference, null unless vt is VT_RECORD. For records it is non-null from creation
    // on, so the element helpers call it unchecked.
    IRecordInfo* recordInfo;
};

// Valid only for descriptors made by SafeArrayCreateEx; on another SAFEARRAY the subtraction would
// land outside the block.
ArrayBlock* BlockOf(SAFEARRAY* psa) {
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(psa) - offsetof(ArrayBlock, array));
}

bool IsPointerType(VARTYPE vt) { return vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// Size of one element; 0 for a type arrays do not hold.
ULONG ElementSize(VARTYPE vt, IRecordInfo* recordInfo) {
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: return 8;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_RECORD: {
        ULONG size = 0;
        if (!recordInfo || FAILED(recordInfo->GetSize(&size))) return 0;
        // A record that is too large is refused the same way as an unknown type, with 0.
        return size <= bpcom::kMaxRecordSize ? size : 0;
    }
    default: return 0;
    }
}

USHORT FeaturesOf(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEVARTYPE;
    case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
    case VT_RECORD: return FADF_RECORD;
    default: return FADF_HAVEVARTYPE;
    }
}

// The widening to size_t comes before the multiplication, so a large index is not cut to 32 bits.
char* ElementAt(SAFEARRAY* psa, ULONG index) { return static_cast<char*>(psa->pvData) + size_t{index} * psa->cbElements; }

// Releases what one element owns and zeroes it.
void ClearElement(ArrayBlock* block, char* element) {
    switch (block->vt) {
    case VT_BSTR: {
        BSTR value;
        std::memcpy(&value, element, sizeof value);
        SysFreeString(value);
        break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* value;
        std::memcpy(&value, element, sizeof value);
        if (value) value->Release();
        break;
    }
    case VT_VARIANT:
        VariantClear(reinterpret_cast<VARIANT*>(element));
        break;
    case VT_RECORD:
        // The record info frees what the fields own, so it must outlive the elements.
        block->recordInfo->RecordClear(element);
        break;
    default:
        break;
    }
    // Leaves the element in the empty state, so clearing it again releases nothing twice.
    std::memset(element, 0, block->array.cbElements);
}

// Stores a copy of `source` (laid out as an element) into `target`, which holds no value.
HRESULT CopyElementInto(ArrayBlock* block, const void* source, char* target) {
    switch (block->vt) {
    case VT_BSTR: {
        BSTR value;
        std::memcpy(&value, source, sizeof value);
        BSTR copy = nullptr;
        if (value) {
            // Copying by byte length keeps embedded null characters and an odd last byte, which a
            // copy up to the terminator would lose.
            copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(value), SysStringByteLen(value));
            if (!copy) return E_OUTOFMEMORY;
        }
        std::memcpy(target, &copy, sizeof copy);
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* value;
        std::memcpy(&value, source, sizeof value);
        // Interfaces are shared, not cloned: the target gets the same pointer with a reference of
        // its own.
        if (value) value->AddRef();
        std::memcpy(target, &value, sizeof value);
        return S_OK;
    }
    case VT_VARIANT: {
        auto* variant = reinterpret_cast<VARIANT*>(target);
        // VariantCopy clears its destination first, so the target must already be a valid VARIANT.
        VariantInit(variant);
        return VariantCopy(variant, static_cast<const VARIANT*>(source));
    }
    case VT_RECORD:
        return block->recordInfo->RecordCopy(const_cast<void*>(source), target);
    default:
        std::memcpy(target, source, block->array.cbElements);
        return S_OK;
    }
}

HRESULT IndexOf(SAFEARRAY* psa, const LONG* rgIndices, ULONG* index) {
    if (!rgIndices) return E_INVALIDARG;
    // Taken in 64 bits, as the difference of two LONGs can overflow. With lower bound 5 and 3
    // elements, index 7 gives offset 2, while 8 gives 3 and is refused, as is 4 with -1.
    long long offset = static_cast<long long>(rgIndices[0]) - psa->rgsabound[0].lLbound;
    if (offset < 0 || offset >= static_cast<long long>(psa->rgsabound[0].cElements)) return DISP_E_BADINDEX;
    *index = static_cast<ULONG>(offset);
    return S_OK;
}

}  // namespace

// Returns null for every failure, whether a bad argument or lack of memory. pvExtra is read only
// for VT_RECORD, where it must be the IRecordInfo.
SAFEARRAY* SafeArrayCreateEx(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound, PVOID pvExtra) {
    if (cDims != 1 || !rgsabound) return nullptr;
    IRecordInfo* recordInfo = vt == VT_RECORD ? static_cast<IRecordInfo*>(pvExtra) : nullptr;
    ULONG size = ElementSize(vt, recordInfo);
    if (size == 0) return nullptr;
    const SAFEARRAYBOUND bound = rgsabound[0];
    // The upper bound must be representable.
    if (bound.cElements > 0 &&
        static_cast<long long>(bound.lLbound) + bound.cElements - 1 > std::numeric_limits<LONG>::max())
        return nullptr;
    // Dividing the limit avoids the overflow that multiplying count by size could hit; size is not
    // 0 here.
    if (bound.cElements > BP_SAFEARRAY_MAX_BYTES / size) return nullptr;

    auto* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
    if (!block) return nullptr;
    size_t bytes = size_t{bound.cElements} * size;
    // An empty array still gets one byte, so a null result means only that memory ran out. The
    // zero fill makes each element a null string, null interface, VT_EMPTY or zero.
    block->array.pvData = std::calloc(bytes ? bytes : 1, 1);
    if (!block->array.pvData) {
        std::free(block);
        return nullptr;
    }
    block->array.cDims = 1;
    block->array.fFeatures = FeaturesOf(vt);
    block->array.cbElements = size;
    block->array.rgsabound[0] = bound;
    block->vt = vt;
    block->recordInfo = recordInfo;
    // Taken after the last step that can fail, so the early returns have no reference to give
    // back.
    if (recordInfo) recordInfo->AddRef();
    return &block->array;
}

// VT_RECORD yields null here, since there is no record info to give the element size.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    return SafeArrayCreateEx(vt, cDims, rgsabound, nullptr);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreateEx(vt, 1, &bound, nullptr);
}

SAFEARRAY* SafeArrayCreateVectorEx(VARTYPE vt, LONG lLbound, ULONG cElements, PVOID pvExtra) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreateEx(vt, 1, &bound, pvExtra);
}

// A locked array is left untouched. Otherwise the elements go first, because clearing records
// needs the record info released after them.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    ArrayBlock* block = BlockOf(psa);
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) ClearElement(block, ElementAt(psa, i));
    if (block->recordInfo) block->recordInfo->Release();
    std::free(psa->pvData);
    std::free(block);
    return S_OK;
}

// A null source is a success with a null copy. The copy starts unlocked, whatever the lock count
// of the source.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    ArrayBlock* source = BlockOf(psa);
    SAFEARRAY* copy = SafeArrayCreateEx(source->vt, 1, psa->rgsabound, source->recordInfo);
    if (!copy) return E_OUTOFMEMORY;
    ArrayBlock* target = BlockOf(copy);
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
        HRESULT hr = CopyElementInto(target, ElementAt(psa, i), ElementAt(copy, i));
        if (FAILED(hr)) {
            // Elements not reached yet are still zero, so the half-filled copy can be destroyed
            // like a full one.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound) return E_INVALIDARG;
    // Dimensions count from 1.
    if (nDim != 1) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim != 1) return DISP_E_BADINDEX;
    // An empty vector has its upper bound one below its lower bound.
    *plUbound = static_cast<LONG>(static_cast<long long>(psa->rgsabound[0].lLbound) + psa->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    *pvt = BlockOf(psa)->vt;
    return S_OK;
}

HRESULT SafeArraySetRecordInfo(SAFEARRAY* psa, IRecordInfo* prinfo) {
    if (!psa || !prinfo) return E_INVALIDARG;
    ArrayBlock* block = BlockOf(psa);
    if (block->vt != VT_RECORD) return E_INVALIDARG;
    ULONG size = 0;
    // The elements are already laid out at cbElements apart, so a record of another size cannot be
    // taken.
    if (FAILED(prinfo->GetSize(&size)) || size != psa->cbElements) return E_INVALIDARG;
    // Added before the old one is released, so passing the info already held cannot drop its last
    // reference.
    prinfo->AddRef();
    if (block->recordInfo) block->recordInfo->Release();
    block->recordInfo = prinfo;
    return S_OK;
}

HRESULT SafeArrayGetRecordInfo(SAFEARRAY* psa, IRecordInfo** prinfo) {
    if (!psa || !prinfo) return E_INVALIDARG;
    *prinfo = BlockOf(psa)->recordInfo;
    // Arrays of other types hold no record info and end here, with the output null.
    if (!*prinfo) return E_INVALIDARG;
    (*prinfo)->AddRef();
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    // One more lock would wrap the 16-bit count to 0, and SafeArrayDestroy would then free data
    // still in use.
    if (psa->cLocks == 0xFFFF) return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// On success the array stays locked until SafeArrayUnaccessData, so each successful call needs its
// own matching one.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// The caller owns the copy written to pv. A string, interface or VARIANT already there is
// overwritten without being released, so pv should hold none.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa || !pv) return E_INVALIDARG;
    ULONG index = 0;
    HRESULT hr = IndexOf(psa, rgIndices, &index);
    if (FAILED(hr)) return hr;
    ArrayBlock* block = BlockOf(psa);
    if (block->vt == VT_VARIANT) VariantInit(static_cast<VARIANT*>(pv));
    return CopyElementInto(block, ElementAt(psa, index), static_cast<char*>(pv));
}

// The array stores its own copy, and the caller keeps what it passed. A null pv is a valid null
// string or interface, but an error for the other types.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa) return E_INVALIDARG;
    ULONG index = 0;
    HRESULT hr = IndexOf(psa, rgIndices, &index);
    if (FAILED(hr)) return hr;
    ArrayBlock* block = BlockOf(psa);
    // Strings and interfaces are passed as the value itself.
    const void* source = IsPointerType(block->vt) ? static_cast<const void*>(&pv) : pv;
    if (!source) return E_INVALIDARG;
    char* element = ElementAt(psa, index);
    // Copy first, into a scratch element, so a failed copy leaves the old value.
    auto* scratch = static_cast<char*>(std::calloc(1, psa->cbElements));
    if (!scratch) return E_OUTOFMEMORY;
    hr = CopyElementInto(block, source, scratch);
    if (SUCCEEDED(hr)) {
        ClearElement(block, element);
        // The bytes move ownership from scratch to the element, which is why scratch is freed
        // below without being cleared.
        std::memcpy(element, scratch, psa->cbElements);
    }
    std::free(scratch);
    return hr;
}
