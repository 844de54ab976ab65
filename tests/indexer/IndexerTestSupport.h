// Loading KVZIndexer.so from the build, a recording fixture with its
// manifest, a file-backed reader standing in for the source filter's pin,
// and an event sink that records what the indexer fires.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "IKVZIndexer.h"
#include "IKVZSourceFilter.h"
#include "StubSourceFilter.h"
#include "TestSupport.h"
#include "com/Bstr.h"
#include "com/ConnectionPoint.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Library.h"
#include "dshow/ReaderInterfaces.h"

inline bool operator==(const FRAME_INFO& a, const FRAME_INFO& b) {
    return a.llFrameTimeCTS == b.llFrameTimeCTS && a.llFrameDurationCTS == b.llFrameDurationCTS;
}

namespace indexertest {

inline IKVZIndexer* CreateIndexer() {
    IKVZIndexer* indexer = nullptr;
    std::string error;
    HRESULT hr = bpcom::CreateInstanceFromLibrary(bptest::BinDir() / "KVZIndexer.so", CLSID_KVZIndexer, nullptr,
                                                  IID_IKVZIndexer, reinterpret_cast<void**>(&indexer), &error);
    EXPECT_EQ(hr, S_OK) << error;
    return indexer;
}

using Bstr = bpcom::OwnedBstr;

// The records of a FRAME_INFO array, which is destroyed.
// A vector of BSTRs naming `paths`, as the indexer's set calls take them; the caller destroys it.
inline SAFEARRAY* BstrArray(const std::vector<std::filesystem::path>& paths) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(paths.size()));
    for (LONG i = 0; i < static_cast<LONG>(paths.size()); ++i) {
        BSTR name = bpcom::BstrFromUtf8(paths[static_cast<size_t>(i)].string());
        SafeArrayPutElement(psa, &i, name);
        SysFreeString(name);
    }
    return psa;
}

inline std::vector<FRAME_INFO> FrameList(SAFEARRAY* list) {
    std::vector<FRAME_INFO> frames;
    LONG lb = 0, ub = -1;
    if (!list || FAILED(SafeArrayGetLBound(list, 1, &lb)) || FAILED(SafeArrayGetUBound(list, 1, &ub))) return frames;
    FRAME_INFO* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(list, reinterpret_cast<void**>(&data)))) {
        frames.assign(data, data + (ub - lb + 1));
        SafeArrayUnaccessData(list);
    }
    SafeArrayDestroy(list);
    return frames;
}

// One line of a kvzgen manifest: kind offset id flags time size md5.
struct ManifestBox {
    std::string kind;
    unsigned long long offset = 0;
    unsigned id = 0;
    unsigned flags = 0;
    unsigned long long time = 0;
    unsigned size = 0;
};

inline std::vector<ManifestBox> ReadManifest(const std::filesystem::path& file) {
    std::vector<ManifestBox> boxes;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ManifestBox box;
        std::string flags;
        if (!(fields >> box.kind >> box.offset >> box.id >> flags >> box.time >> box.size)) continue;
        box.flags = static_cast<unsigned>(std::stoul(flags, nullptr, 0));
        boxes.push_back(box);
    }
    return boxes;
}

// A recording of kvzgen, made once per build: 4 s, two cameras, an ".idx" and a trace point.
inline std::filesystem::path RecordingFixture(const std::string& name, const std::string& options) {
    std::filesystem::path dir = bptest::Fixture(
        name, "mkdir -p \"$OUT\" && KVZGEN=" + bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " +
                  bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string()) +
                  " --duration 4 --size 160x120 --two-cameras \"$OUT/rec.kvz\" -- --idx " + options);
    return dir;
}

// A kvzgen recording of 4 s with two cameras: make-fixture.sh options, then kvzgen's.
inline std::filesystem::path KvzFixture(const std::string& name, const std::string& makeOptions,
                                        const std::string& kvzgenOptions) {
    return bptest::Fixture(name, "mkdir -p \"$OUT\" && KVZGEN=" +
                                     bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " +
                                     bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string()) +
                                     " --duration 4 --size 160x120 --two-cameras " + makeOptions +
                                     " \"$OUT/rec.kvz\" -- --idx " + kvzgenOptions);
}

// An ffmpeg Matroska recording with cues: 4 s of H.264 (a key frame a second) and AAC.
inline std::filesystem::path MatroskaRecording() {
    std::filesystem::path dir = bptest::Fixture(
        "indexer-zrt3",
        "mkdir -p \"$OUT\" && ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=4 "
        "-f lavfi -i sine=duration=4 -c:v libx264 -g 30 -bf 0 -c:a aac \"$OUT/rec.mkv\"");
    return dir / "rec.mkv";
}

// The source filter's output pin over a local file, of which the first
// `arrived` bytes are there (all of them unless told): a download stuck partway
// when fewer, the rest never comes.
class FileReader final : public IAsyncReader {
public:
    explicit FileReader(const std::filesystem::path& file, LONGLONG arrived = -1)
        : m_bytes(bptest::ReadFile(file)),
          m_arrived(arrived < 0 ? static_cast<LONGLONG>(m_bytes.size())
                                : std::min<LONGLONG>(arrived, static_cast<LONGLONG>(m_bytes.size()))) {}
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
    HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    HRESULT SyncRead(LONGLONG pos, LONG len, BYTE* buffer) override {
        if (pos < 0 || len < 0 || pos > m_arrived) return E_INVALIDARG;
        const LONGLONG n = std::min<LONGLONG>(len, m_arrived - pos);
        std::memcpy(buffer, m_bytes.data() + pos, static_cast<size_t>(n));
        return n == len ? S_OK : S_FALSE;
    }
    HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) override {
        *pTotal = static_cast<LONGLONG>(m_bytes.size());
        *pAvailable = m_arrived;
        return S_OK;
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

private:
    std::string m_bytes;
    LONGLONG m_arrived;
};

struct FiredEvent {
    DISPID dispid;
    std::vector<VARIANT> args;
};

// _IKVZIndexerEvents sink: keeps every Invoke with its arguments.
class EventSink final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IKVZIndexerEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        std::lock_guard lock(m_mutex);
        FiredEvent event{dispid, {}};
        for (UINT i = 0; i < params->cArgs; ++i) event.args.push_back(params->rgvarg[i]);
        m_events.push_back(event);
        return S_OK;
    }
    std::vector<FiredEvent> Events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::atomic<ULONG> m_refs{1};
    std::mutex m_mutex;
    std::vector<FiredEvent> m_events;
};

// An indexer with a sink advised on its connection point, released in order.
class AdvisedIndexer {
public:
    AdvisedIndexer() : indexer(CreateIndexer()) {
        IConnectionPointContainer* container = nullptr;
        EXPECT_EQ(indexer->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
        EXPECT_EQ(container->FindConnectionPoint(DIID__IKVZIndexerEvents, &m_point), S_OK);
        container->Release();
        EXPECT_EQ(m_point->Advise(&sink, &m_cookie), S_OK);
    }
    ~AdvisedIndexer() {
        m_point->Unadvise(m_cookie);
        m_point->Release();
        indexer->Release();
    }
    IKVZIndexer* operator->() const { return indexer; }

    EventSink sink;
    IKVZIndexer* indexer;

private:
    IConnectionPoint* m_point = nullptr;
    DWORD m_cookie = 0;
};

// A source filter that has opened a recording: it only hands out its records.
class FakeSourceFilter final : public bptest::StubSourceFilter {
public:
    Mp4FileInfo info;
    Mp4IndexData points;
    std::vector<MkvFileInfo> setInfos;  // per file of an interview-room set

    HRESULT GetMp4FileInfo(Mp4FileInfo* p) override {
        *p = info;
        return S_OK;
    }
    HRESULT GetMp4IndexPoints(Mp4IndexData* p) override {
        *p = points;
        return S_OK;
    }
    HRESULT GetInterviewRoomMkvFileInfo(UINT i, MkvFileInfo** pp) override {
        if (setInfos.empty()) return E_UNEXPECTED;
        if (i >= setInfos.size()) return E_INVALIDARG;
        *pp = &setInfos[i];
        return S_OK;
    }
    HRESULT GetInterviewRoomMkvFileInfoCount(int* p) override {
        *p = static_cast<int>(setInfos.size());
        return S_OK;
    }
};

}  // namespace indexertest

// A source filter registered in the process's global interface table for as
// long as this lives, as the splitter hands it to the indexer by cookie.
class GlobalSourceRegistration {
public:
    explicit GlobalSourceRegistration(IKVZSourceFilter* source) {
        EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&m_git)),
                  S_OK);
        if (m_git != nullptr) {
            EXPECT_EQ(m_git->RegisterInterfaceInGlobal(source, IID_IKVZSourceFilter, &m_cookie), S_OK);
        }
    }
    ~GlobalSourceRegistration() {
        if (m_git == nullptr) return;
        m_git->RevokeInterfaceFromGlobal(m_cookie);
        m_git->Release();
    }
    GlobalSourceRegistration(const GlobalSourceRegistration&) = delete;
    GlobalSourceRegistration& operator=(const GlobalSourceRegistration&) = delete;

    DWORD cookie() const { return m_cookie; }

private:
    IGlobalInterfaceTable* m_git = nullptr;
    DWORD m_cookie = 0;
};
