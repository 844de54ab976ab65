// The KVZ box finder on hand-made buffers: garbage, damage and cut boxes.
#include <gtest/gtest.h>

#include <string>

#include "BoxFinder.h"

namespace {

// The header is written high byte first, since FindNextBox is expected to read it that way: size
// at 0, tag at 4, id at 14, flags at 16, time at 20. The buffer is never shorter than 24 bytes, so
// these writes stay in range even for a smaller size.
std::string Box(uint32_t size, uint16_t id = 1, uint32_t flags = 6, uint32_t time = 1000) {
    std::string b(size >= 24 ? size : 24, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(0, size);
    b.replace(4, 4, "qbox");
    b[14] = static_cast<char>(id >> 8);
    b[15] = static_cast<char>(id);
    put32(16, flags);
    put32(20, time);
    return b;
}

FoundBox Find(const std::string& bytes) {
    return FindNextBox(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<LONG>(bytes.size()));
}

}  // namespace

TEST(BoxFinder, FindsSkipsAndStops) {
    struct Case {
        const char* name;
        std::string bytes;
        bool found;
        LONG consumed;
        LONG offset;
    };
    std::string box = Box(40, 2, 6, 12345);
    // A miss still reports what may be dropped. With 50 + 10 = 60 bytes, 37 are consumed and the
    // last 23 kept, as a 24-byte header could still begin there. A cut box is kept whole: only the
    // 8 bytes before it go.
    const Case cases[] = {
        {"garbage then a box", std::string(100, 'x') + box, true, 140, 100},
        {"size 819,201 is damage", Box(24) .replace(0, 4, std::string("\x00\x0C\x80\x01", 4)) + box, true, 64, 24},
        {"size below the header is damage", Box(24).replace(0, 4, std::string("\x00\x00\x00\x10", 4)) + box, true, 64,
         24},
        {"size 0 is damage", Box(24).replace(0, 4, std::string(4, '\0')) + box, true, 64, 24},
        {"header cut 10 bytes in", std::string(50, 'x') + box.substr(0, 10), false, 37, 0},
        {"box cut short", std::string(8, 'x') + box.substr(0, 30), false, 8, 0},
        {"fewer than 24 bytes", std::string(23, 'x'), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FoundBox f = Find(c.bytes);
        EXPECT_EQ(f.found, c.found);
        EXPECT_EQ(f.consumed, c.consumed);
        // On a miss the offset in the table is only a filler.
        if (!c.found) continue;
        EXPECT_EQ(f.offset, c.offset);
        EXPECT_EQ(f.streamId, 2);
        EXPECT_EQ(f.flags, 6u);
        EXPECT_EQ(f.time, 12345u);
    }
}
