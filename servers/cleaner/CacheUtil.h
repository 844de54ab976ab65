// CCacheUtil: the cache cleaner object (class CacheUtil). It holds the
// settings of one clean-up, runs it and logs into the player's log. Not
// aggregatable; one object per clean-up, used from the thread that made it.
#pragma once

#include "CacheFileEntry.h"
#include "ICacheUtil.h"
#include "com/ComBase.h"
#include "com/ConnectionPoint.h"

class CCacheUtil final : public ICacheUtil, public IConnectionPointContainer, public CUnknown {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IDispatch (no type library: Invoke works by DISPID, arguments in declaration order)
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // ICacheUtil
    HRESULT SetFolderPath(BSTR bstrPath, VARIANT_BOOL bIncludeSubdirectories) override;
    HRESULT get_SizeLimit(LONGLONG* pVal) override;
    HRESULT put_SizeLimit(LONGLONG newVal) override;
    HRESULT get_FileExt(BSTR* pVal) override;
    HRESULT put_FileExt(BSTR newVal) override;
    HRESULT get_ProcessFileGroups(VARIANT_BOOL* pVal) override;
    HRESULT put_ProcessFileGroups(VARIANT_BOOL newVal) override;
    HRESULT PerformCleanup() override;
    HRESULT InitializeLogging(BSTR bstrLogFilename) override;

    // IConnectionPointContainer (the events interface has no methods; nothing fires)
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

private:
    CCacheUtil();
    ~CCacheUtil() override;
    HRESULT InvokeProperty(DISPID dispid, WORD wFlags, DISPPARAMS* params, VARIANT* result);

    BSTR m_bstrFolderPath = nullptr;
    VARIANT_BOOL m_bIncludeSubdirectories = VARIANT_FALSE;
    LONGLONG m_SizeLimit = 5'120'000'000LL;
    BSTR m_FileExt = nullptr;
    VARIANT_BOOL m_ProcessFileGroups = VARIANT_TRUE;
    CacheFileList m_entries;
    CConnectionPoint m_events;
};
