// Outgoing interfaces: a connectable object exposes IConnectionPointContainer;
// each of its connection points keeps the sinks given to Advise and calls
// them when an event fires.
//
// CConnectionPoint is a member of the connectable object: its IUnknown
// methods count on the object that owns it. Sinks live in a dynamic array;
// a cookie is the 1-based slot, and a slot freed by Unadvise is reused.
// Events of a dispatch interface fire through FireInvoke, which calls
// IDispatch::Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD)
// on every sink in slot order with the arguments in declaration order
// (rgvarg[0] is the first parameter), holding a reference on the sink
// around the call, and returns the result of the last call.
#pragma once

#include <mutex>
#include <vector>

#include "com/Dispatch.h"

BP_DEFINE_GUID(IID_IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
BP_DEFINE_GUID(IID_IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
BP_DEFINE_GUID(IID_IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
BP_DEFINE_GUID(IID_IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IConnectionPointContainer;
struct IEnumConnections;       // enumeration is not supported (E_NOTIMPL)
struct IEnumConnectionPoints;  // enumeration is not supported (E_NOTIMPL)

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IConnectionPoint : public IUnknown {
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;
};

struct IConnectionPointContainer : public IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

class CConnectionPoint final : public IConnectionPoint {
public:
    // `container` is the owning object's container interface; its IUnknown
    // methods are the owner's reference count.
    CConnectionPoint(IConnectionPointContainer* container, REFIID iid);
    ~CConnectionPoint();
    CConnectionPoint(const CConnectionPoint&) = delete;
    CConnectionPoint& operator=(const CConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // CONNECT_E_CANNOTCONNECT when the sink does not implement the interface.
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    // CONNECT_E_NOCONNECTION for a cookie that holds no sink.
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    REFIID Iid() const { return m_iid; }
    size_t SinkCount() const;
    // S_OK when nobody listens.
    HRESULT FireInvoke(DISPID dispid, VARIANT* args, UINT count);

private:
    IUnknown* SinkAt(size_t slot);  // AddRef'd, null for an empty or missing slot

    IConnectionPointContainer* m_container;
    IID m_iid;
    mutable std::mutex m_mutex;
    std::vector<IUnknown*> m_sinks;  // the interface `m_iid` of each sink, AddRef'd; null = free slot
};

namespace bpcom {

// FindConnectionPoint over the points of one object; CONNECT_E_NOCONNECTION when none matches.
HRESULT FindConnectionPointIn(CConnectionPoint* const* points, size_t count, REFIID riid, IConnectionPoint** ppCP);

inline VARIANT VariantFromI4(LONG value) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}
inline VARIANT VariantFromI8(LONGLONG value) {
    VARIANT v{};
    v.vt = VT_I8;
    v.llVal = value;
    return v;
}
inline VARIANT VariantFromBool(bool value) {
    VARIANT v{};
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

}  // namespace bpcom
