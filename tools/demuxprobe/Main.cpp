// demuxprobe FILE [MODE]
//
// Builds what the player builds up to the splitter, source -> splitter, and
// connects every output pin of the splitter to a null renderer; runs the
// graph without a clock until it completes and prints the pins it played.
// MODE is the video mode number (default 0, KVZ). Used by
// bench/splitter-demux.sh.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "IKVZSourceFilter.h"
#include "IKVZSplitterFilter.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Init.h"
#include "com/Library.h"
#include "dshow/EventCodes.h"
#include "dshow/FilterGraph.h"
#include "dshow/Guids.h"
#include "dshow/NullRenderer.h"
#include "dshow/ReaderInterfaces.h"
#include "win32/Paths.h"
#include "win32/Strings.h"

namespace {

// Holds one COM reference and releases it at the end of the scope, also on the early returns of
// main. `&ref.p` is passed as an out parameter, so it must still be null then or the old reference
// is lost. Do not copy a filled one: both copies would release the same pointer.
template <typename T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p) p->Release();
    }
};

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "demuxprobe: %s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: demuxprobe FILE [MODE]\n");
        return 2;
    }
    // Text that is not a number becomes 0 through atoi, which is the default mode.
    const auto mode = static_cast<VIDEO_MODE>(argc == 3 ? std::atoi(argv[2]) : 0);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::filesystem::path bin(WideToUtf8(GetProgramFolder()));
    Ref<IBaseFilter> source, splitter;
    Ref<IKVZSplitterFilter> control;
    HRESULT hr = bpcom::CreateInstanceFromLibrary(bin / "KVZSourceFilter.so", CLSID_KVZSourceFilter, nullptr,
                                                  IID_IBaseFilter, reinterpret_cast<void**>(&source.p));
    if (FAILED(hr)) return Fail("source", hr);
    hr = bpcom::CreateInstanceFromLibrary(bin / "KVZSplitterFilter.so", CLSID_KVZSplitterFilter, nullptr,
                                          IID_IBaseFilter, reinterpret_cast<void**>(&splitter.p));
    if (FAILED(hr)) return Fail("splitter", hr);
    // The results of this and the two queries below are not looked at one by one; a failed query
    // leaves its pointer null, and the joint check catches that.
    splitter.p->QueryInterface(IID_IKVZSplitterFilter, reinterpret_cast<void**>(&control.p));
    Ref<IKVZSourceFilter> kvzSource;
    Ref<IFileSourceFilter> fileSource;
    source.p->QueryInterface(IID_IKVZSourceFilter, reinterpret_cast<void**>(&kvzSource.p));
    source.p->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fileSource.p));
    if (!control.p || !kvzSource.p || !fileSource.p) return Fail("interfaces", E_NOINTERFACE);

    // The mode is set before Load, so the source knows it when it opens the file.
    kvzSource.p->Init(FALSE, FALSE, FALSE, mode, FALSE, 0);
    // The indexer of Matroska and MP4 recordings reaches the source through the global table.
    DWORD cookie = 0;
    // For other containers, or if the registration fails, the cookie stays 0 and is passed on to
    // the splitter as such.
    const Container container = ContainerOf(mode);
    if (container == Container::Matroska || container == Container::Mp4) {
        Ref<IGlobalInterfaceTable> git;
        if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git.p))))
            git.p->RegisterInterfaceInGlobal(kvzSource.p, IID_IKVZSourceFilter, &cookie);
    }
    // The options follow the file name behind a question mark, in the one string that Load takes.
    hr = fileSource.p->Load(Utf8ToWide(std::string(argv[1]) + "?clear_cache=0;play_local=0;").c_str(), nullptr);
    if (FAILED(hr)) return Fail("load", hr);
    if (container == Container::Matroska) {
        MkvFileInfo* info = nullptr;
        // Asked for only after Load has succeeded; without an info the splitter is simply not
        // given one.
        if (SUCCEEDED(kvzSource.p->GetMkvFileInfo(&info)) && info) control.p->SetMkvFileInfo(info);
    }
    // The splitter is configured completely before its input is connected.
    control.p->SetAudioEnabled(TRUE);
    control.p->SetPlayLocal(FALSE);
    control.p->SetLocalFile(TRUE);
    control.p->SetVideoMode(mode);
    control.p->SetSourceFilterInterfaceCookie(cookie);

    CFilterGraph* graph = nullptr;
    if (FAILED(hr = CFilterGraph::Create(&graph))) return Fail("graph", hr);
    graph->AddFilter(source.p, L"Source");
    graph->AddFilter(splitter.p, L"Splitter");
    Ref<IEnumPins> sourcePins;
    Ref<IPin> out, in;
    source.p->EnumPins(&sourcePins.p);
    sourcePins.p->Next(1, &out.p, nullptr);
    splitter.p->FindPin(L"Input", &in.p);
    // ConnectDirect joins exactly these two pins and brings in no other filter. The null checks
    // come first, so a missing pin is reported as well.
    if (!out.p || !in.p || FAILED(hr = graph->ConnectDirect(out.p, in.p, nullptr))) return Fail("connect", hr);

    std::vector<CNullRenderer*> sinks;
    // Looked up after the input is connected. A name the splitter has no pin for is skipped, so a
    // recording with one video and no audio gets a single renderer.
    for (const wchar_t* name : {L"Video Out 1", L"Video Out 2", L"Audio Out 1", L"Audio Out 2"}) {
        IPin* pin = nullptr;
        if (FAILED(splitter.p->FindPin(name, &pin)) || !pin) continue;
        HRESULT made = S_OK;
        auto* sink = static_cast<CNullRenderer*>(CNullRenderer::CreateInstance(nullptr, &made));
        // Takes a reference of our own, so the sink survives RemoveFilter at the end and goes with
        // the matching NonDelegatingRelease.
        sink->NonDelegatingAddRef();
        graph->AddFilter(sink, name);
        hr = graph->ConnectDirect(pin, sink->GetPin(0), nullptr);
        pin->Release();
        if (FAILED(hr)) return Fail("connect a null renderer", hr);
        sinks.push_back(sink);
        std::printf("pin %ls\n", name);
    }
    // With no clock the renderers do not wait for sample times, so the graph runs as fast as the
    // data can be split.
    graph->SetSyncSource(nullptr);
    if (FAILED(hr = graph->Run())) return Fail("run", hr);
    int result = 1;
    // The wait of 600000 ms, ten minutes, applies to each event and not to the whole run. A
    // timeout or an abort leaves the result at 1; only completion makes it 0.
    for (;;) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (graph->GetEvent(&code, &p1, &p2, 600000) != S_OK) break;
        // Parameters are freed for each event before the code is examined, so both ways out of the
        // loop are covered.
        graph->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) {
            result = 0;
            break;
        }
        if (code == EC_ERRORABORT) break;
    }
    std::printf("complete=%d\n", result == 0 ? 1 : 0);
    // Stopped first, because filters are taken out of the graph only once no data flows.
    graph->Stop();
    for (CNullRenderer* sink : sinks) {
        graph->RemoveFilter(sink);
        sink->NonDelegatingRelease();
    }
    graph->RemoveFilter(splitter.p);
    graph->RemoveFilter(source.p);
    // The graph goes before the Ref objects give up the last references held here to the filters
    // and pins.
    graph->Release();
    return result;
}
