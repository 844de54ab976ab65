// Reads of the output pin from several threads at once: synchronous reads on
// the callers' threads and queued requests served by the pin's I/O worker
// must each get exactly their own bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "FilterHandle.h"
#include "TestSupport.h"
#include "dshow/FilterGraph.h"
#include "dshowtest/MakeObject.h"
#include "dshowtest/PassThrough.h"

namespace {


// Loads random bytes as a set of two files and reads them back in two ways at once: three threads
// call SyncRead while this thread queues requests and waits for them. Each result is compared with
// `content` at its own position, so bytes delivered to the wrong reader show up as a mismatch.
TEST(SourceStreamThreads, SyncReadsAndQueuedRequestsEachGetTheirOwnBytes) {
    FilterHandle filter;
    const std::string content = bptest::RandomBytes(3 * 1024 * 1024 + 17, 11);
    // 3145745 bytes split into 1572872 and 1572873, so a read across offset 1572872 needs both
    // files.
    const std::string half = content.substr(0, content.size() / 2);
    bptest::WriteFile(filter.Dir() / "a.kvz", half);
    bptest::WriteFile(filter.Dir() / "b.kvz", content.substr(half.size()));
    ASSERT_EQ(filter->Init(FALSE, FALSE, FALSE, KVZ_VIDEO_MODE, TRUE, 0), S_OK);
    ASSERT_EQ(filter.Load((filter.Dir() / "a.kvz").string() + ";" + (filter.Dir() / "b.kvz").string() +
                          "?clear_cache=0;play_local=0;"),
              S_OK);

    CFilterGraph* graphRaw = nullptr;
    ASSERT_EQ(CFilterGraph::Create(&graphRaw), S_OK);
    ComRef<CFilterGraph> graph(graphRaw);
    ComRef<CPassThrough> peer(MakeObject<CPassThrough>());
    ASSERT_EQ(graph->AddFilter(filter.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(peer.get(), L"Peer"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(filter->GetPin(0), peer->GetPin(0), nullptr), S_OK);
    IAsyncReader* reader = nullptr;
    ASSERT_EQ(filter->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader)), S_OK);
    ComRef<IAsyncReader> readerRef(reader);
    ASSERT_EQ(filter->Pause(), S_OK);  // starts the I/O worker

    std::atomic<int> mismatches{0};
    const LONGLONG total = static_cast<LONGLONG>(content.size());
    // Each thread has its own generator and buffer; only the reader, the content and the counter
    // are shared. Fixed seeds repeat the same positions on every run, though not the same
    // interleaving.
    const auto syncReader = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::vector<BYTE> buffer(65536);
        for (int i = 0; i < 200; ++i) {
            // Lengths run from 1 to 65536, and the position stays below total - length, so no read
            // passes the end.
            const LONG length = static_cast<LONG>(random() % buffer.size()) + 1;
            const LONGLONG position = static_cast<LONGLONG>(random() % static_cast<unsigned>(total - length));
            if (reader->SyncRead(position, length, buffer.data()) != S_OK ||
                std::memcmp(buffer.data(), content.data() + position, static_cast<size_t>(length)) != 0) {
                ++mismatches;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 3; ++t) threads.emplace_back(syncReader, 100 + t);

    IMemAllocator* allocRaw = nullptr;
    // Four buffers of 131072 bytes, with alignment 1 and no prefix.
    ALLOCATOR_PROPERTIES props{4, 131072, 1, 0};
    ASSERT_EQ(reader->RequestAllocator(nullptr, &props, &allocRaw), S_OK);
    ComRef<IMemAllocator> alloc(allocRaw);
    // GetBuffer fails until the allocator is committed.
    ASSERT_EQ(alloc->Commit(), S_OK);
    std::mt19937 random(7);
    for (int i = 0; i < 100; ++i) {
        IMediaSample* sample = nullptr;
        ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        const LONGLONG position = static_cast<LONGLONG>(random() % static_cast<unsigned>(total - 131072));
        // IAsyncReader takes byte offsets as sample times multiplied by UNITS (10000000): position
        // 1000 starts at 10000000000, and the stop is the offset just past the last byte.
        REFERENCE_TIME start = position * UNITS;
        REFERENCE_TIME stop = (position + 131072) * UNITS;
        sample->SetTime(&start, &stop);
        // The position also travels as the user value, so the finished sample is checked against
        // the offset it came back with.
        ASSERT_EQ(reader->Request(sample, static_cast<DWORD_PTR>(position)), S_OK);
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        ASSERT_EQ(reader->WaitForNext(10000, &done, &user), S_OK);
        BYTE* data = nullptr;
        done->GetPointer(&data);
        EXPECT_EQ(done->GetActualDataLength(), 131072);
        EXPECT_EQ(std::memcmp(data, content.data() + user, 131072), 0) << "request at " << user;
        // Gives the buffer back; with only four, GetBuffer would otherwise block on the fifth
        // round.
        done->Release();
    }
    // Joined before the count is read and the filter stopped, since the threads use the reader and
    // this function's locals.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    filter->Stop();
    alloc->Decommit();
    // Each end of the connection is disconnected separately, before the filters leave the graph.
    graph->Disconnect(filter->GetPin(0));
    graph->Disconnect(peer->GetPin(0));
    graph->RemoveFilter(filter.get());
    graph->RemoveFilter(peer.get());
}

}  // namespace
