// The cache cleaner's class and interfaces (library Varnell.so). The player
// creates one CacheUtil when it closes, points it at the download cache and
// runs the clean-up; only BSTR paths and HRESULTs cross.
#pragma once

#include "com/Dispatch.h"

BP_DEFINE_GUID(CLSID_CacheUtil, 0x7D531112, 0x9F5B, 0x4266, 0xB7, 0x17, 0x8C, 0x00, 0x5D, 0x98, 0xAB, 0x9D);
BP_DEFINE_GUID(IID_ICacheUtil, 0x67959755, 0x5EAC, 0x4544, 0xAB, 0x40, 0x15, 0x7C, 0xE2, 0xC5, 0x73, 0x59);
BP_DEFINE_GUID(DIID__ICacheUtilEvents, 0xA8981F67, 0x0B7B, 0x427B, 0x88, 0xD4, 0x33, 0xE9, 0x06, 0xEC, 0x56, 0x79);
BP_DEFINE_GUID(LIBID_VarnellLib, 0xEC74EBDD, 0x81BD, 0x404E, 0x9F, 0xEF, 0x81, 0x6D, 0x42, 0x9B, 0x79, 0x6E);

// Dual interface: the methods below, or IDispatch::Invoke with these DISPIDs.
enum CacheUtilDispId : DISPID {
    DISPID_CACHEUTIL_SETFOLDERPATH = 1,
    DISPID_CACHEUTIL_SIZELIMIT = 2,
    DISPID_CACHEUTIL_FILEEXT = 3,
    DISPID_CACHEUTIL_PROCESSFILEGROUPS = 4,
    DISPID_CACHEUTIL_PERFORMCLEANUP = 5,
    DISPID_CACHEUTIL_INITIALIZELOGGING = 6,
};

struct ICacheUtil : public IDispatch {
    // The folder to clean (a copy is kept; null = empty) and whether its subfolders are cleaned too.
    virtual HRESULT SetFolderPath(BSTR bstrPath, VARIANT_BOOL bIncludeSubdirectories) = 0;
    // Byte budget of the folder; 5,120,000,000 by default.
    virtual HRESULT get_SizeLimit(LONGLONG* pVal) = 0;
    virtual HRESULT put_SizeLimit(LONGLONG newVal) = 0;
    // Stored and returned only. Get hands out a new copy, or null when empty.
    virtual HRESULT get_FileExt(BSTR* pVal) = 0;
    virtual HRESULT put_FileExt(BSTR newVal) = 0;
    // Stored and returned only; VARIANT_TRUE by default.
    virtual HRESULT get_ProcessFileGroups(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_ProcessFileGroups(VARIANT_BOOL newVal) = 0;
    // Deletes the newest recordings (and their side files) beyond the budget.
    // E_INVALIDARG when the folder does not exist or lies outside the download cache.
    virtual HRESULT PerformCleanup() = 0;
    // Makes the cleaner log into this file (the player's log). E_INVALIDARG for null, E_FAIL when it cannot be opened.
    virtual HRESULT InitializeLogging(BSTR bstrLogFilename) = 0;
};
