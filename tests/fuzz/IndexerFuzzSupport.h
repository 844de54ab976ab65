// What the indexer fuzz targets share: the indexer's class object (its sources
// are built into each fuzzer, so they carry the fuzzer's coverage), a private scratch folder for the files the indexer reads by name,
// and a reader over bytes in memory standing in for the source's pin.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "IKVZIndexer.h"
#include "com/Bstr.h"
#include "com/ClassFactory.h"
#include "dshow/ReaderInterfaces.h"

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

namespace indexerfuzz {

// A new indexer for each input, so no state leaks from one input to the next.
inline IKVZIndexer* CreateIndexer() {
    IClassFactory* factory = nullptr;
    IKVZIndexer* indexer = nullptr;
    if (FAILED(DllGetClassObject(CLSID_KVZIndexer, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateInstance(nullptr, IID_IKVZIndexer, reinterpret_cast<void**>(&indexer))) || !indexer) {
        std::fprintf(stderr, "cannot create the indexer\n");
        std::abort();
    }
    factory->Release();
    return indexer;
}

// One folder per fuzzing process (parallel jobs must not share files).
inline const std::filesystem::path& ScratchDir() {
    static const std::filesystem::path dir = [] {
        std::string templ = (std::filesystem::temp_directory_path() / "indexerfuzz-XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        return std::filesystem::path(templ);
    }();
    return dir;
}

inline void WriteBytes(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

using Bstr = bpcom::OwnedBstr;

// The source's output pin over bytes that are there completely.
class MemoryReader final : public IAsyncReader {
public:
    MemoryReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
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
        if (pos < 0 || len < 0 || static_cast<std::size_t>(pos) > m_size) return E_INVALIDARG;
        std::size_t n = std::min(static_cast<std::size_t>(len), m_size - static_cast<std::size_t>(pos));
        if (n) std::memcpy(buffer, m_data + pos, n);
        return n == static_cast<std::size_t>(len) ? S_OK : S_FALSE;
    }
    HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) override {
        *pTotal = *pAvailable = static_cast<LONGLONG>(m_size);
        return S_OK;
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

// Every query the splitter makes after a load, so the loaded tables are read too.
inline void QueryEverything(IKVZIndexer* indexer) {
    STREAM_INFO streams[4]{};
    indexer->GetStreamInfo(streams);
    ULONGLONG maxLength = 0;
    indexer->GetMaxFileLength(&maxLength);
    LONGLONG effective = 0;
    indexer->GetEffectiveLength(&effective);
    SAFEARRAY* traces = nullptr;
    if (indexer->GetTracePoints(&traces) == S_OK && traces) SafeArrayDestroy(traces);
    for (VIDEO_STREAM s : {VIDEO1, VIDEO2}) {
        LONGLONG duration = 0, start = 0, stop = 0, offset = 0;
        indexer->GetDuration(s, &duration);
        indexer->GetStreamTimes(s, &start, &stop, &duration, &offset);
        for (LONGLONG t : {LONGLONG{0}, LONGLONG{90'000}, LONGLONG{1} << 33, LONGLONG{1} << 40}) {
            LONGLONG time = 0;
            ULONGLONG pos = 0;
            indexer->GetNearestTimeEntry(s, t, &time, &pos);
            indexer->GetNearestPosEntry(s, static_cast<ULONGLONG>(t), &pos, &time);
            indexer->GetNearestTracePointEntry(t, &time, &pos);
        }
    }
}

}  // namespace indexerfuzz
