// Threaded paths of the media-streaming layer: pull reading through a
// pass-through and an output queue with a seek, the reader of a growing
// file, blocking allocators, the output queue's ordering, refusals and
// what it drops while flushing, and dynamic-pin flow control.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "TestSupport.h"
#include "com/TaskMem.h"
#include "dshow/DynamicOutputPin.h"
#include "dshow/EventCodes.h"
#include "dshow/FilterGraph.h"
#include "dshow/MemAllocator.h"
#include "dshow/OutputQueue.h"
#include "dshow/PictureSample.h"
#include "dshow/VfwErrors.h"
#include "dshowtest/CaptureSink.h"
#include "dshowtest/FileAsyncSource.h"
#include "dshowtest/MakeObject.h"
#include "dshowtest/PassThrough.h"
#include "dshowtest/RawSampleSource.h"
#include "win32/Strings.h"

namespace {

using namespace std::chrono_literals;

using bptest::RandomBytes;

// Hands the pin back as the interface ConnectDirect takes. In the chain below pin 0 of the
// pass-through is its input and pin 1 its output.
IPin* PinOf(CBaseFilter* filter, int n) { return filter->GetPin(n); }

// Rebuilds the file from the sink's log: every sample goes at its segment's
// start plus its own (relative) byte time.
std::string Reassemble(const std::vector<CaptureEntry>& log, size_t size) {
    // Zero-filled, so a block that never arrived shows up as a difference from the random content.
    std::string bytes(size, '\0');
    // Samples logged before a NewSegment entry count from byte 0.
    REFERENCE_TIME segmentStart = 0;
    for (const CaptureEntry& e : log) {
        if (e.kind == CaptureEntry::NewSegment) segmentStart = e.start;
        if (e.kind != CaptureEntry::Sample) continue;
        // One byte lasts UNITS of time. With a segment at 1280000 * UNITS, a sample that starts at
        // 512 * UNITS lands at byte 1280512.
        const LONGLONG pos = (segmentStart + e.start) / UNITS;
        // The sign is tested before the cast, which would turn a negative position into a huge
        // one. A sample that ends exactly at the file's end is still inside.
        if (pos < 0 || static_cast<size_t>(pos) + e.data.size() > size) {
            ADD_FAILURE() << "sample outside the file at " << pos;
            continue;
        }
        // After a seek back the same positions are written again, so the later delivery is the one
        // that counts.
        std::memcpy(bytes.data() + pos, e.data.data(), e.data.size());
    }
    return bytes;
}

// One way of running the pull chain: sync is copied to the pass-through's pullSync before it
// connects.
struct PullCase {
    const char* name;
    BOOL sync;
};

// Lets gtest print the case by its name in place of its raw bytes.
void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

class PullChain : public ::testing::TestWithParam<PullCase> {};

// Plays a file of 10000 blocks through source, pass-through and sink, seeks back once half of it
// has arrived, then checks both the order of the sink's log and the bytes rebuilt from it.
TEST_P(PullChain, CarriesTenThousandSamplesThroughASeek) {
    constexpr LONG kBlock = 512;
    constexpr size_t kSamples = 10000;
    bptest::TempDir dir;
    // 512 * 10000 makes 5120000 bytes, a whole number of blocks, so no short sample upsets the
    // counts below.
    const std::string content = RandomBytes(kBlock * kSamples, 7);
    bptest::WriteFile(dir / "stream.bin", content);

    CFilterGraph* graphRaw = nullptr;
    ASSERT_EQ(CFilterGraph::Create(&graphRaw), S_OK);
    ComRef<CFilterGraph> graph(graphRaw);
    ComRef<CFileAsyncSource> source(MakeObject<CFileAsyncSource>());
    ComRef<CPassThrough> pass(MakeObject<CPassThrough>());
    ComRef<CCaptureSink> sink(MakeObject<CCaptureSink>());
    // Set before the pins connect, since the connection settles how the buffers are made.
    pass->pullSync = GetParam().sync;
    // Five buffers of one block each, with alignment 1 and no prefix. One block per buffer is what
    // makes one sample stand for 512 bytes in the counts below.
    pass->pullProps = ALLOCATOR_PROPERTIES{5, kBlock, 1, 0};
    pass->outputBufferSize = kBlock;

    ASSERT_EQ(source->Load(Utf8ToWide((dir / "stream.bin").string()).c_str(), nullptr), S_OK);
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(pass.get(), L"Pass"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(source.get(), 0), PinOf(pass.get(), 0), nullptr), S_OK);
    // A pull reader exists only because the source offers no push transport; the push chain
    // further down expects null here.
    ASSERT_NE(pass->Input()->Pull(), nullptr);
    ASSERT_EQ(graph->ConnectDirect(PinOf(pass.get(), 1), PinOf(sink.get(), 0), nullptr), S_OK);

    LONGLONG duration = 0;
    ASSERT_EQ(graph->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, static_cast<LONGLONG>(content.size()) * UNITS);
    IMediaPosition* position = nullptr;
    // Asked at the far end of the chain, so the answer has to travel from the sink up through the
    // pass-through to the source.
    ASSERT_EQ(sink->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)), S_OK);
    REFTIME seconds = 0;
    EXPECT_EQ(position->get_Duration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, static_cast<double>(content.size()));  // a byte is a second of byte time
    LONG canSeek = OAFALSE;
    EXPECT_EQ(position->CanSeekBackward(&canSeek), S_OK);
    EXPECT_EQ(canSeek, OATRUE);
    position->Release();

    ASSERT_EQ(graph->Run(), S_OK);
    const auto samples = [](const std::vector<CaptureEntry>& log) {
        // Each comparison adds 1 or 0, so only samples are counted and not segments or flushes.
        size_t n = 0;
        for (const CaptureEntry& e : log) n += e.kind == CaptureEntry::Sample;
        return n;
    };
    // With 5000 samples in, the seek to block 2500 is sure to go back over data already delivered.
    ASSERT_TRUE(sink->WaitUntil([&](const auto& log) { return samples(log) >= kSamples / 2; }, 20000));

    // Back to a quarter of the file: everything from there comes again.
    LONGLONG seekTo = static_cast<LONGLONG>(kSamples / 4) * kBlock * UNITS;
    // The target is 2500 * 512 = 1280000 bytes in byte time. The stop position is left as it is,
    // so the second pass runs to the end of the file.
    ASSERT_EQ(graph->SetPositions(&seekTo, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_TRUE(graph->WaitForEvent(EC_COMPLETE, 20000));
    // Stopped before the log is copied, so that streaming adds nothing to it while it is checked.
    ASSERT_EQ(graph->Stop(), S_OK);

    const std::vector<CaptureEntry> log = sink->Log();
    // The pass that the seek cut short must not have sent an end of its own; only the second pass
    // ends the stream.
    ASSERT_EQ(sink->Count(CaptureEntry::EndOfStream), 1u);
    EXPECT_EQ(log.back().kind, CaptureEntry::EndOfStream);
    // These two asserts also guarantee that the search for BeginFlush below finds an entry and
    // stops inside the log.
    ASSERT_EQ(sink->Count(CaptureEntry::BeginFlush), 1u);
    ASSERT_EQ(sink->Count(CaptureEntry::EndFlush), 1u);

    // After the flush: the new segment at the seek, then a discontinuity.
    size_t i = 0;
    while (log[i].kind != CaptureEntry::BeginFlush) ++i;
    // Each step moves on by exactly one entry, so a stray sample between the flush, the segment
    // and the first new sample fails here.
    ASSERT_EQ(log[++i].kind, CaptureEntry::EndFlush);
    ASSERT_EQ(log[++i].kind, CaptureEntry::NewSegment);
    EXPECT_EQ(log[i].start, seekTo);
    ASSERT_EQ(log[++i].kind, CaptureEntry::Sample);
    EXPECT_TRUE(log[i].flags & AM_SAMPLE_DATADISCONTINUITY);
    EXPECT_EQ(log[i].start, 0);  // relative to the segment
    size_t afterSeek = 0;
    // Starts at the first sample after the seek, which is counted too but is the only one allowed
    // to carry the discontinuity.
    for (size_t j = i; j < log.size(); ++j) {
        if (log[j].kind != CaptureEntry::Sample) continue;
        ++afterSeek;
        if (j != i) {
            EXPECT_FALSE(log[j].flags & AM_SAMPLE_DATADISCONTINUITY);
        }
    }
    // 10000 - 2500 = 7500 blocks lie between the seek target and the end of the file.
    EXPECT_EQ(afterSeek, kSamples - kSamples / 4);
    // The blocks before 2500 can only come from the first pass, so this covers both passes.
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of five megabytes.
    EXPECT_TRUE(Reassemble(log, content.size()) == content);
}

// Runs the test once per mode, with the case name as the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Modes, PullChain, ::testing::Values(PullCase{"Sync", TRUE}, PullCase{"Async", FALSE}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pushes 200 frames that all differ through the pass-through and checks that times, sizes,
// contents and flags reach the sink unchanged and in order.
TEST(PushChain, PassesSamplesSegmentsAndEndOfStreamInOrder) {
    CFilterGraph* raw = nullptr;
    ASSERT_EQ(CFilterGraph::Create(&raw), S_OK);
    ComRef<CFilterGraph> graph(raw);
    ComRef<CRawSampleSource> source(MakeObject<CRawSampleSource>());
    ComRef<CPassThrough> pass(MakeObject<CPassThrough>());
    ComRef<CCaptureSink> sink(MakeObject<CCaptureSink>());
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_NV12);
    source->offered.push_back(type);
    constexpr int kFrames = 200;
    for (int i = 0; i < kFrames; ++i) {
        // The index sets size, fill and time, so a lost or swapped frame is noticed: frame 3 has
        // 1003 bytes of value 3 and runs from 1200000 to 1600000. Indexes up to 199 fit a BYTE
        // without wrapping.
        RawSample frame{std::vector<BYTE>(1000 + i, static_cast<BYTE>(i)), i * 400000LL, (i + 1) * 400000LL};
        frame.syncPoint = i % 10 == 0;
        frame.discontinuity = i == 0;
        source->samples.push_back(std::move(frame));
    }
    graph->AddFilter(source.get(), L"Source");
    graph->AddFilter(pass.get(), L"Pass");
    graph->AddFilter(sink.get(), L"Sink");
    ASSERT_EQ(graph->ConnectDirect(source->GetPin(0), pass->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(pass->GetPin(1), sink->GetPin(0), nullptr), S_OK);
    // This source pushes its samples, so the input pin has no pull reader.
    EXPECT_EQ(pass->Input()->Pull(), nullptr);
    // Nobody upstream seeks: the question goes all the way up and comes back unanswered.
    LONGLONG duration = 0;
    EXPECT_EQ(graph->GetDuration(&duration), E_NOTIMPL);

    ASSERT_EQ(graph->Run(), S_OK);
    ASSERT_TRUE(graph->WaitForEvent(EC_COMPLETE, 10000));
    ASSERT_EQ(graph->Stop(), S_OK);
    const std::vector<CaptureEntry> log = sink->Log();
    // The exact size leaves room for 200 samples and one end of stream, and for no other entry.
    ASSERT_EQ(log.size(), static_cast<size_t>(kFrames) + 1);
    for (int i = 0; i < kFrames; ++i) {
        const CaptureEntry& e = log[static_cast<size_t>(i)];
        ASSERT_EQ(e.kind, CaptureEntry::Sample);
        EXPECT_EQ(e.start, i * 400000LL);
        EXPECT_EQ(e.stop, (i + 1) * 400000LL);
        EXPECT_EQ(e.data.size(), static_cast<size_t>(1000 + i));
        EXPECT_EQ(e.data.front(), static_cast<BYTE>(i));
        EXPECT_EQ((e.flags & AM_SAMPLE_SPLICEPOINT) != 0, i % 10 == 0);
        EXPECT_EQ((e.flags & AM_SAMPLE_DATADISCONTINUITY) != 0, i == 0);
    }
    EXPECT_EQ(log.back().kind, CaptureEntry::EndOfStream);
    for (HRESULT hr : source->results) EXPECT_EQ(hr, S_OK);
}

// A pull reader that seeks from inside its own loop on the first sample.
class SeekingPull : public CPullPin {
public:
    // Disconnects while the overrides below still exist. Once the base destructor runs they are
    // gone, and the reading thread could no longer call them.
    ~SeekingPull() override { Disconnect(); }
    HRESULT Receive(IMediaSample* pSample) override {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        pSample->GetTime(&start, &stop);
        // The sample's time is relative to its segment, so the segment's start is added to log a
        // position in the file.
        starts.push_back(CurrentSegmentStart() + start);
        // Runs on the reading thread itself. The new range is 200 bytes long, two buffers in the
        // test below. Since the test clears starts between passes, the first sample of the second
        // pass makes the same seek again.
        if (starts.size() == 1) seekResult = Seek(seekTo, seekTo + 2 * 100 * UNITS);
        return S_OK;
    }
    HRESULT EndOfStream() override {
        // A promise can be set only once, so a new one has to be in place before another pass
        // ends.
        ended.set_value();
        return S_OK;
    }
    void OnError(HRESULT) override {}
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    // Sends the worker the start command directly and gives back its reply, so a second pass
    // begins without leaving the active state.
    HRESULT Restart() { return static_cast<HRESULT>(CallWorker(TM_Start)); }

    REFERENCE_TIME seekTo = 0;
    // Starts as a failure, so a seek that was never made cannot pass for a successful one.
    HRESULT seekResult = E_FAIL;
    // Filled on the reading thread. The test reads it only after the future is ready, which orders
    // the two threads.
    std::vector<REFERENCE_TIME> starts;
    std::promise<void> ended;
};

TEST(PullPin, SeekFromTheReadingLoopAppliesFromTheNextStart) {
    bptest::TempDir dir;
    bptest::WriteFile(dir / "data.bin", RandomBytes(1000, 5));
    ComRef<CFileAsyncSource> source(MakeObject<CFileAsyncSource>());
    ASSERT_EQ(source->Load(Utf8ToWide((dir / "data.bin").string()).c_str(), nullptr), S_OK);
    SeekingPull pull;
    // Set before Active starts the thread that reads it.
    pull.seekTo = 600 * UNITS;
    // Two buffers of 100 bytes, so the 1000-byte file comes as ten samples.
    ALLOCATOR_PROPERTIES props{2, 100, 1, 0};
    ASSERT_EQ(pull.Connect(static_cast<IPin*>(source->GetPin(0)), nullptr, TRUE, &props), S_OK);

    std::future<void> first = pull.ended.get_future();
    ASSERT_EQ(pull.Active(), S_OK);
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pull.seekResult, S_OK);
    ASSERT_EQ(pull.starts.size(), 10u);  // the running pass read on to the end
    EXPECT_EQ(pull.starts.back(), 900 * UNITS);

    // Replaced while no pass is running; the first promise is already used up, and setting it
    // again would throw.
    pull.ended = std::promise<void>();
    std::future<void> second = pull.ended.get_future();
    pull.starts.clear();
    ASSERT_EQ(pull.Restart(), S_OK);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    // The range runs from 600 up to but not including 800, which gives the samples at 600 and 700.
    ASSERT_EQ(pull.starts.size(), 2u);
    EXPECT_EQ(pull.starts[0], 600 * UNITS);
    EXPECT_EQ(pull.starts[1], 700 * UNITS);
    // Stops the worker before the reader and the locals it uses go out of scope.
    pull.Inactive();
}

// Limits the readable part of an 8192-byte file to 3000 bytes, then lifts the limit, and checks
// what the reader reports and copies at each stage.
TEST(AsyncReader, GrowingFileServesOnlyWhatIsAvailable) {
    bptest::TempDir dir;
    const std::string content = RandomBytes(8192, 3);
    bptest::WriteFile(dir / "growing.bin", content);
    ComRef<CFileAsyncSource> source(MakeObject<CFileAsyncSource>());
    ASSERT_EQ(source->Load(Utf8ToWide((dir / "growing.bin").string()).c_str(), nullptr), S_OK);
    source->Stream().SetAvailable(3000);

    // The name comes back as loaded; a pin that never asks for the reader cannot connect.
    LPOLESTR name = nullptr;
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(source->GetCurFile(&name, &mt), S_OK);
    EXPECT_EQ(std::wstring(name), Utf8ToWide((dir / "growing.bin").string()));
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    // Both the name and the format block of the media type belong to the caller after GetCurFile.
    CoTaskMemFree(name);
    FreeMediaType(mt);
    {
        CFilterGraph* raw = nullptr;
        ASSERT_EQ(CFilterGraph::Create(&raw), S_OK);
        ComRef<CFilterGraph> graph(raw);
        ComRef<CCaptureSink> sink(MakeObject<CCaptureSink>());
        graph->AddFilter(source.get(), L"Source");
        graph->AddFilter(sink.get(), L"Sink");
        // The sink takes pushed samples and the source's pin only offers reading, so they share no
        // transport. The refusal must also leave the sink's pin unconnected.
        EXPECT_EQ(graph->ConnectDirect(source->GetPin(0), sink->GetPin(0), nullptr), VFW_E_NO_TRANSPORT);
        EXPECT_FALSE(sink->InputPin()->IsConnected());
    }

    IAsyncReader* reader = nullptr;
    ASSERT_EQ(source->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader)), S_OK);
    ComRef<IAsyncReader> readerRef(reader);
    LONGLONG total = 0;
    LONGLONG available = 0;
    ASSERT_EQ(reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 8192);
    EXPECT_EQ(available, 3000);

    // The fill value shows how far a read wrote into the buffer.
    std::vector<BYTE> buffer(4096, 0xEE);
    // The request covers bytes 2000 to 4000 but the data ends at 3000: the first 1000 bytes are
    // copied and the rest of the buffer stays untouched.
    EXPECT_EQ(reader->SyncRead(2000, 2000, buffer.data()), S_FALSE);  // only 1000 arrived
    EXPECT_EQ(std::memcmp(buffer.data(), content.data() + 2000, 1000), 0);
    EXPECT_EQ(buffer[1000], 0xEE);

    // Through a sample: the actual length says how much came.
    IMemAllocator* allocRaw = nullptr;
    ALLOCATOR_PROPERTIES props{1, 4096, 0, 0};
    ASSERT_EQ(reader->RequestAllocator(nullptr, &props, &allocRaw), S_OK);
    ComRef<IMemAllocator> alloc(allocRaw);
    // GetBuffer fails on an allocator that is not committed.
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME start = 0;
    // An aligned read takes its range from the sample's times, here bytes 0 to 4096 in byte time.
    REFERENCE_TIME stop = 4096 * UNITS;
    sample->SetTime(&start, &stop);
    EXPECT_EQ(reader->SyncReadAligned(sample), S_FALSE);
    EXPECT_EQ(sample->GetActualDataLength(), 3000);

    source->Stream().SetAvailable(-1);  // the download completed
    ASSERT_EQ(reader->Length(&total, &available), S_OK);
    EXPECT_EQ(available, total);
    // The sample still carries the same times, so the same range is read again, and this time the
    // actual length grows from 3000 to 4096.
    EXPECT_EQ(reader->SyncReadAligned(sample), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), 4096);
    sample->Release();
    alloc->Decommit();
}

// Works with a single buffer, so that one sample held by the test is enough to make every other
// request wait or fail.
TEST(MemAllocator, GetBufferBlocksUntilReleaseAndFailsAtOnceAfterDecommit) {
    IMemAllocator* raw = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&raw), S_OK);
    ComRef<IMemAllocator> alloc(raw);
    IMediaSample* dummy = nullptr;
    EXPECT_EQ(alloc->GetBuffer(&dummy, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ALLOCATOR_PROPERTIES request{1, 1000, 16, 0};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(alloc->SetProperties(&request, &actual), S_OK);
    // 1000 is not a multiple of 16; the next one is 63 * 16 = 1008.
    EXPECT_EQ(actual.cbBuffer, 1008);  // rounded up to the alignment
    ASSERT_EQ(alloc->Commit(), S_OK);

    IMediaSample* first = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    first->GetPointer(&data);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 16, 0u);
    // The only buffer is out, and with this flag the call returns at once where it would otherwise
    // wait.
    EXPECT_EQ(alloc->GetBuffer(&dummy, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    // The buffers exist by now, so their number and size can no longer change.
    EXPECT_EQ(alloc->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);

    // A second GetBuffer waits for the first sample to come back.
    auto waiting = std::async(std::launch::async, [&] {
        IMediaSample* second = nullptr;
        const HRESULT hr = alloc->GetBuffer(&second, nullptr, nullptr, 0);
        // Given back inside the thread, so the buffer is free again by the time the result is
        // read.
        if (second != nullptr) second->Release();
        return hr;
    });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    first->Release();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), S_OK);

    // Decommit wakes a waiter, and later calls fail without waiting.
    ASSERT_EQ(alloc->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    auto blocked = std::async(std::launch::async, [&] {
        IMediaSample* s = nullptr;
        return alloc->GetBuffer(&s, nullptr, nullptr, 0);
    });
    // Still waiting after 100 ms, which shows that Decommit ends the wait below and not an early
    // failure.
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
    // Succeeds although a sample is still out.
    ASSERT_EQ(alloc->Decommit(), S_OK);
    ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(blocked.get(), VFW_E_NOT_COMMITTED);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(alloc->GetBuffer(&dummy, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    // The one buffer has not come back yet, so a call that waited for it would run past this
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // The outstanding sample still works until it comes back.
    first->GetPointer(&data);
    // The memory has to stay valid until the last Release, even though the allocator is already
    // decommitted.
    std::memset(data, 0, 1000);
    first->Release();
}

// A picture handed to a sample as planes is written into the buffer once, at
// the first GetPointer, and what held the planes is let go then; a sample
// handed out again carries nothing of the last picture.
TEST(MemAllocator, APendingPictureIsWrittenOnceAtTheFirstGetPointer) {
    IMemAllocator* raw = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&raw), S_OK);
    ComRef<IMemAllocator> alloc(raw);
    // One buffer only, so both passes of the loop and the last check get the same sample back.
    ALLOCATOR_PROPERTIES request{1, 64, 16, 0};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(alloc->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    const uint8_t luma = 7;
    PicturePlanesView given;
    given.data[0] = &luma;
    given.width = given.height = 1;
    // The first pass reads the picture through GetPointer, the second gives the sample back
    // without reading it.
    for (const bool written : {true, false}) {
        SCOPED_TRACE(written ? "read" : "returned unread");
        IMediaSample* sample = nullptr;
        ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        IPictureSample* picture = nullptr;
        ASSERT_EQ(sample->QueryInterface(IID_IPictureSample, reinterpret_cast<void**>(&picture)), S_OK);
        PicturePlanesView planes;
        EXPECT_EQ(picture->GetPendingPlanes(&planes), S_FALSE);
        int writes = 0;
        auto held = std::make_shared<int>(0);
        // The writer leaves a mark in the buffer and counts its calls. The sample keeps its own
        // copy of held, which takes the use count from 1 to 2.
        ASSERT_EQ(picture->SetPendingPicture(given, [&writes](BYTE* buffer) { buffer[0] = 42, ++writes; }, held), S_OK);
        ASSERT_EQ(picture->GetPendingPlanes(&planes), S_OK);
        EXPECT_EQ(planes.data[0], &luma);
        EXPECT_EQ(held.use_count(), 2);
        if (written) {
            BYTE* data = nullptr;
            ASSERT_EQ(sample->GetPointer(&data), S_OK);
            EXPECT_EQ(data[0], 42);
            // The second call finds the picture already written and must not run the writer again.
            ASSERT_EQ(sample->GetPointer(&data), S_OK);
            EXPECT_EQ(writes, 1);
            EXPECT_EQ(picture->GetPendingPlanes(&planes), S_FALSE);
            EXPECT_EQ(held.use_count(), 1);
        }
        // Both references have to go before the sample can return to the allocator.
        picture->Release();
        sample->Release();
        // In the unread pass this is where the count drops from 2 to 1: giving the sample back
        // lets go of the planes without writing them.
        EXPECT_EQ(held.use_count(), 1);
    }
    // The one buffer again: nothing pending from the picture never read.
    IMediaSample* again = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&again, nullptr, nullptr, 0), S_OK);
    IPictureSample* picture = nullptr;
    ASSERT_EQ(again->QueryInterface(IID_IPictureSample, reinterpret_cast<void**>(&picture)), S_OK);
    PicturePlanesView planes;
    EXPECT_EQ(picture->GetPendingPlanes(&planes), S_FALSE);
    picture->Release();
    again->Release();
    alloc->Decommit();
}

// A source -> sink pair, running, to hand the sink's pin to a queue.
struct RunningSink {
    RunningSink() {
        CFilterGraph* raw = nullptr;
        CFilterGraph::Create(&raw);
        graph = raw;
        source = MakeObject<CRawSampleSource>();
        sink = MakeObject<CCaptureSink>();
        CMediaType type(&MEDIATYPE_Video);
        type.SetSubtype(&MEDIASUBTYPE_YV12);
        source->offered.push_back(type);
        graph->AddFilter(source, L"Source");
        graph->AddFilter(sink, L"Sink");
        graph->ConnectDirect(source->GetPin(0), sink->GetPin(0), nullptr);
        // The source has no samples to send, so running it yields only its end of stream at the
        // sink.
        graph->Run();
    }
    // Stops streaming before dropping the references, one for each object.
    ~RunningSink() {
        graph->Stop();
        source->Release();
        sink->Release();
        graph->Release();
    }
    CFilterGraph* graph;
    CRawSampleSource* source;
    CCaptureSink* sink;
};

// Feeds a threaded queue in front of a running sink in three stages: normal delivery, a sink that
// flushes by itself, and a flush through the queue followed by a new stream.
TEST(OutputQueue, KeepsOrderReturnsTheLastRefusalAndDropsWhatComesWhileItFlushes) {
    RunningSink chain;
    // Waiting for it makes it entry 0 of the log, so it cannot fall among the queue's own entries.
    ASSERT_TRUE(chain.sink->WaitUntil([](const auto& log) { return !log.empty(); }, 5000));  // source's EOS
    IMemAllocator* raw = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&raw), S_OK);
    ComRef<IMemAllocator> alloc(raw);
    ALLOCATOR_PROPERTIES request{8, 16, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(alloc->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    // Sends a sample one time unit long and returns the queue's answer. It drops its own reference
    // either way, so a sample still waiting in the queue lives on the queue's reference.
    const auto send = [&](COutputQueue& queue, REFERENCE_TIME t) {
        IMediaSample* sample = nullptr;
        EXPECT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME stop = t + 1;
        sample->SetTime(&t, &stop);
        const HRESULT hr = queue.Receive(sample);
        sample->Release();
        return hr;
    };

    HRESULT hr = E_FAIL;
    // Automatic choice is off and the worker thread is asked for, with batches of two samples. The
    // constructor reports failure through hr, so that is checked before the queue is used.
    COutputQueue queue(chain.sink->GetPin(0), &hr, FALSE, TRUE, 2, FALSE, DEFAULTCACHE, THREAD_PRIORITY_ABOVE_NORMAL);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(queue.IsQueued());
    queue.NewSegment(100, 200, 1.0);
    for (REFERENCE_TIME t = 0; t < 5; ++t) EXPECT_EQ(send(queue, t), S_OK);
    queue.EOS();
    // Eight entries: the source's end, the segment, five samples and the queue's end.
    ASSERT_TRUE(chain.sink->WaitUntil([](const auto& log) { return log.size() == 8; }, 5000));
    std::vector<CaptureEntry> log = chain.sink->Log();
    EXPECT_EQ(log[1].kind, CaptureEntry::NewSegment);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(log[2 + i].kind, CaptureEntry::Sample);
        EXPECT_EQ(log[2 + i].start, i);
    }
    EXPECT_EQ(log[7].kind, CaptureEntry::EndOfStream);

    // Downstream flushing on its own: the queue reports its refusal and drops samples.
    chain.sink->GetPin(0)->BeginFlush();
    // The result is ignored, because the sample is only queued here and the sink's refusal comes
    // later, on the worker thread.
    send(queue, 10);
    queue.SendAnyway();
    // Waits up to about half a second for the worker to run dry. Only then has it offered the
    // sample and learned of the refusal that the next send must return.
    for (int i = 0; i < 500 && !queue.IsIdle(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(queue.IsIdle());
    EXPECT_EQ(send(queue, 11), S_FALSE);
    queue.BeginFlush();
    // A reading thread that goes on until the flush stops it hands in the
    // old stream's segment and end too: they must not outlast the flush,
    // where the end would end the new stream before its first sample.
    queue.NewSegment(300, 400, 1.0);
    EXPECT_EQ(send(queue, 301), S_FALSE);
    queue.EOS();
    queue.SendAnyway();
    queue.EndFlush();  // ends downstream's flush too, and clears the refusal
    queue.NewSegment(500, 600, 1.0);
    // S_OK again shows that the earlier refusal no longer sticks.
    EXPECT_EQ(send(queue, 12), S_OK);
    queue.SendAnyway();
    ASSERT_TRUE(chain.sink->WaitUntil(
        [](const auto& log) { return log.back().kind == CaptureEntry::Sample && log.back().start == 12; }, 5000));
    log = chain.sink->Log();
    // Starts past the last entry, so a log without EndFlush fails the assert below before anything
    // is indexed. The loop keeps the last EndFlush it finds.
    size_t flushEnd = log.size();
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].kind == CaptureEntry::EndFlush) flushEnd = i;
    ASSERT_LT(flushEnd + 2, log.size());
    EXPECT_EQ(log[flushEnd + 1].kind, CaptureEntry::NewSegment);
    EXPECT_EQ(log[flushEnd + 1].start, 500);
    EXPECT_EQ(log[flushEnd + 2].kind, CaptureEntry::Sample);
    EXPECT_EQ(log.size(), flushEnd + 3) << "nothing after the new stream's sample";
    for (const CaptureEntry& e : log) EXPECT_FALSE(e.kind == CaptureEntry::NewSegment && e.start == 300);
    alloc->Decommit();
}

// Gives the pin a configuration interface to hold and refuses every request made through it. The
// counts are constants because the object lives on the test's stack and must never delete itself.
class StubGraphConfig : public IGraphConfig {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Reconnect(IPin*, IPin*, const AM_MEDIA_TYPE*, IBaseFilter*, HANDLE, DWORD) override { return E_NOTIMPL; }
    HRESULT Reconfigure(IGraphConfigCallback*, PVOID, DWORD, HANDLE) override { return E_NOTIMPL; }
    HRESULT AddFilterToCache(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT EnumCacheFilter(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT RemoveFilterFromCache(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT GetStartTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT PushThroughData(IPin*, IPinConnection*, HANDLE) override { return E_NOTIMPL; }
    HRESULT SetFilterFlags(IBaseFilter*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetFilterFlags(IBaseFilter*, DWORD*) override { return E_NOTIMPL; }
    HRESULT RemoveFilterEx(IBaseFilter*, DWORD) override { return E_NOTIMPL; }
};

// An output pin with just enough behaviour to connect: it offers one video type, accepts video of
// every subtype and asks for small buffers.
class DynamicPin : public CDynamicOutputPin {
public:
    DynamicPin(CBaseFilter* filter, CCritSec* lock) : CDynamicOutputPin(L"Dynamic", filter, lock, nullptr, L"Out") {}
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int i, CMediaType* pmt) override {
        if (i > 0) return VFW_S_NO_MORE_ITEMS;
        pmt->InitMediaType();
        pmt->SetType(&MEDIATYPE_Video);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        // A fixed request of two buffers of 64 bytes, whatever the other side asked for.
        ALLOCATOR_PROPERTIES request{2, 64, 1, 0};
        (void)props;
        ALLOCATOR_PROPERTIES actual{};
        return alloc->SetProperties(&request, &actual);
    }
};

class DynamicSource : public CBaseFilter {
public:
    // The lock is declared before the pin, so it is already constructed when the pin is given its
    // address.
    DynamicSource() : CBaseFilter(L"Dynamic source", nullptr, &m_lock, GUID_NULL), pin(this, &m_lock) {}
    int GetPinCount() override { return 1; }
    // The pin is a member, so the pointer is good only as long as the filter lives.
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    CCritSec m_lock;
    DynamicPin pin;
};

// Checks first that the pin refuses to start without configuration, then that a block waits for
// the current user and holds back the next one.
TEST(DynamicOutputPin, NeedsConfigInfoAndBlocksDeliveryOnRequest) {
    CFilterGraph* raw = nullptr;
    ASSERT_EQ(CFilterGraph::Create(&raw), S_OK);
    ComRef<CFilterGraph> graph(raw);
    ComRef<DynamicSource> source(MakeObject<DynamicSource>());
    ComRef<CCaptureSink> sink(MakeObject<CCaptureSink>());
    graph->AddFilter(source.get(), L"Source");
    graph->AddFilter(sink.get(), L"Sink");
    ASSERT_EQ(graph->ConnectDirect(&source->pin, sink->GetPin(0), nullptr), S_OK);

    EXPECT_EQ(source->pin.Active(), E_FAIL);
    // The pin's failure has to reach the caller through the graph.
    EXPECT_EQ(graph->Pause(), E_FAIL);
    // Brings the graph back to stopped, so the next Pause activates the pin afresh.
    graph->Stop();

    StubGraphConfig config;
    // Manual reset and already signalled: the timeout below then proves that it was reset, and
    // waiting on it does not change its state.
    HANDLE stopEvent = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    source->pin.SetConfigInfo(&config, stopEvent);
    ASSERT_EQ(graph->Pause(), S_OK);
    EXPECT_EQ(WaitForSingleObject(stopEvent, 0), WAIT_TIMEOUT);  // reset by Active

    // Blocking waits for the streaming user to finish; a new user waits for the unblock.
    ASSERT_EQ(source->pin.StartUsingOutputPin(), S_OK);
    HANDLE blocked = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Returns at once although the pin is in use; the event reports later that the block has taken
    // hold.
    ASSERT_EQ(source->pin.Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked), S_OK);
    EXPECT_EQ(WaitForSingleObject(blocked, 50), WAIT_TIMEOUT);
    // The only user leaves, which lets the block complete and signals the event.
    source->pin.StopUsingOutputPin();
    EXPECT_EQ(WaitForSingleObject(blocked, 5000), WAIT_OBJECT_0);
    auto user = std::async(std::launch::async, [&] {
        const HRESULT hr = source->pin.StartUsingOutputPin();
        // Only a successful start is paired with a stop.
        if (SUCCEEDED(hr)) source->pin.StopUsingOutputPin();
        return hr;
    });
    EXPECT_EQ(user.wait_for(100ms), std::future_status::timeout);
    // Without the block flag the call lifts the block and needs no event.
    ASSERT_EQ(source->pin.Block(0, nullptr), S_OK);
    ASSERT_EQ(user.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(user.get(), S_OK);

    ASSERT_EQ(graph->Stop(), S_OK);
    EXPECT_EQ(WaitForSingleObject(stopEvent, 0), WAIT_OBJECT_0);  // set by Inactive
    // Closed only after Stop, since the pin still signals stopEvent while it goes inactive.
    CloseHandle(blocked);
    CloseHandle(stopEvent);
}

}  // namespace
