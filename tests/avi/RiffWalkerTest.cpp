// The RIFF walk on hand-made structures: what it shows a reader that enters
// every list, in which order and with which bounds, and what it answers.
#include <gtest/gtest.h>

#include <string>

#include "avi/RiffWalker.h"

#include "RiffBytes.h"

namespace {

using avi::RiffChunk;
using avi::RiffStatus;
using avi::RiffVisitor;

using riffbytes::Chunk;
using riffbytes::Le32;
using riffbytes::List;
// A chunk header that claims `size` bytes, without them.
std::string Header(const std::string& id, std::uint32_t size) { return id + Le32(size); }

// The ids hold their first character in the lowest byte, so writing one back lowest byte first
// gives the four characters as they stand in the file.
std::string Code(std::uint32_t v) { return Le32(v); }

// Writes one line per visit: depth, id (and list type), header position,
// readable data bytes, and c / o for cut / overflowing; "end" per list closed.
class Trace : public RiffVisitor {
public:
    // An empty code refuses nothing: Code() gives four characters, which never equal it.
    explicit Trace(std::string refuse = {}) : m_refuse(std::move(refuse)) {}

    // The line is written before the answer, so a refused chunk still stands in the trace.
    Step OnChunk(const RiffChunk& c) override {
        Line(c, Code(c.id));
        return Code(c.id) == m_refuse ? Step::Refuse : Step::Next;
    }
    // A list with no room for its type is written as plain "LIST". Each list is answered with
    // Enter, so where the trace goes no deeper it is the walk's own limit that shows.
    Step OnList(const RiffChunk& c) override {
        Line(c, Code(c.id) + (c.HasListType() ? "." + Code(c.listType) : ""));
        return Step::Enter;
    }
    void OnListEnd(const RiffChunk& c) override { text += std::to_string(c.depth) + " end\n"; }

    std::string text;

private:
    // Checks on each visit that data start, readable end and data end come in that order, whether
    // the chunk is whole, cut or overflowing.
    void Line(const RiffChunk& c, const std::string& name) {
        EXPECT_LE(c.DataPosition(), c.readableEnd);
        EXPECT_LE(c.readableEnd, c.dataEnd);
        text += std::to_string(c.depth) + " " + name + " @" + std::to_string(c.position) + " " +
                std::to_string(c.Available()) + (c.cut ? " c" : "") + (c.overflows ? " o" : "") + "\n";
    }
    std::string m_refuse;
};

TEST(RiffWalker, WalksListsAndChunksWithTheirBounds) {
    // The innermost chunk takes 8 + 1 + 1 pad = 10 bytes, and each of the 20 lists adds 12, a
    // header and a type.
    std::string deep = Chunk("core", "x");
    for (int i = 0; i < 20; ++i) deep = List("deep", deep);
    // Lists down to depth 15 are shown, the chunks of none deeper than 14.
    std::string deepTrace;
    // The list at depth d starts after d wrappers of 12 bytes. Its data is what the remaining 20 -
    // d lists and the 10 bytes of "core" take, less its own 8-byte header: 242 at depth 0.
    for (int d = 0; d < avi::kMaxListDepth; ++d) {
        deepTrace += std::to_string(d) + " LIST.deep @" + std::to_string(12 * d) + " " + std::to_string(12 * (20 - d) + 2) + "\n";
    }
    // Lists close innermost first, and the deepest one shown gets its end too, though nothing
    // inside it was visited.
    for (int d = avi::kMaxListDepth - 1; d >= 0; --d) deepTrace += std::to_string(d) + " end\n";

    struct Case {
        const char* name;
        std::string bytes;
        std::string refuse;
        RiffStatus status;
        std::string trace;
    };
    // In the first case avih lies at 12 + 12 = 24 and strl at 24 + 8 + 56 = 88. In the second strh
    // claims 200 bytes, but its list ends at 28, which leaves 28 - 20 = 8 and sets "o", not "c";
    // the walk still ends Ok. A chunk or header cut by the end of the bytes gives NeedMore
    // instead, and a refusal Damaged, with the open list still getting its end.
    const Case cases[] = {
        {"nested lists",
         Chunk("RIFF", "AVI " + List("hdrl", Chunk("avih", std::string(56, 'h')) + List("strl", Chunk("strh", "ab"))) +
                           List("movi", Chunk("00dc", "1234"))) +
             Chunk("idx1", std::string(16, 'i')),
         "", RiffStatus::Ok,
         "0 RIFF.AVI  @0 126\n1 LIST.hdrl @12 90\n2 avih @24 56\n2 LIST.strl @88 14\n3 strh @100 2\n2 end\n1 end\n"
         "1 LIST.movi @110 16\n2 00dc @122 4\n1 end\n0 end\n0 idx1 @134 16\n"},
        {"a chunk running past its list is cut at the list's end, the list's next sibling follows",
         List("strl", Header("strh", 200) + std::string(8, 's')) + Chunk("JUNK", std::string(220, 'j')), "",
         RiffStatus::Ok, "0 LIST.strl @0 20\n1 strh @12 8 o\n0 end\n0 JUNK @28 220\n"},
        {"odd sizes are padded", Chunk("strn", "abc") + Chunk("strn", "de") + Chunk("JUNK", "x"), "", RiffStatus::Ok,
         "0 strn @0 3\n0 strn @12 2\n0 JUNK @22 1\n"},
        {"lists nested too deep are stepped over", deep, "", RiffStatus::Ok, deepTrace},
        {"a header cut by the end of the file", Chunk("avih", "ab") + "LIS", "", RiffStatus::NeedMore,
         "0 avih @0 2\n"},
        {"a chunk cut by the end of the file is shown, then the walk needs more",
         Chunk("avih", "ab") + Header("00dc", 100) + "1234", "", RiffStatus::NeedMore, "0 avih @0 2\n0 00dc @10 4 c\n"},
        {"a cut list is walked as far as the bytes go",
         Header("RIFF", 1000) + "AVI " + Chunk("avih", "ab"), "", RiffStatus::NeedMore,
         "0 RIFF.AVI  @0 14 c\n1 avih @12 2\n0 end\n"},
        {"a header across its list's end ends the list",
         List("strl", Chunk("strh", "ab") + "strf") + Chunk("JUNK", ""), "", RiffStatus::Ok,
         "0 LIST.strl @0 18\n1 strh @12 2\n0 end\n0 JUNK @26 0\n"},
        {"a list too short for its type is not entered", Chunk("LIST", "ab") + Chunk("JUNK", ""), "",
         RiffStatus::Ok, "0 LIST @0 2\n0 end\n0 JUNK @10 0\n"},
        {"a refused chunk stops the walk as damaged", List("hdrl", Chunk("avih", "") + Chunk("strh", "")), "avih",
         RiffStatus::Damaged, "0 LIST.hdrl @0 20\n1 avih @12 0\n0 end\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace trace(c.refuse);
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(avi::WalkRiff(avi::ReadAtMemory(data, c.bytes.size()), c.bytes.size(), 0, avi::kNoListEnd, trace),
                  c.status);
        EXPECT_EQ(trace.text, c.trace);
    }
}

TEST(RiffWalker, AFailedReadIsDamageAndHeaderBodiesStopAtTheChunk) {
    const std::string bytes = Chunk("avih", "abc") + Chunk("strh", std::string(60, 'x'));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Fails on the first header already, so no visit is made and the trace stays empty.
    const avi::AviReadAt failing = [](std::uint64_t, void*, std::uint32_t) { return false; };
    Trace trace;
    EXPECT_EQ(avi::WalkRiff(failing, bytes.size(), 0, avi::kNoListEnd, trace), RiffStatus::Damaged);
    EXPECT_EQ(trace.text, "");

    // A walk of the strh only: its body is the first 56 of its 60 bytes.
    struct Bodies : RiffVisitor {
        explicit Bodies(avi::AviReadAt r) : readAt(std::move(r)) {}
        Step OnChunk(const RiffChunk& c) override {
            avi::HeaderBody body;
            EXPECT_TRUE(avi::ReadHeaderBody(readAt, c, &body));
            // Four bytes are shown even of the 3-byte avih body, where the fourth lies past
            // body.size and is expected to be zero.
            sizes += std::to_string(body.size) + " " + std::string(body.bytes.begin(), body.bytes.begin() + 4) + ";";
            return Step::Next;
        }
        Step OnList(const RiffChunk&) override { return Step::Next; }
        avi::AviReadAt readAt;
        std::string sizes;
    } bodies(avi::ReadAtMemory(data, bytes.size()));
    EXPECT_EQ(avi::WalkRiff(bodies.readAt, bytes.size(), 0, avi::kNoListEnd, bodies), RiffStatus::Ok);
    // The length is given because the text holds a zero byte, at which a plain literal would end:
    // 7 characters for avih and 8 for strh.
    EXPECT_EQ(bodies.sizes, std::string("3 abc\0;56 xxxx;", 15));
}

}  // namespace
