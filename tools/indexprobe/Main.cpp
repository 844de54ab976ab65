// indexprobe FILE.kvz
//
// Does what the splitter does to index a KVZ recording that has no ".idx":
// reads the start times through a reader over the file, then generates the
// index synchronously, and prints the duration and the four stream records.
// Used by bench/kvz-index.sh; the reader reads with pread, as the source
// filter's pin does not keep the file in memory either.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "IKVZIndexer.h"
#include "com/Bstr.h"
#include "com/Library.h"
#include "dshow/ReaderInterfaces.h"
#include "win32/Paths.h"
#include "win32/Strings.h"

namespace {

// Gives the indexer a file through IAsyncReader and drives it from main. Only SyncRead and Length
// do real work: the calls that need samples or an allocator answer E_NOTIMPL, and the flush calls
// have nothing to cancel. main creates the indexer from a library in the program's folder, has it
// parse start times through the reader, then calls GenerateIndex with the path and prints what the
// indexer reports. The reader lives on main's stack, so it outlasts the indexer, which is released
// before main returns.
class FileReader final : public IAsyncReader {
public:
    explicit FileReader(const char* path) : m_fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~FileReader() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool IsOpen() const { return m_fd >= 0; }
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant because the reader is a stack object: a client's Release must never
    // delete it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
    HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    // Loops because pread may return fewer bytes than asked. At the end of the file it returns 0,
    // which ends the loop with S_FALSE and the bytes read so far: in a 100-byte file, 24 bytes at
    // position 90 give 10 bytes and S_FALSE.
    HRESULT SyncRead(LONGLONG pos, LONG len, BYTE* buffer) override {
        if (pos < 0 || len < 0) return E_INVALIDARG;
        LONG done = 0;
        while (done < len) {
            const ssize_t n = ::pread(m_fd, buffer + done, static_cast<size_t>(len - done), pos + done);
            if (n < 0) return E_FAIL;
            if (n == 0) break;
            done += static_cast<LONG>(n);
        }
        return done == len ? S_OK : S_FALSE;
    }
    HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) override {
        // Moving the file offset here does not disturb SyncRead, which passes pread its own
        // position.
        const off_t size = ::lseek(m_fd, 0, SEEK_END);
        if (size < 0) return E_FAIL;
        *pTotal = *pAvailable = size;
        return S_OK;
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

private:
    int m_fd;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: indexprobe FILE.kvz\n");
        return 2;
    }
    FileReader reader(argv[1]);
    if (!reader.IsOpen()) {
        std::fprintf(stderr, "indexprobe: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const std::filesystem::path library = std::filesystem::path(WideToUtf8(GetProgramFolder())) / "KVZIndexer.so";
    IKVZIndexer* indexer = nullptr;
    std::string error;
    HRESULT hr = bpcom::CreateInstanceFromLibrary(library, CLSID_KVZIndexer, nullptr, IID_IKVZIndexer,
                                                  reinterpret_cast<void**>(&indexer), &error);
    if (FAILED(hr)) {
        std::fprintf(stderr, "indexprobe: cannot create the indexer: %s\n", error.c_str());
        return 1;
    }
    hr = indexer->ParseStartTimesFromReader(&reader);
    // A failure here is printed but does not stop the run; the next call replaces hr, so the exit
    // code follows GenerateIndex alone.
    std::printf("start-times=0x%08X\n", static_cast<unsigned>(hr));
    BSTR name = bpcom::BstrFromUtf8(argv[1]);
    hr = indexer->GenerateIndex(name, VARIANT_TRUE, IDX_KVZ_VIDEO_MODE);
    SysFreeString(name);
    std::printf("generate=0x%08X\n", static_cast<unsigned>(hr));
    LONGLONG duration = 0;
    indexer->GetDuration(VIDEO1, &duration);
    std::printf("duration=%lld\n", static_cast<long long>(duration));
    STREAM_INFO streams[4]{};
    if (SUCCEEDED(indexer->GetStreamInfo(streams))) {
        for (int i = 0; i < 4; ++i)
            std::printf("stream %d type=%d start=%lld last=%lld\n", i, static_cast<int>(streams[i].streamType),
                        static_cast<long long>(streams[i].llStartCTS), static_cast<long long>(streams[i].llLastCTS));
    }
    indexer->Release();
    return SUCCEEDED(hr) ? 0 : 1;
}
