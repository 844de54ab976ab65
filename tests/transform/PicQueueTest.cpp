#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PicQueue.h"

namespace {

std::shared_ptr<CPic> PictureAt(REFERENCE_TIME start, REFERENCE_TIME stop, BYTE mark = 0) {
    const BYTE bytes[3] = {mark, mark, mark};
    return std::make_shared<CPic>(3, 1, 1, 3, bytes, 1, start, stop, 1, 0);
}

constexpr REFERENCE_TIME kMs = 10000;

}  // namespace

TEST(PicQueue, KeepsTheNewestHundred) {
    CPicQueue queue;
    for (int i = 0; i < 101; ++i) queue.Push(PictureAt(i * 40 * kMs, (i + 1) * 40 * kMs));
    EXPECT_EQ(queue.Count(), 100u);
    std::unique_ptr<CPic> picture;
    REFERENCE_TIME first = 0, last = 0;
    EXPECT_EQ(queue.PopByTime(0, 40 * kMs, 0, 0, &picture, &first, &last), S_FALSE);
    EXPECT_EQ(first, 40 * kMs);
    EXPECT_EQ(last, 101 * 40 * kMs);
}

TEST(PicQueue, EmptyQueueAndNullOut) {
    CPicQueue queue;
    std::unique_ptr<CPic> picture;
    REFERENCE_TIME first = 0, last = 0;
    EXPECT_EQ(queue.PopByTime(0, 10, 0, 0, &picture, &first, &last), S_FALSE);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(queue.PopByTime(0, 10, 0, 0, nullptr, &first, &last), E_INVALIDARG);
}

TEST(PicQueue, ChoosesByTheOtherInputsFrameLength) {
    struct Case {
        REFERENCE_TIME queued;  // duration of the queued pictures
        REFERENCE_TIME start, stop;
        BYTE expected;          // mark of the picture handed out
        size_t left;            // pictures left queued
    };
    // Marks 0, 1, 2 for pictures [0,q), [q,2q), [2q,3q).
    const Case cases[] = {
        // 40 ms pictures, 33 ms request inside the second: newest match, kept (ends after the request).
        {40 * kMs, 45 * kMs, 78 * kMs, 1, 2},
        // 40 ms pictures (25 fps) beside 33 ms ones (30 fps): the picture the other camera showed at the
        // request's start, never the one it recorded only later inside the request (mark 1 at 40 ms, mark 2 at 80 ms).
        {40 * kMs, 33 * kMs, 67 * kMs, 0, 2},
        {40 * kMs, 67 * kMs, 100 * kMs, 1, 1},
        // 33 ms pictures, 40 ms request from 10 to 50 ms: oldest match (mark 0) kept while it ends before the stop.
        {33 * kMs, 10 * kMs, 50 * kMs, 0, 3},
        // 33 ms pictures, request 20-33 ms (shorter than the pictures): newest match is mark 0, dropped.
        {33 * kMs, 20 * kMs, 33 * kMs, 0, 2},
        // A picture that ends exactly at the requested start does not match.
        {33 * kMs, 33 * kMs, 73 * kMs, 1, 2},
    };
    for (const Case& c : cases) {
        CPicQueue queue;
        for (BYTE i = 0; i < 3; ++i) queue.Push(PictureAt(i * c.queued, (i + 1) * c.queued, i));
        std::unique_ptr<CPic> picture;
        ASSERT_EQ(queue.PopByTime(c.start, c.stop, 0, 0, &picture, nullptr, nullptr), S_OK);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->data[0], c.expected) << c.start;
        EXPECT_EQ(queue.Count(), c.left) << c.start;
    }
    // A longer-lasting camera that begins inside the request: its first picture.
    CPicQueue late;
    for (BYTE i = 0; i < 2; ++i) late.Push(PictureAt((45 + i * 40) * kMs, (85 + i * 40) * kMs, i));
    std::unique_ptr<CPic> picture;
    ASSERT_EQ(late.PopByTime(33 * kMs, 67 * kMs, 0, 0, &picture, nullptr, nullptr), S_OK);
    EXPECT_EQ(picture->data[0], 0);
}

TEST(PicQueue, EventFollowsPushAndClear) {
    CPicQueue queue;
    EXPECT_FALSE(queue.Event().Check());
    queue.Push(PictureAt(0, 10));
    EXPECT_TRUE(queue.Event().Check());
    std::unique_ptr<CPic> picture;
    queue.PopByTime(0, 10, 0, 0, &picture, nullptr, nullptr);
    EXPECT_TRUE(queue.Event().Check());  // taking pictures never resets it
    queue.Clear();
    EXPECT_FALSE(queue.Event().Check());
    EXPECT_EQ(queue.Count(), 0u);
}

// The composing input waits for the other input's picture of its moment:
// until a picture reaching past the moment comes, the caller gives up or the
// time-out, after which it does not wait again until the next picture.
TEST(PicQueue, WaitUntilReached) {
    using Wait = CPicQueue::Wait;
    const auto never = [] { return false; };
    {
        CPicQueue queue;
        std::atomic<bool> asked{false};
        std::thread pusher([&] {
            while (!asked) std::this_thread::yield();
            queue.Push(PictureAt(0, 40 * kMs));
        });
        EXPECT_EQ(queue.WaitUntilReached(10 * kMs, 60000, [&] { return asked = true, false; }), Wait::Reached);
        pusher.join();
    }
    {
        CPicQueue queue;
        queue.Push(PictureAt(0, 40 * kMs));  // ends at the moment asked for: not reached
        EXPECT_EQ(queue.WaitUntilReached(40 * kMs, 20, never), Wait::TimedOut);
        EXPECT_EQ(queue.WaitUntilReached(40 * kMs, 60000, never), Wait::GaveUp);
        queue.Push(PictureAt(40 * kMs, 80 * kMs));
        EXPECT_EQ(queue.WaitUntilReached(40 * kMs, 60000, never), Wait::Reached);
        EXPECT_EQ(queue.WaitUntilReached(0, 60000, never), Wait::Reached);  // taken pictures still count
    }
    {
        // A clear meanwhile (the other input's flush ending late) does not end
        // the wait: the new segment's picture still comes.
        CPicQueue queue;
        std::atomic<int> asked{0};
        std::thread other([&] {
            while (asked < 1) std::this_thread::yield();
            queue.Clear();
            while (asked < 3) std::this_thread::yield();
            queue.Push(PictureAt(0, 40 * kMs));
        });
        EXPECT_EQ(queue.WaitUntilReached(0, 60000, [&] { return ++asked, false; }), Wait::Reached);
        other.join();
        EXPECT_EQ(queue.WaitUntilReached(40 * kMs, 60000, [] { return true; }), Wait::Cancelled);
    }
}
