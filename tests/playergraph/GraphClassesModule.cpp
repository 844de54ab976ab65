// A library that serves the graph's helper classes (the capture graph
// builder) through DllGetClassObject, so that filter libraries, which each
// carry their own copy of the COM layer, can create them through the
// registration file as they would in an installed player.
#include "com/ClassFactory.h"
#include "com/Export.h"
#include "com/Library.h"
#include "dshow/GraphClasses.h"
#include "dshow/GraphInterfaces.h"

namespace {

class CForwardingFactory final : public IClassFactory {
public:
    explicit CForwardingFactory(const CLSID& clsid) : m_clsid(clsid) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        return CoCreateInstance(m_clsid, outer, CLSCTX_INPROC_SERVER, riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    CLSID m_clsid;
};

}  // namespace

BP_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    RegisterGraphClasses();
    static CForwardingFactory captureBuilder(CLSID_CaptureGraphBuilder2);
    if (!(rclsid == CLSID_CaptureGraphBuilder2)) return CLASS_E_CLASSNOTAVAILABLE;
    return captureBuilder.QueryInterface(riid, ppv);
}
