/*
 * Lists the graph classes that can be created in this process and registers a creation function
 * for each. Each function is a template instance bound to one row of the table.
 */
#include "dshow/GraphClasses.h"

#include "com/ClassFactory.h"
#include "com/Library.h"
#include "dshow/CaptureGraphBuilder.h"
#include "dshow/FilterGraph.h"
#include "dshow/NullRenderer.h"
#include "dshow/SystemClock.h"

namespace {

// Row order matters: RegisterGraphClasses picks rows by index, so moving one would pair a class ID
// with the wrong creator.
const CFactoryTemplate kGraphClasses[] = {
    {L"Filter Graph", &CLSID_FilterGraph, CFilterGraph::CreateInstance, nullptr, nullptr},
    {L"System Reference Clock", &CLSID_SystemClock, CSystemClock::CreateInstance, nullptr, nullptr},
    {L"Null Renderer", &CLSID_NullRenderer, CNullRenderer::CreateInstance, nullptr, nullptr},
    {L"Capture Graph Builder 2", &CLSID_CaptureGraphBuilder2, CCaptureGraphBuilder::CreateInstance, nullptr,
     nullptr},
};

// Taking the row as a template argument gives each class its own plain function, with no context
// to pass.
template <int N>
HRESULT Create(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
    return bpcom::CreateFromTemplate(kGraphClasses[N], pUnkOuter, riid, ppv);
}

}  // namespace

void RegisterGraphClasses() {
    bpcom::RegisterInProcessClass(CLSID_FilterGraph, Create<0>);
    bpcom::RegisterInProcessClass(CLSID_SystemClock, Create<1>);
    bpcom::RegisterInProcessClass(CLSID_NullRenderer, Create<2>);
    bpcom::RegisterInProcessClass(CLSID_CaptureGraphBuilder2, Create<3>);
}
