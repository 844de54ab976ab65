// sourceprobe: opens a recording with the source filter library as the
// player does (InitializeLogging, Init, Load), prints what the filter found
// as key=value lines, then reads the whole stream through the output pin's
// IAsyncReader and prints the SHA-256 of the bytes in file order.
//
//   sourceprobe "NAME?clear_cache=0;play_local=0;" [--mode N] [--interview-room]
//               [--log FILE] [--seed N] [--block BYTES] [--no-hash] [--ftp-mode N]
//
// Without --block the bytes are read window by window, each window in
// random-size pieces at random positions, half of them with SyncRead and half
// with queued Requests. With --block they are read front to back with five
// queued Requests of BYTES each, as the splitter's pull reader does;
// --no-hash then only counts the bytes (for timing the reads alone).
// --ftp-mode 1 asks FTP servers for passive transfers first (0: active first).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <strings.h>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "IKVZFailureReport.h"
#include "IKVZSideFileReport.h"
#include "IKVZSourceFilter.h"
#include "KVZEvents.h"
#include "Sha256.h"
#include "com/Library.h"
#include "com/TaskMem.h"
#include "dshow/FilterGraph.h"
#include "dshow/Guids.h"
#include "dshow/ReaderInterfaces.h"
#include "dshowtest/MakeObject.h"
#include "dshowtest/PassThrough.h"
#include "win32/KnownFolders.h"
#include "win32/Paths.h"
#include "win32/Strings.h"

namespace {

// The settings for one run, with the defaults used when an option is absent. A block above zero
// selects the sequential read in main; zero or less selects the random one, and only that one uses
// the seed.
struct Options {
    std::string name;
    int mode = KVZ_VIDEO_MODE;
    bool interviewRoom = false;
    std::string log;
    unsigned seed = 1;
    LONG block = 0;
    bool hash = true;
    int ftpMode = 0;
};

// Goes to stderr so that stdout holds nothing but key=value lines. The returned 2 becomes the exit
// code, which sets a bad command line apart from a failed read (1).
int Usage() {
    std::fprintf(stderr,
                 "usage: sourceprobe NAME [--mode N] [--interview-room] [--log FILE] [--seed N] [--block BYTES] [--no-hash] [--ftp-mode N]\n");
    return 2;
}

// Accepts the name and the options in any order. An option that lacks its value, a second name, an
// empty argument or an unknown option falls through to the last branch and fails the parse. A
// value is taken as it stands: in "--log --no-hash" the log file is named "--no-hash" and hashing
// stays on.
bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--mode" && hasValue) {
            options->mode = std::atoi(argv[++i]);
        } else if (arg == "--interview-room") {
            options->interviewRoom = true;
        } else if (arg == "--log" && hasValue) {
            options->log = argv[++i];
        } else if (arg == "--seed" && hasValue) {
            options->seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--block" && hasValue) {
            options->block = static_cast<LONG>(std::strtol(argv[++i], nullptr, 10));
        } else if (arg == "--ftp-mode" && hasValue) {
            options->ftpMode = std::atoi(argv[++i]);
        } else if (arg == "--no-hash") {
            options->hash = false;
        } else if (!arg.empty() && arg[0] != '-' && options->name.empty()) {
            options->name = arg;
        } else {
            return false;
        }
    }
    return !options->name.empty();
}

// "NULL" is the answer for every subtype outside the four compared here, not just for a null GUID.
const char* SubtypeName(const GUID& subtype) {
    if (subtype == MEDIASUBTYPE_KVZ) return "KVZ";
    if (subtype == MEDIASUBTYPE_Matroska) return "Matroska";
    if (subtype == MEDIASUBTYPE_Avi) return "AVI";
    if (subtype == MEDIASUBTYPE_MP4) return "MP4";
    return "NULL";
}

// Takes over the string: it is freed here, so the caller must not use or free it again. A null
// BSTR gives an empty text, which lets a getter that left its argument null still print its key.
std::string Text(BSTR value) {
    std::string text = value ? WideToUtf8(value) : std::string();
    SysFreeString(value);
    return text;
}

void PrintXml(const char* prefix, const CXMLData3& d) {
    std::printf("%s.officer=%s\n%s.unit=%s\n%s.start=%s\n%s.stop=%s\n", prefix, d.szOfficer, prefix, d.szUnit, prefix,
                d.szStart, prefix, d.szStop);
    std::printf("%s.starttime=%lld\n%s.firmware=%s\n%s.width=%d\n%s.height=%d\n", prefix,
                static_cast<long long>(d.llStartTime), prefix, d.szFirmware, prefix, d.nWidth[1], prefix,
                d.nHeight[1]);
    std::printf("%s.aviIdx=%u\n%s.aviIdxSize=%u\n%s.frameRate=%.3f\n", prefix, d.nAviIdx, prefix, d.nAviIdxSize,
                prefix, d.dFrameRate);
}

// Prints what the filter knows after a successful Load, without reading the stream. Most getters'
// results are ignored, so each output variable starts at an empty value, or is reset to one, and a
// getter that sets nothing still yields a line.
void PrintFilter(IKVZSourceFilter* source, IFileSourceFilter* file) {
    LPOLESTR current = nullptr;
    AM_MEDIA_TYPE mt{};
    file->GetCurFile(&current, &mt);
    std::printf("curfile=%s\n", current ? WideToUtf8(current).c_str() : "");
    // The caller owns both results of GetCurFile: the name comes from the COM task allocator, and
    // the media type may carry a format block that FreeMediaType releases.
    CoTaskMemFree(current);
    std::printf("subtype=%s\n", SubtypeName(mt.subtype));
    FreeMediaType(mt);

    VIDEO_MODE mode = UNDEF_VIDEO_MODE;
    source->GetVideoMode(&mode);
    std::printf("videomode=%d\n", static_cast<int>(mode));
    // The comparison with S_OK matters: S_FALSE is also a success code, so SUCCEEDED would print 1
    // for a "no" answer.
    std::printf("islocal=%d\nisstreaming=%d\nissmb=%d\n", source->IsLocal() == S_OK, source->IsStreaming() == S_OK,
                source->IsSMB() == S_OK);

    CXMLData3 xml{};
    int size = 0;
    std::printf("xml=%d\n", source->GetXMLData(&xml, &size) == S_OK);
    std::printf("xml.size=%d\n", size);
    // The size decides whether there are fields to print, independently of the result printed as
    // xml= above.
    if (size > 0) PrintXml("xml", xml);
    int count = 0;
    source->GetInterviewRoomXMLDataCount(&count);
    std::printf("irxmlcount=%d\n", count);
    for (int i = 0; i < count; ++i) {
        // The structure from the main recording is reused for each room entry. An entry that
        // cannot be had is skipped but keeps its number, so irxml0 and irxml2 can appear without
        // irxml1.
        if (source->GetInterviewRoomXMLData(static_cast<UINT>(i), &xml) == S_OK) {
            std::printf("irxml%d.start=%s\n", i, xml.szStart);
        }
    }

    BSTR name = nullptr;
    BOOL remove = FALSE;
    source->GetIndexFilename(&name, &remove);
    std::printf("indexfile=%s\nindexdelete=%d\n", Text(name).c_str(), remove);
    std::vector<std::wstring> names;
    if (source->GetIndexFilenames(&names, &remove) == S_OK) {
        for (const std::wstring& n : names) std::printf("indexfiles=%s\n", WideToUtf8(n).c_str());
    }
    // The vector is shared with the index names above and is emptied first, so none of those can
    // be printed as filename lines.
    names.clear();
    if (source->GetFilenames(&names) == S_OK) {
        for (const std::wstring& n : names) std::printf("filename=%s\n", WideToUtf8(n).c_str());
    }
    // Text has freed the previous string, so the pointer is cleared before each getter; otherwise
    // a getter that sets nothing would lead to a second free.
    name = nullptr;
    source->GetLocalFilename(&name);
    std::printf("localfile=%s\n", Text(name).c_str());
    name = nullptr;
    source->GetMkvStartupFilename(&name);
    std::printf("mkvstartup=%s\n", Text(name).c_str());
    name = nullptr;
    source->GetMP4StartupFilename(&name);
    std::printf("mp4startup=%s\n", Text(name).c_str());

    // Unlike the strings above, this structure is only looked at and not freed here.
    MkvFileInfo* mkv = nullptr;
    source->GetMkvFileInfo(&mkv);
    std::printf("mkv.tracks=%zu\nmkv.duration=%.3f\n", mkv->m_mapTracks.size(), mkv->m_dDuration);
    source->GetInterviewRoomMkvFileInfoCount(&count);
    std::printf("irmkvcount=%d\n", count);
    std::vector<MP4_FRAME> frames;
    source->GetMp4Frames(&frames);
    std::printf("mp4.frames=%zu\n", frames.size());
    source->GetInterviewRoomMp4FileInfoCount(&count);
    std::printf("irmp4count=%d\n", count);
}

// Reads [start, start + length) through queued requests of at most `piece`
// bytes each; `sink` gets each completed piece's position and bytes in
// completion order.
class RequestReader {
public:
    // Asks the reader for five buffers of one piece each, with alignment 1 and no prefix. On
    // failure m_allocator is null, so callers must check Ok() before they queue anything.
    RequestReader(IAsyncReader* reader, LONG piece) : m_reader(reader) {
        ALLOCATOR_PROPERTIES props{5, piece, 1, 0};
        if (FAILED(reader->RequestAllocator(nullptr, &props, &m_allocator)) || FAILED(m_allocator->Commit())) {
            m_allocator = nullptr;
        }
    }
    // Runs on each way out of the read functions, including their early returns, while the reader
    // is still connected. After a complete read nothing is outstanding and only the allocator is
    // given back.
    ~RequestReader() {
        // A read that gave up early leaves requests queued: a flush sends
        // them back so that their samples return to the allocator.
        if (m_outstanding > 0) {
            m_reader->BeginFlush();
            while (m_outstanding > 0) {
                IMediaSample* sample = nullptr;
                DWORD_PTR user = 0;
                m_reader->WaitForNext(INFINITE, &sample, &user);
                // Without a sample there is nothing left to collect, and waiting on for the
                // remaining count could block forever.
                if (sample == nullptr) break;
                sample->Release();
                --m_outstanding;
            }
            m_reader->EndFlush();
        }
        if (m_allocator) {
            m_allocator->Decommit();
            m_allocator->Release();
        }
    }
    bool Ok() const { return m_allocator != nullptr; }

    // Queues one read without waiting for its data. The length must not exceed the piece size
    // given to the constructor, and the callers keep at most five requests outstanding, because
    // GetBuffer waits when all five buffers are in use.
    bool Queue(LONGLONG position, LONG length) {
        IMediaSample* sample = nullptr;
        if (FAILED(m_allocator->GetBuffer(&sample, nullptr, nullptr, 0))) return false;
        // IAsyncReader takes byte positions as sample times, scaled by UNITS (10,000,000).
        // Position 1024 with length 512 becomes start 10,240,000,000 and stop 15,360,000,000.
        REFERENCE_TIME start = position * UNITS;
        REFERENCE_TIME stop = (position + length) * UNITS;
        sample->SetTime(&start, &stop);
        // The length travels as the request's user value, so Complete can tell a full piece from a
        // short one without a table of pending requests. If the request is refused, the sample
        // still belongs to this method and must be released.
        if (FAILED(m_reader->Request(sample, static_cast<DWORD_PTR>(length)))) {
            sample->Release();
            return false;
        }
        ++m_outstanding;
        return true;
    }

    // Waits for one queued request, whichever finishes first, and hands its bytes to the sink.
    // Call it only while Outstanding() is above zero, since the wait has no time limit. The data
    // pointer is valid only during the sink call, because the sample then goes back to the
    // allocator.
    template <typename Sink>
    bool Complete(Sink&& sink) {
        IMediaSample* sample = nullptr;
        DWORD_PTR user = 0;
        const HRESULT hr = m_reader->WaitForNext(INFINITE, &sample, &user);
        // Counted down before the result is examined: a failed request has left the queue too, and
        // the destructor must not wait for it again.
        --m_outstanding;
        if (sample == nullptr) return false;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        sample->GetTime(&start, &stop);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG actual = sample->GetActualDataLength();
        // A piece counts only when it is complete. A short piece fails here and never reaches the
        // sink, even if some of its bytes arrived.
        const bool ok = hr == S_OK && actual == static_cast<LONG>(user);
        if (ok) sink(start / UNITS, data, actual);
        sample->Release();
        return ok;
    }
    int Outstanding() const { return m_outstanding; }

private:
    // Borrowed without a reference of its own; main's reference keeps the reader alive for longer
    // than this object.
    IAsyncReader* m_reader;
    // Owned: committed in the constructor, decommitted and released in the destructor.
    IMemAllocator* m_allocator = nullptr;
    // Requests accepted by the reader and not yet returned by WaitForNext.
    int m_outstanding = 0;
};

// A recording that is still downloading serves only what has arrived: wait
// until the bytes before `end` are there, or give up when the download ended
// short or nothing arrives for a while.
std::function<bool()> g_downloadEnded = [] { return false; };
// Set when a read went ahead while later bytes were still on their way.
bool g_readWhileDownloading = false;

// Polls every 10 milliseconds and gives up after 3000 polls in a row without growth, about 30
// seconds. Any change in the available count restarts that limit, so a slow download can take as
// long as it needs.
bool WaitAvailable(IAsyncReader* reader, LONGLONG end) {
    LONGLONG total = 0;
    LONGLONG available = 0;
    // No real count equals -1, so the first pass always records the starting amount.
    LONGLONG seen = -1;
    for (int idle = 0; idle < 3000; ++idle) {
        // Asked before the length on purpose. If the download ends between the two calls, its last
        // bytes are still seen now or on the next pass; in the opposite order they could be missed
        // and the read given up too early.
        const bool ended = g_downloadEnded();
        reader->Length(&total, &available);
        if (available >= end) {
            if (available < total) g_readWhileDownloading = true;
            return true;
        }
        if (ended) return false;
        if (available != seen) idle = 0;
        seen = available;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Keeps up to five requests in flight and hashes the pieces as they complete. "next" is the
// position to queue next and "expected" the end of what has been taken in, so the bytes between
// them are on their way. A null hash only counts bytes.
bool ReadSequential(IAsyncReader* reader, LONGLONG total, LONG block, Sha256* hash, LONGLONG* read) {
    RequestReader requests(reader, block);
    if (!requests.Ok()) return false;
    LONGLONG next = 0;
    LONGLONG expected = 0;
    bool ok = true;
    while (ok && expected < total) {
        // Refills the queue after each completion, so the reader has work waiting while a piece is
        // hashed.
        while (next < total && requests.Outstanding() < 5) {
            // The last piece is cut to what remains: 2,500,000 bytes in blocks of 1,000,000 are
            // queued as 1,000,000, 1,000,000 and 500,000.
            const LONG length = static_cast<LONG>(std::min<LONGLONG>(block, total - next));
            if (!WaitAvailable(reader, next + length)) return false;
            if (!requests.Queue(next, length)) return false;
            next += length;
        }
        // SHA-256 depends on the order of its input, so a piece is hashed only when it starts
        // exactly where the previous one ended.
        ok = requests.Complete([&](LONGLONG position, const BYTE* data, LONG length) {
            if (position != expected) return;
            if (hash) hash->Update(data, static_cast<size_t>(length));
            expected += length;
        });
    }
    while (requests.Outstanding() > 0) requests.Complete([](LONGLONG, const BYTE*, LONG) {});
    *read = expected;
    return ok && expected == total;
}

// Reads each window in shuffled pieces into memory and hashes it once it is full, so the digest is
// that of the file in order although the reads are not. One generator drives piece sizes, order
// and read method, so a seed repeats the same pattern with the same standard library.
bool ReadRandom(IAsyncReader* reader, LONGLONG total, unsigned seed, Sha256& hash, LONGLONG* read) {
    // A small first window lets reading start early in a download.
    constexpr LONGLONG kFirstWindow = 512 * 1024;
    constexpr LONGLONG kWindow = 8 * 1024 * 1024;
    constexpr LONG kMaxPiece = 256 * 1024;
    std::mt19937 random(seed);
    RequestReader requests(reader, kMaxPiece);
    if (!requests.Ok()) return false;
    std::vector<BYTE> window;
    for (LONGLONG base = 0, size = 0; base < total; base += size) {
        // A stream of 20 MiB is read in windows of 512 KiB, 8 MiB, 8 MiB and 3.5 MiB. Only the
        // window at position 0 has the small size.
        size = std::min(base == 0 ? kFirstWindow : kWindow, total - base);
        // The whole window must have arrived first, because its pieces are read in any order and
        // the very last bytes may be asked for at once.
        if (!WaitAvailable(reader, base + size)) return false;
        window.assign(static_cast<size_t>(size), 0);
        struct Piece {
            LONGLONG offset;
            LONG length;
        };
        std::vector<Piece> pieces;
        // Cuts the window into adjoining pieces of 1 byte to 256 KiB, the last one clipped to the
        // window's end. Together they cover each byte exactly once, so the shuffle below can leave
        // neither gaps nor overlaps.
        for (LONGLONG offset = 0; offset < size;) {
            const LONG length = static_cast<LONG>(
                std::min<LONGLONG>(size - offset, std::uniform_int_distribution<LONG>(1, kMaxPiece)(random)));
            pieces.push_back({offset, length});
            offset += length;
        }
        std::shuffle(pieces.begin(), pieces.end(), random);
        // Positions from the reader count from the start of the stream, so the window's base is
        // taken off to find the place in memory.
        const auto store = [&](LONGLONG position, const BYTE* data, LONG length) {
            std::memcpy(window.data() + (position - base), data, static_cast<size_t>(length));
        };
        for (const Piece& piece : pieces) {
            // A synchronous read goes straight into the window while earlier requests may still be
            // queued, which exercises both paths of the reader side by side.
            if (random() % 2 == 0) {
                if (reader->SyncRead(base + piece.offset, piece.length, window.data() + piece.offset) != S_OK) {
                    return false;
                }
                continue;
            }
            // With four requests outstanding one is completed first, so one of the five buffers is
            // always free and GetBuffer does not have to wait.
            if (requests.Outstanding() == 4 && !requests.Complete(store)) return false;
            if (!requests.Queue(base + piece.offset, piece.length)) return false;
        }
        // All requests must be back before the window is hashed: a missing piece would be hashed
        // as zeros, and one that completed later would be stored relative to the wrong base.
        while (requests.Outstanding() > 0) {
            if (!requests.Complete(store)) return false;
        }
        hash.Update(window.data(), window.size());
        *read += size;
    }
    return true;
}

}  // namespace

// Ignores case in the scheme. The last prefix is two backslashes in memory, the start of a share
// name.
bool IsNetworkName(const std::string& name) {
    const auto starts = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        return name.size() >= n && strncasecmp(name.c_str(), prefix, n) == 0;
    };
    return starts("http://") || starts("https://") || starts("ftp://") || starts("\\\\");
}

// Prints the files a network recording left in the cache folder, once the
// filter and its source are gone (it is made first, so it goes last).
struct CacheListing {
    bool enabled = false;
    ~CacheListing() {
        // Stays silent for local names and after a usage error, since main sets the flag only once
        // the options are parsed.
        if (!enabled) return;
        std::vector<std::string> names;
        std::error_code error;
        // With the error code overload a folder that cannot be opened gives an empty listing
        // instead of an exception, which must not leave a destructor.
        for (const auto& entry : std::filesystem::directory_iterator(WideToUtf8(GetRecordingCacheFolder()), error))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorting keeps the output comparable between runs.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) std::printf("cache=%s\n", name.c_str());
    }
};

int main(int argc, char** argv) {
    CacheListing cacheListing;
    Options options;
    if (!ParseOptions(argc, argv, &options)) return Usage();
    cacheListing.enabled = IsNetworkName(options.name);

    const std::filesystem::path library = std::filesystem::path(WideToUtf8(GetProgramFolder())) / "KVZSourceFilter.so";
    IBaseFilter* filter = nullptr;
    std::string error;
    HRESULT hr = bpcom::CreateInstanceFromLibrary(library, CLSID_KVZSourceFilter, nullptr, IID_IBaseFilter,
                                                  reinterpret_cast<void**>(&filter), &error);
    if (FAILED(hr)) {
        std::fprintf(stderr, "sourceprobe: cannot create the filter: %s\n", error.c_str());
        return 1;
    }
    ComRef<IBaseFilter> filterRef(filter);
    IKVZSourceFilter* source = nullptr;
    IFileSourceFilter* file = nullptr;
    filter->QueryInterface(IID_IKVZSourceFilter, reinterpret_cast<void**>(&source));
    filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
    ComRef<IKVZSourceFilter> sourceRef(source);
    ComRef<IFileSourceFilter> fileRef(file);
    if (!source || !file) return 1;

    const std::wstring log =
        options.log.empty() ? GetLogFolder() + L"/" + kLogFileName : Utf8ToWide(options.log);
    // The results of logging and Init are printed but do not stop the run; only a failed Load
    // does.
    std::printf("logging=0x%08X\n", static_cast<unsigned>(source->InitializeLogging(log.c_str())));
    hr = source->Init(FALSE, FALSE, FALSE, static_cast<VIDEO_MODE>(options.mode), options.interviewRoom, options.ftpMode);
    std::printf("init=0x%08X\n", static_cast<unsigned>(hr));

    CFilterGraph* graphRaw = nullptr;
    if (FAILED(CFilterGraph::Create(&graphRaw))) return 1;
    ComRef<CFilterGraph> graph(graphRaw);
    // The filter joins the graph before Load, so that events it raises while loading have a graph
    // to go to.
    graph->AddFilter(filter, L"Source");

    hr = file->Load(Utf8ToWide(options.name).c_str(), nullptr);
    std::printf("load=0x%08X\n", static_cast<unsigned>(hr));
    size_t eventsPrinted = 0;
    // Remembers how many events it has printed, so the second call after the read prints only the
    // new ones. The graph's list is read without removing anything, and the end-of-download checks
    // can still find an old event in it.
    const auto printEvents = [&] {
        const auto events = graph->Events();
        for (; eventsPrinted < events.size(); ++eventsPrinted) {
            const GraphEvent& event = events[eventsPrinted];
            std::printf("event=0x%X,%ld,%ld\n", static_cast<unsigned>(event.code), static_cast<long>(event.param1),
                        static_cast<long>(event.param2));
        }
    };
    // Printed before the result is checked, so a failed load still shows its events.
    printEvents();
    if (FAILED(hr)) return 1;
    // The side files the source could not have, as the player tells them.
    IKVZSideFileReport* sideFiles = nullptr;
    if (SUCCEEDED(source->QueryInterface(IID_IKVZSideFileReport, reinterpret_cast<void**>(&sideFiles))) && sideFiles) {
        BSTR text = nullptr;
        // Asks by rising index until the source has no more to tell, with 16 as an upper bound.
        // Each text is freed and cleared before the next call, so a call that sets nothing ends
        // the loop.
        for (int index = 0; index < 16 && sideFiles->GetSideFileTrouble(index, &text) == S_OK && text != nullptr;
             ++index) {
            std::printf("sidefile=%s\n", WideToUtf8(text).c_str());
            SysFreeString(text);
            text = nullptr;
        }
        sideFiles->Release();
    }
    // From here on WaitAvailable can notice the end of a download, which is any graph event whose
    // first parameter is 1. The function refers to main's local graph, so it must not be called
    // after main returns.
    g_downloadEnded = [&] {
        const auto events = graph->Events();
        return std::any_of(events.begin(), events.end(), [](const GraphEvent& e) { return e.param1 == 1; });
    };
    PrintFilter(source, file);

    // A pull-mode peer makes the connection complete; only the source runs,
    // so its I/O worker serves the queued requests.
    ComRef<CPassThrough> peer(MakeObject<CPassThrough>());
    graph->AddFilter(peer.get(), L"Peer");
    IEnumPins* pins = nullptr;
    IPin* output = nullptr;
    filter->EnumPins(&pins);
    pins->Next(1, &output, nullptr);
    pins->Release();
    ComRef<IPin> outputRef(output);
    hr = graph->ConnectDirect(output, peer->GetPin(0), nullptr);
    if (FAILED(hr)) {
        std::printf("connect=0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    IAsyncReader* reader = nullptr;
    output->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    ComRef<IAsyncReader> readerRef(reader);
    LONGLONG total = 0;
    LONGLONG available = 0;
    // This total is taken once and sets the range for either way of reading.
    reader->Length(&total, &available);
    std::printf("size=%lld\navailable=%lld\n", static_cast<long long>(total), static_cast<long long>(available));

    filter->Pause();
    Sha256 hash;
    LONGLONG read = 0;
    // Both functions destroy their RequestReader before they return, so no request is pending when
    // the filter is stopped and the pins are disconnected. The random read always hashes;
    // --no-hash matters only with --block.
    const bool readAll = options.block > 0 ? ReadSequential(reader, total, options.block, options.hash ? &hash : nullptr, &read)
                                      : ReadRandom(reader, total, options.seed, hash, &read);
    filter->Stop();
    graph->Disconnect(output);
    graph->Disconnect(peer->GetPin(0));
    // The end of a download is reported just after its last bytes arrive; a
    // recording played from an earlier complete copy downloads nothing.
    if (cacheListing.enabled && source->IsStreaming() == S_OK) {
        // Waits at most two seconds (200 times 10 milliseconds) and then goes on without the
        // event.
        for (int i = 0; i < 200; ++i) {
            const auto events = graph->Events();
            if (std::any_of(events.begin(), events.end(), [](const GraphEvent& e) { return e.param1 == 1; })) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    printEvents();
    // A download that ended short declares its real end, so the bytes that
    // came read whole; the recording still is not.
    bool whole = true;
    IKVZFailureReport* report = nullptr;
    if (SUCCEEDED(source->QueryInterface(IID_IKVZFailureReport, reinterpret_cast<void**>(&report))) && report) {
        LONGLONG received = 0, announced = 0;
        // S_OK means that fewer bytes came than were announced. This fails the run even when every
        // read succeeded.
        if (report->GetDownloadShortfall(&received, &announced) == S_OK) {
            whole = false;
            std::printf("shortfall=%lld of %lld\n", static_cast<long long>(received), static_cast<long long>(announced));
        }
        report->Release();
    }
    const bool ok = readAll && whole;
    std::printf("read=%s\n", ok ? "ok" : "failed");
    std::printf("readwhiledownloading=%d\n", g_readWhileDownloading ? 1 : 0);
    // The digest can be taken only once. When --no-hash kept the bytes from the hash, this is the
    // digest of an empty input, not of the recording.
    std::printf("bytes=%lld\nsha256=%s\n", static_cast<long long>(read), hash.HexDigest().c_str());
    return ok ? 0 : 1;
}
