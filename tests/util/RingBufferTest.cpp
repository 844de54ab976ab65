#include "util/RingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<BYTE> Bytes(std::initializer_list<int> values) {
    std::vector<BYTE> out;
    for (int v : values) out.push_back(static_cast<BYTE>(v));
    return out;
}

// Waits until the blocked call has had every chance to return early.
void LetItBlock() { std::this_thread::sleep_for(50ms); }

TEST(RingBuffer, WriteWrapsAroundTheEndAndReadsBackInOrder) {
    CRingBuffer ring(8);
    auto first = Bytes({1, 2, 3, 4, 5});
    auto second = Bytes({6, 7, 8, 9, 10, 11});
    std::vector<BYTE> out(8);
    ASSERT_EQ(ring.Write(first.data(), 5), 5);
    ASSERT_EQ(ring.Read(out.data(), 3), 3);
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 3), Bytes({1, 2, 3}));
    ASSERT_EQ(ring.Write(second.data(), 6), 6);  // 3 at the end, 3 at the start
    EXPECT_EQ(ring.Count(), 8);
    ASSERT_EQ(ring.Read(out.data(), 8), 8);
    EXPECT_EQ(out, Bytes({4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_FALSE(ring.HasData());
}

TEST(RingBuffer, RandomSequenceMatchesAQueue) {
    // Fills to exactly the free space, empties exactly, and wraps at every
    // offset; compared byte for byte with a plain queue.
    CRingBuffer ring(13);
    std::deque<BYTE> model;
    std::mt19937 rng(7);
    BYTE next = 0;
    for (int step = 0; step < 5000; ++step) {
        const bool write = rng() % 2 == 0;
        if (write) {
            const LONG n = static_cast<LONG>(rng() % (13 - model.size() + 1));
            std::vector<BYTE> data(static_cast<size_t>(n));
            for (auto& b : data) model.push_back(b = next++);
            ASSERT_EQ(ring.Write(data.data(), n), n);
        } else {
            const LONG n = static_cast<LONG>(rng() % (model.size() + 1));
            std::vector<BYTE> data(static_cast<size_t>(n));
            ASSERT_EQ(ring.Read(data.data(), n), n);
            for (BYTE b : data) {
                ASSERT_EQ(b, model.front());
                model.pop_front();
            }
        }
        ASSERT_EQ(ring.Count(), static_cast<LONG>(model.size()));
        ASSERT_EQ(ring.HasData(), !model.empty());
    }
}

TEST(RingBuffer, RequestsLargerThanTheCapacityAreRefusedAtOnce) {
    CRingBuffer ring(16);
    std::vector<BYTE> data(17);
    EXPECT_EQ(ring.Write(data.data(), 17), CRingBuffer::kClosed);
    EXPECT_EQ(ring.Read(data.data(), 17), CRingBuffer::kClosed);
    EXPECT_EQ(ring.Write(data.data(), -1), CRingBuffer::kClosed);
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_EQ(ring.Write(data.data(), 16), 16);  // exactly the capacity still works
}

TEST(RingBuffer, BlockedReaderReturnsOnceEnoughIsStored) {
    CRingBuffer ring(16);
    std::vector<BYTE> data(16, 0xAB);
    ASSERT_EQ(ring.Write(data.data(), 4), 4);
    std::vector<BYTE> out(10);
    auto reader = std::async(std::launch::async, [&] { return ring.Read(out.data(), 10); });
    LetItBlock();
    ASSERT_EQ(reader.wait_for(0ms), std::future_status::timeout);
    ASSERT_EQ(ring.Write(data.data(), 3), 3);
    LetItBlock();
    ASSERT_EQ(reader.wait_for(0ms), std::future_status::timeout);  // 7 of 10
    ASSERT_EQ(ring.Write(data.data(), 3), 3);
    EXPECT_EQ(reader.get(), 10);
    EXPECT_EQ(ring.Count(), 0);
}

TEST(RingBuffer, AbortEndsOneWaitOfEachSideAndStaysPendingOtherwise) {
    CRingBuffer ring(16);
    std::vector<BYTE> data(16, 1);
    auto reader = std::async(std::launch::async, [&] { return ring.Read(data.data(), 8); });
    LetItBlock();
    ring.Abort();
    EXPECT_EQ(reader.get(), CRingBuffer::kAborted);

    // The reader's abort was consumed; with enough data a read succeeds.
    ASSERT_EQ(ring.Write(data.data(), 8), 8);
    EXPECT_EQ(ring.Read(data.data(), 8), 8);

    // Nobody waited as a writer: its abort is still pending, also across
    // Reset, and ends the next write that would block - only that one.
    ring.Reset();
    ASSERT_EQ(ring.Write(data.data(), 16), 16);
    EXPECT_EQ(ring.Write(data.data(), 1), CRingBuffer::kAborted);
    auto writer = std::async(std::launch::async, [&] { return ring.Write(data.data(), 1); });
    LetItBlock();
    ASSERT_EQ(writer.wait_for(0ms), std::future_status::timeout);
    ASSERT_EQ(ring.Read(data.data(), 1), 1);
    EXPECT_EQ(writer.get(), 1);
}

TEST(RingBuffer, CloseEndsBlockedCallersBeforeFreeingAndRefusesLaterCalls) {
    auto ring = std::make_unique<CRingBuffer>(16);
    std::vector<BYTE> out(8);
    std::atomic<bool> readerLeft{false};
    auto reader = std::async(std::launch::async, [&] {
        const LONG result = ring->Read(out.data(), 8);
        readerLeft = true;
        return result;
    });
    LetItBlock();
    ring->Close();
    EXPECT_EQ(reader.get(), CRingBuffer::kAborted);
    EXPECT_TRUE(readerLeft);
    EXPECT_EQ(ring->Read(out.data(), 1), CRingBuffer::kClosed);
    EXPECT_EQ(ring->Write(out.data(), 1), CRingBuffer::kClosed);
    ring->Close();  // the owner's destructor may close again
    ring.reset();
}

TEST(RingBuffer, TwoThreadTransferOfRandomPiecesKeepsEveryByte) {
    constexpr LONG kCapacity = 4180;
    constexpr size_t kTotal = 4 << 20;
    CRingBuffer ring(kCapacity);
    std::vector<BYTE> source(kTotal);
    std::mt19937 rng(42);
    for (auto& b : source) b = static_cast<BYTE>(rng());

    // Pieces of at most half the capacity: a blocked writer and a blocked
    // reader then always leave room for one of them to go on.
    constexpr LONG kMaxPiece = kCapacity / 2;
    auto writer = std::async(std::launch::async, [&] {
        std::mt19937 sizes(1);
        size_t done = 0;
        while (done < kTotal) {
            const size_t n = std::min<size_t>(1 + sizes() % kMaxPiece, kTotal - done);
            if (ring.Write(source.data() + done, static_cast<LONG>(n)) != static_cast<LONG>(n)) return false;
            done += n;
        }
        return true;
    });
    // Should a read fail, the writer must not stay blocked on a full buffer.
    struct AbortOnExit {
        CRingBuffer& ring;
        ~AbortOnExit() { ring.AbortWriter(); }
    } abortOnExit{ring};
    std::vector<BYTE> received;
    received.reserve(kTotal);
    std::mt19937 sizes(2);
    std::vector<BYTE> piece(kCapacity);
    while (received.size() < kTotal) {
        const size_t n = std::min<size_t>(1 + sizes() % kMaxPiece, kTotal - received.size());
        ASSERT_EQ(ring.Read(piece.data(), static_cast<LONG>(n)), static_cast<LONG>(n));
        received.insert(received.end(), piece.begin(), piece.begin() + static_cast<long>(n));
    }
    ASSERT_TRUE(writer.get());
    auto checksum = [](const std::vector<BYTE>& v) {
        return std::accumulate(v.begin(), v.end(), std::uint64_t{0},
                               [](std::uint64_t h, BYTE b) { return (h ^ b) * 1099511628211ull; });
    };
    EXPECT_EQ(checksum(received), checksum(source));
    EXPECT_EQ(ring.Count(), 0);
}

}  // namespace
