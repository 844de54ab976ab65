// The pull reader's piece hooks: a subclass that reads entries of its own
// list, skips some, and decides what a short read means.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "TestSupport.h"
#include "dshow/PullPin.h"
#include "dshow/SampleInterfaces.h"
#include "dshowtest/FileAsyncSource.h"
#include "dshowtest/MakeObject.h"
#include "win32/Strings.h"

namespace {

using namespace std::chrono_literals;

using bptest::RandomBytes;

struct Entry {
    LONGLONG begin;
    LONGLONG end;
};

// Reads the entries of `list` in order; an entry larger than a buffer is
// skipped; a short entry fails unless `resumeShort`, which goes on after
// the bytes that came.
class ListPull : public CPullPin {
public:
    ~ListPull() override { Disconnect(); }

    HRESULT Receive(IMediaSample* pSample) override {
        BYTE* data = nullptr;
        pSample->GetPointer(&data);
        received.emplace_back(reinterpret_cast<char*>(data), size_t(pSample->GetActualDataLength()));
        return S_OK;
    }
    HRESULT EndOfStream() override {
        done.set_value(S_OK);
        return S_OK;
    }
    void OnError(HRESULT hr) override { done.set_value(hr); }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

    PieceStep NextPiece(LONGLONG current, LONG bufferSize, LONGLONG alignedStop, Piece* piece) override {
        if (list.empty()) return CPullPin::NextPiece(current, bufferSize, alignedStop, piece);
        if (next >= list.size()) return PieceStep::End;
        piece->begin = list[next].begin;
        piece->end = list[next].end;
        piece->entry = int(next++);
        return piece->end - piece->begin > bufferSize ? PieceStep::Skip : PieceStep::Read;
    }
    bool ShortPiece(const Piece& piece, LONGLONG actual, LONGLONG* pNext) override {
        shortPieces.push_back(piece.begin);
        if (!resumeShort || actual <= 0) return false;
        *pNext = piece.begin + actual;
        return true;
    }
    void OnDeliver(const Piece& piece) override { delivered.push_back(piece.entry); }

    std::vector<Entry> list;
    size_t next = 0;
    bool resumeShort = false;
    std::vector<std::string> received;
    std::vector<int> delivered;
    std::vector<LONGLONG> shortPieces;
    std::promise<HRESULT> done;
};

struct Fixture {
    explicit Fixture(LONGLONG available = -1) : source(MakeObject<CFileAsyncSource>()) {
        bptest::WriteFile(dir / "data.bin", content);
        EXPECT_EQ(source->Load(Utf8ToWide((dir / "data.bin").string()).c_str(), nullptr), S_OK);
        if (available >= 0) source->Stream().SetAvailable(available);
    }
    HRESULT Run(ListPull& pull) {
        ALLOCATOR_PROPERTIES props{2, 256, 1, 0};
        const HRESULT hr = pull.Connect(static_cast<IPin*>(source->GetPin(0)), nullptr, TRUE, &props);
        if (FAILED(hr)) return hr;
        std::future<HRESULT> done = pull.done.get_future();
        if (FAILED(pull.Active())) return E_UNEXPECTED;
        const HRESULT result = done.wait_for(5s) == std::future_status::ready ? done.get() : E_ABORT;
        pull.Inactive();
        return result;
    }
    ComRef<CFileAsyncSource> source;
    bptest::TempDir dir;
    std::string content = RandomBytes(1000, 9);
};

}  // namespace

TEST(PullPinPieces, ListEntriesComeWholeInListOrderAndOversizedOnesAreSkipped) {
    Fixture f;
    ListPull pull;
    pull.list = {{600, 700}, {0, 40}, {100, 500}, {960, 1000}};
    ASSERT_EQ(f.Run(pull), S_OK);
    ASSERT_EQ(pull.received.size(), 3u);
    EXPECT_EQ(pull.received[0], f.content.substr(600, 100));
    EXPECT_EQ(pull.received[1], f.content.substr(0, 40));
    EXPECT_EQ(pull.received[2], f.content.substr(960, 40));
    EXPECT_EQ(pull.delivered, (std::vector<int>{0, 1, 3}));
    EXPECT_TRUE(pull.shortPieces.empty());
}

// The entry that ends the file may come before others in the list's order
// (a recording's last chunk, sound, listed before the picture timed after
// it): the list's end ends the stream, not the file's, whether that entry
// is read or skipped.
TEST(PullPinPieces, AnEntryEndingTheFileDoesNotEndTheList) {
    for (const LONGLONG lastBegin : {960, 500}) {
        SCOPED_TRACE(lastBegin);
        Fixture f;
        ListPull pull;
        pull.list = {{0, 40}, {lastBegin, 1000}, {100, 140}};
        ASSERT_EQ(f.Run(pull), S_OK);
        EXPECT_EQ(pull.received.back(), f.content.substr(100, 40));
        EXPECT_EQ(pull.delivered.back(), 2);
    }
}

// Only 700 bytes have arrived: what the subclass says of the short piece
// decides between a failure and reading on after the bytes that came.
TEST(PullPinPieces, AShortPieceFailsOrResumesAsTheSubclassSays) {
    struct Case {
        const char* name;
        bool list;
        bool resume;
        HRESULT result;
        size_t pieces;
    };
    const Case cases[] = {
        {"list entry, refused", true, false, E_FAIL, 1},
        {"front to back, resumed until nothing comes", false, true, E_FAIL, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(700);
        ListPull pull;
        if (c.list) pull.list = {{0, 200}, {600, 800}};
        pull.resumeShort = c.resume;
        EXPECT_EQ(f.Run(pull), c.result);
        std::string got;
        for (const std::string& piece : pull.received) got += piece;
        EXPECT_EQ(got, f.content.substr(0, c.list ? 200 : 700));
        EXPECT_EQ(pull.received.size(), c.pieces);
    }
}
