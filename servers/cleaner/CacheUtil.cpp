/*
 * Lets a host set up and run a cache clean-up through a COM-style object, by typed calls or by
 * dispatch id. Invoke checks and unpacks the arguments, then calls the same methods a typed caller
 * would use, with InvokeProperty handling the properties. The setters only store values, strings
 * as the object's own copies. The folder path is first checked in PerformCleanup, which opens it,
 * builds the settings and passes them on with the entry list, so SetFolderPath has to come before
 * it.
 */
#include "CacheUtil.h"

#include <new>
#include <sys/stat.h>

#include "CacheCleanup.h"
#include "CacheFolder.h"
#include "CleanerLog.h"
#include "log/LogFile.h"

namespace {

// Each id here needs a case in Invoke, or a name would resolve to an id that answers
// DISP_E_MEMBERNOTFOUND.
constexpr bpcom::DispatchName kNames[] = {
    {L"SetFolderPath", DISPID_CACHEUTIL_SETFOLDERPATH},
    {L"SizeLimit", DISPID_CACHEUTIL_SIZELIMIT},
    {L"FileExt", DISPID_CACHEUTIL_FILEEXT},
    {L"ProcessFileGroups", DISPID_CACHEUTIL_PROCESSFILEGROUPS},
    {L"PerformCleanup", DISPID_CACHEUTIL_PERFORMCLEANUP},
    {L"InitializeLogging", DISPID_CACHEUTIL_INITIALIZELOGGING},
};

// A new copy of a BSTR with its exact byte length (null stays null).
BSTR CopyBstr(BSTR value) {
    // Copying by byte length keeps embedded null characters and an odd last byte, which a copy up
    // to the first null would lose.
    if (!value) return nullptr;
    return SysAllocStringByteLen(reinterpret_cast<LPCSTR>(value), SysStringByteLen(value));
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

}  // namespace

// phr is written only on failure, so the caller must set it to a success value beforehand.
CUnknown* CCacheUtil::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr) {
    if (pUnkOuter) {
        *phr = CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    auto* object = new (std::nothrow) CCacheUtil();
    if (!object) *phr = E_OUTOFMEMORY;
    return object;
}

CCacheUtil::CCacheUtil() : CUnknown(L"CacheUtil", nullptr), m_events(this, DIID__ICacheUtilEvents) {}

CCacheUtil::~CCacheUtil() {
    SysFreeString(m_bstrFolderPath);
    SysFreeString(m_FileExt);
}

HRESULT CCacheUtil::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_ICacheUtil || riid == IID_IDispatch) return GetInterface(static_cast<ICacheUtil*>(this), ppv);
    if (riid == IID_IConnectionPointContainer) return GetInterface(static_cast<IConnectionPointContainer*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CCacheUtil::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT CCacheUtil::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CCacheUtil::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
    return bpcom::LookUpDispatchNames(kNames, std::size(kNames), rgszNames, cNames, rgDispId);
}

HRESULT CCacheUtil::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                           EXCEPINFO*, UINT*) {
    HRESULT hr = S_OK;
    switch (dispIdMember) {
    case DISPID_CACHEUTIL_SETFOLDERPATH: {
        if (FAILED(hr = bpcom::CheckDispatchArgs(pDispParams, wFlags, 2))) return hr;
        BSTR path = nullptr;
        VARIANT_BOOL include = VARIANT_FALSE;
        // Positions follow the declaration: 0 is the path, 1 the flag. The string is not freed
        // here, and SetFolderPath makes its own copy.
        if (FAILED(hr = bpcom::DispatchArgBstr(pDispParams, 0, &path))) return hr;
        if (FAILED(hr = bpcom::DispatchArgBool(pDispParams, 1, &include))) return hr;
        return SetFolderPath(path, include);
    }
    case DISPID_CACHEUTIL_SIZELIMIT:
    case DISPID_CACHEUTIL_FILEEXT:
    case DISPID_CACHEUTIL_PROCESSFILEGROUPS:
        return InvokeProperty(dispIdMember, wFlags, pDispParams, pVarResult);
    case DISPID_CACHEUTIL_PERFORMCLEANUP:
        if (FAILED(hr = bpcom::CheckDispatchArgs(pDispParams, wFlags, 0))) return hr;
        return PerformCleanup();
    case DISPID_CACHEUTIL_INITIALIZELOGGING: {
        if (FAILED(hr = bpcom::CheckDispatchArgs(pDispParams, wFlags, 1))) return hr;
        BSTR name = nullptr;
        if (FAILED(hr = bpcom::DispatchArgBstr(pDispParams, 0, &name))) return hr;
        return InitializeLogging(name);
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT CCacheUtil::InvokeProperty(DISPID dispid, WORD wFlags, DISPPARAMS* params, VARIANT* result) {
    HRESULT hr = S_OK;
    // Put is tested before get, so a call with both flags is treated as a put. One with neither,
    // such as DISPATCH_PROPERTYPUTREF alone, ends in DISP_E_MEMBERNOTFOUND.
    if (wFlags & DISPATCH_PROPERTYPUT) {
        if (FAILED(hr = bpcom::CheckDispatchArgs(params, wFlags, 1))) return hr;
        if (dispid == DISPID_CACHEUTIL_SIZELIMIT) {
            LONGLONG value = 0;
            return FAILED(hr = bpcom::DispatchArgI8(params, 0, &value)) ? hr : put_SizeLimit(value);
        }
        if (dispid == DISPID_CACHEUTIL_FILEEXT) {
            BSTR value = nullptr;
            return FAILED(hr = bpcom::DispatchArgBstr(params, 0, &value)) ? hr : put_FileExt(value);
        }
        // Invoke passes on three ids only, so this must be ProcessFileGroups. A further property
        // needs its own branch above and in the get half.
        VARIANT_BOOL value = VARIANT_FALSE;
        return FAILED(hr = bpcom::DispatchArgBool(params, 0, &value)) ? hr : put_ProcessFileGroups(value);
    }
    if (!(wFlags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (FAILED(hr = bpcom::CheckDispatchArgs(params, wFlags, 0))) return hr;
    if (!result) return E_POINTER;
    // Releases what the VARIANT held, so the caller must have initialised it.
    VariantClear(result);
    if (dispid == DISPID_CACHEUTIL_SIZELIMIT) {
        result->vt = VT_I8;
        return get_SizeLimit(&result->llVal);
    }
    if (dispid == DISPID_CACHEUTIL_FILEEXT) {
        // If the getter runs out of memory, bstrVal is null, which is still a valid VT_BSTR for
        // the caller to clear.
        result->vt = VT_BSTR;
        return get_FileExt(&result->bstrVal);
    }
    result->vt = VT_BOOL;
    return get_ProcessFileGroups(&result->boolVal);
}

HRESULT CCacheUtil::SetFolderPath(BSTR bstrPath, VARIANT_BOOL bIncludeSubdirectories) {
    // Copying before freeing keeps the old path and flag when memory runs out, and lets the stored
    // string itself be passed in. A null path clears the stored one.
    BSTR copy = CopyBstr(bstrPath);
    if (bstrPath && !copy) return E_OUTOFMEMORY;
    SysFreeString(m_bstrFolderPath);
    m_bstrFolderPath = copy;
    m_bIncludeSubdirectories = bIncludeSubdirectories;
    return S_OK;
}

HRESULT CCacheUtil::get_SizeLimit(LONGLONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_SizeLimit;
    return S_OK;
}

HRESULT CCacheUtil::put_SizeLimit(LONGLONG newVal) {
    m_SizeLimit = newVal;
    return S_OK;
}

HRESULT CCacheUtil::get_FileExt(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    // Null and empty both come back as a null BSTR with S_OK, so a null copy below means lack of
    // memory. The caller frees the string.
    if (SysStringByteLen(m_FileExt) == 0) return S_OK;
    *pVal = CopyBstr(m_FileExt);
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CCacheUtil::put_FileExt(BSTR newVal) {
    BSTR copy = CopyBstr(newVal);
    if (newVal && !copy) return E_OUTOFMEMORY;
    SysFreeString(m_FileExt);
    m_FileExt = copy;
    return S_OK;
}

HRESULT CCacheUtil::get_ProcessFileGroups(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_ProcessFileGroups;
    return S_OK;
}

HRESULT CCacheUtil::put_ProcessFileGroups(VARIANT_BOOL newVal) {
    m_ProcessFileGroups = newVal;
    return S_OK;
}

HRESULT CCacheUtil::PerformCleanup() {
    std::string folder = bpcom::Utf8FromBstr(m_bstrFolderPath);
    // A path that cannot be found fails without a log line here, while a folder that is refused is
    // logged with the reason. Both return E_INVALIDARG.
    if (!PathExists(folder)) return E_INVALIDARG;
    // Folder indexes in the entries refer to this list, which ends with the call, while m_entries
    // stays with the object.
    CacheFolderList folders;
    std::string why;
    if (!OpenFolderInCache(folder, &folders, &why)) {
        FILE_LOG(LOG_DEBUG) << "CCacheUtil::PerformCleanup() - " << Printable(folder) << " not cleaned: " << why;
        return E_INVALIDARG;
    }
    CacheCleanupSettings settings;
    // Any non-zero value counts as true, 1 as well as VARIANT_TRUE (-1).
    settings.includeSubdirectories = m_bIncludeSubdirectories != VARIANT_FALSE;
    settings.sizeLimit = m_SizeLimit;
    // A second call starts from a fresh listing.
    m_entries.clear();
    return RunCacheCleanup(settings, folders, m_entries);
}

HRESULT CCacheUtil::InitializeLogging(BSTR bstrLogFilename) {
    HRESULT hr = InitializeLogFile(bstrLogFilename);
    if (FAILED(hr)) return hr;
    FILE_LOG(LOG_INFO) << "CCacheUtil::InitializeLogging() - Logging successfully initialized";
    return S_OK;
}

HRESULT CCacheUtil::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

HRESULT CCacheUtil::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    // The count passed below must match this array.
    CConnectionPoint* points[] = {&m_events};
    return bpcom::FindConnectionPointIn(points, 1, riid, ppCP);
}
