// A deinterlacer library whose filter is made, answers its control
// interface and has its pins, but takes no decoded picture: an outside
// deinterlacer that does not know the decoder's picture format.
#include "com/ClassFactory.h"
#include "com/Export.h"
#include "dshow/VfwErrors.h"
#include "dshowfilters/DeinterlaceFilter.h"
#include "dshowfilters/FilterIds.h"

namespace {

class CRefusingDeinterlacer final : public CDeinterlaceFilter {
public:
    using CDeinterlaceFilter::CDeinterlaceFilter;
    HRESULT CheckInputType(const CMediaType*) override { return VFW_E_TYPE_NOT_ACCEPTED; }
    static CUnknown* Create(LPUNKNOWN pUnk, HRESULT* phr) {
        if (phr != nullptr) *phr = S_OK;
        return new CRefusingDeinterlacer(pUnk);
    }
};

const CFactoryTemplate kTemplates[] = {
    {L"Refusing Deinterlacer", &CLSID_Fieldmix, &CRefusingDeinterlacer::Create, nullptr, nullptr},
};

}  // namespace

BP_COM_EXPORT HRESULT DllCanUnloadNow() { return bpcom::CanUnloadNow(); }

BP_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return bpcom::GetClassObject(kTemplates, 1, rclsid, riid, ppv);
}
