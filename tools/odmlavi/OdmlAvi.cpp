// odmlavi: rewrites a small AVI as the two-part OpenDML file that every
// writer makes of a recording past 1 GB, so that tests can play one without
// writing a gigabyte.
//
//   odmlavi [--no-idx1] IN OUT FRAME
//
// IN is an AVI with an "idx1" (ffmpeg's, say); FRAME is the first video
// picture (0-based) of the second part. With --no-idx1 OUT has no idx1, as
// from a writer that keeps only the OpenDML indexes. OUT is laid out as such
// a writer lays out a long recording:
//   RIFF "AVI "  LIST hdrl (avih with the first part's frame count; per
//                stream strl: strh, strf, indx, then the stream's other
//                chunks; LIST odml with dmlh and the total frame count),
//                the other chunks before the media data as IN has them,
//                LIST movi (the first part's chunks, then ix## per stream),
//                idx1 (the first part's chunks only; none with --no-idx1)
//   RIFF "AVIX"  LIST movi (the rest of the chunks, then ix## per stream)
// The first part ends after the picture before FRAME, so the second may begin
// with sound, as it does when the writer crosses 1 GB between chunks.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "avi/AviFormat.h"
#include "avi/OpenDmlIndex.h"
#include "avi/RiffWalker.h"

namespace {

using namespace avi;

// A test input of a few seconds; anything far larger is not what this is for.
constexpr std::size_t kMaxInputSize = 512u * 1024 * 1024;
// As a writer reserves them: room for 256 standard indexes per stream.
constexpr std::size_t kSuperIndexCapacity = 256;
constexpr std::size_t kDmlhSize = 248;
constexpr std::uint32_t kJunk = AviFourcc("JUNK");
constexpr std::uint32_t kStrl = AviFourcc("strl");

struct Chunk {
    std::uint32_t id = 0;
    std::string data;
};

struct MediaChunk {
    std::uint32_t id = 0;
    std::string data;
    bool key = false;
};

struct Input {
    std::string avih;
    std::vector<std::vector<Chunk>> streamLists;  // each strl's chunks but JUNK and indx
    std::vector<Chunk> beforeMovi;                 // top-level chunks between hdrl and movi, as they are
    std::vector<MediaChunk> media;
    std::vector<AviIdx1Entry> idx1;
};

void Put16(std::string& out, std::uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void Put64(std::string& out, std::uint64_t v) {
    Put32(out, std::uint32_t(v));
    Put32(out, std::uint32_t(v >> 32));
}
void Set32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
std::string Fourcc(std::uint32_t id) { return std::string(reinterpret_cast<const char*>(&id), 4); }

std::string ChunkBytes(std::uint32_t id, const std::string& data) {
    std::string out = Fourcc(id);
    Put32(out, std::uint32_t(data.size()));
    out += data;
    if (data.size() & 1) out.push_back('\0');
    return out;
}
std::string ListBytes(std::uint32_t type, const std::string& body) { return ChunkBytes(kList, Fourcc(type) + body); }

class InputWalk : public RiffVisitor {
public:
    InputWalk(const std::string& bytes, Input& input) : m_bytes(bytes), m_input(input) {}

    Step OnList(const RiffChunk& list) override {
        if (!list.HasListType() || list.overflows || list.cut) return Fail("a list runs past its end");
        if (list.depth == 0 && list.listType == kHdrl) return Step::Enter;
        if (list.depth == 1 && list.listType == kStrl) {
            m_input.streamLists.emplace_back();
            m_inStreamList = true;
            return Step::Enter;
        }
        if (list.depth == 0 && list.listType == kMovi) {
            m_seenMovi = true;
            return Step::Enter;
        }
        if (list.depth == 0 && !m_seenMovi) m_input.beforeMovi.push_back({list.id, Data(list)});
        return Step::Next;
    }

    void OnListEnd(const RiffChunk& list) override {
        if (list.depth == 1) m_inStreamList = false;
    }

    Step OnChunk(const RiffChunk& chunk) override {
        if (chunk.cut || chunk.overflows) return Fail("a chunk runs past its list or the file");
        if (chunk.depth == 1 && chunk.id == kAvih) {
            m_input.avih = Data(chunk);
        } else if (chunk.depth == 2 && m_inStreamList && chunk.id != kJunk && chunk.id != kIndx) {
            m_input.streamLists.back().push_back({chunk.id, Data(chunk)});
        } else if (chunk.depth == 1 && m_seenMovi && (IsVideoChunk(chunk.id) || IsAudioChunk(chunk.id))) {
            m_input.media.push_back({chunk.id, Data(chunk), false});
        } else if (chunk.depth == 0 && chunk.id == kIdx1) {
            const std::string data = Data(chunk);
            m_input.idx1 = DecodeIdx1(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        } else if (chunk.depth == 0 && !m_seenMovi) {
            m_input.beforeMovi.push_back({chunk.id, Data(chunk)});
        }
        return Step::Next;
    }

    std::string error;

private:
    Step Fail(const char* why) {
        error = why;
        return Step::Refuse;
    }
    std::string Data(const RiffChunk& chunk) const {
        return m_bytes.substr(std::size_t(chunk.DataPosition()), chunk.Available());
    }

    const std::string& m_bytes;
    Input& m_input;
    bool m_inStreamList = false;
    bool m_seenMovi = false;
};

bool ReadInput(const std::string& path, Input& input, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error = "cannot open " + path, false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > kMaxInputSize) return error = path + " is larger than a test recording", false;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "AVI ") != 0) {
        return error = path + " is no RIFF AVI file", false;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint64_t riffEnd = std::min<std::uint64_t>(8 + std::uint64_t(Le32(data + 4)), bytes.size());
    InputWalk walk(bytes, input);
    if (WalkRiff(ReadAtMemory(data, bytes.size()), bytes.size(), 12, riffEnd, walk) != RiffStatus::Ok) {
        const std::string why = walk.error.empty() ? std::string("the RIFF structure cannot be read") : walk.error;
        return error = path + ": " + why, false;
    }
    if (input.avih.size() < kHeaderBodySize || input.streamLists.empty() || input.media.empty()) {
        return error = path + " lacks a main header, a stream list or media chunks", false;
    }
    if (input.streamLists.size() > kMaxStreams) return error = path + " has too many streams", false;
    // The key frames are the idx1's: its entries follow the media chunks in order.
    std::size_t e = 0;
    for (MediaChunk& chunk : input.media) {
        while (e < input.idx1.size() && !IsVideoChunk(input.idx1[e].ckid) && !IsAudioChunk(input.idx1[e].ckid)) ++e;
        if (e == input.idx1.size() || input.idx1[e].ckid != chunk.id || input.idx1[e].dwSize != chunk.data.size()) {
            return error = path + ": its idx1 does not list the media chunks in order", false;
        }
        chunk.key = (input.idx1[e].dwFlags & kIdx1KeyFrame) != 0;
        ++e;
    }
    return true;
}

struct IndexEntry {
    std::uint64_t dataPosition;
    std::uint32_t size;
    bool key;
};

// A movi list of `chunks` placed at `moviAt`, closed by one standard index per
// stream (of the chunk ids `chunkIds`): `ixAt` gets each index's position and
// size with its header, `counts` its entries, `headers` (when given) the
// position of each chunk's header.
std::string MoviList(const std::vector<const MediaChunk*>& chunks, std::uint64_t moviAt, std::size_t streams,
                     const std::vector<std::uint32_t>& chunkIds,
                     std::vector<std::pair<std::uint64_t, std::uint32_t>>& ixAt, std::vector<std::uint32_t>& counts,
                     std::vector<std::uint64_t>* headers) {
    const std::uint64_t base = moviAt + 8;  // the "movi" code: what the offsets count from
    std::string body = Fourcc(kMovi);
    std::vector<std::vector<IndexEntry>> entries(streams);
    for (const MediaChunk* c : chunks) {
        const std::size_t stream = std::size_t(StreamNumber(c->id));
        const std::uint64_t header = moviAt + 8 + body.size();
        entries[stream].push_back({header + 8, std::uint32_t(c->data.size()), c->key});
        if (headers != nullptr) headers->push_back(header);
        body += ChunkBytes(c->id, c->data);
    }
    ixAt.assign(streams, {0, 0});
    counts.assign(streams, 0);
    for (std::size_t s = 0; s < streams; ++s) {
        std::string ix;
        Put16(ix, 2);     // two 32-bit words an entry
        ix.push_back(0);  // sub-type
        ix.push_back(char(kIndexOfChunks));
        Put32(ix, std::uint32_t(entries[s].size()));
        Put32(ix, chunkIds[s]);
        Put64(ix, base);
        Put32(ix, 0);
        for (const IndexEntry& e : entries[s]) {
            Put32(ix, std::uint32_t(e.dataPosition - base));
            Put32(ix, e.size | (e.key ? 0 : kOpenDmlDeltaFrame));
        }
        const char name[5] = {'i', 'x', char('0' + s / 10), char('0' + s % 10), 0};
        ixAt[s] = {moviAt + 8 + body.size(), std::uint32_t(ix.size() + 8)};
        counts[s] = std::uint32_t(entries[s].size());
        body += ChunkBytes(AviFourcc(name), ix);
    }
    return ChunkBytes(kList, body);
}

bool Write(const Input& input, std::size_t splitFrame, const std::string& path, bool withIdx1,
           std::string& error) {
    const std::size_t streams = input.streamLists.size();
    int videoStream = -1;
    std::vector<std::uint16_t> blockAlign(streams, 0);
    std::vector<bool> audio(streams, false);
    for (std::size_t s = 0; s < streams; ++s) {
        for (const Chunk& c : input.streamLists[s]) {
            if (c.id == kStrh && c.data.size() >= 4) {
                const std::uint32_t type = Le32(reinterpret_cast<const std::uint8_t*>(c.data.data()));
                if (type == kVids && videoStream < 0) videoStream = int(s);
                audio[s] = type == kAuds;
            }
            if (c.id == kStrf && c.data.size() >= 14) {
                blockAlign[s] = Le16(reinterpret_cast<const std::uint8_t*>(c.data.data()) + 12);
            }
        }
    }
    if (videoStream < 0) return error = "the input has no video stream", false;
    for (const MediaChunk& c : input.media) {
        const int s = StreamNumber(c.id);
        if (s < 0 || std::size_t(s) >= streams) return error = "a media chunk names a stream the input lacks", false;
    }
    // The first part ends after the picture before `splitFrame`; chunks of
    // other streams after that picture open the second.
    std::vector<const MediaChunk*> first, second;
    std::size_t pictures = 0, totalPictures = 0;
    for (const MediaChunk& c : input.media) {
        const bool picture = StreamNumber(c.id) == videoStream;
        if (picture) ++totalPictures;
        if (pictures < splitFrame) {
            first.push_back(&c);
            if (picture) ++pictures;
        } else {
            second.push_back(&c);
        }
    }
    if (splitFrame == 0 || pictures < splitFrame || second.empty()) {
        return error = "the split frame must lie inside the recording, after its first picture", false;
    }

    // The header list, with its super indexes filled in once the parts are laid out.
    std::string headerList = Fourcc(kHdrl);
    std::string avih = input.avih;
    Set32(avih, 16, std::uint32_t(splitFrame));  // dwTotalFrames: the first part's pictures
    headerList += ChunkBytes(kAvih, avih);
    std::vector<std::size_t> indxAt(streams);
    for (std::size_t s = 0; s < streams; ++s) {
        std::string strl = Fourcc(kStrl);
        std::size_t at = 0;
        bool placed = false;
        for (const Chunk& c : input.streamLists[s]) {
            strl += ChunkBytes(c.id, c.data);
            if (c.id == kStrf && !placed) {
                at = strl.size();
                strl += ChunkBytes(kIndx, std::string(kIndexHeaderSize + kSuperIndexCapacity * 16, '\0'));
                placed = true;
            }
        }
        if (!placed) return error = "a stream list has no format chunk", false;
        // Where this stream's indx data lies inside the header list's body.
        indxAt[s] = headerList.size() + 8 + at + 8;
        headerList += ChunkBytes(kList, strl);
    }
    std::string dmlh(kDmlhSize, '\0');
    Set32(dmlh, 0, std::uint32_t(totalPictures));
    headerList += ListBytes(kOdml, ChunkBytes(kDmlh, dmlh));

    std::string out = "RIFF" + std::string(4, '\0') + "AVI ";
    const std::size_t hdrlAt = out.size();
    out += ChunkBytes(kList, headerList);
    for (const Chunk& c : input.beforeMovi) out += ChunkBytes(c.id, c.data);

    std::vector<std::uint32_t> chunkIds(streams, 0);
    for (const MediaChunk& c : input.media) {
        const std::size_t s = std::size_t(StreamNumber(c.id));
        if (chunkIds[s] == 0) chunkIds[s] = c.id;
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ix1, ix2;
    std::vector<std::uint32_t> counts1, counts2;
    std::vector<std::uint64_t> headers;
    const std::uint64_t movi1 = out.size();
    out += MoviList(first, movi1, streams, chunkIds, ix1, counts1, &headers);
    // The idx1 offsets count from the "movi" code to each chunk's header.
    std::string idx1;
    for (std::size_t i = 0; i < first.size(); ++i) {
        const bool isAudio = audio[std::size_t(StreamNumber(first[i]->id))];
        Put32(idx1, first[i]->id);
        Put32(idx1, first[i]->key || isAudio ? kIdx1KeyFrame : 0);
        Put32(idx1, std::uint32_t(headers[i] - (movi1 + 8)));
        Put32(idx1, std::uint32_t(first[i]->data.size()));
    }
    if (withIdx1) out += ChunkBytes(kIdx1, idx1);
    Set32(out, 4, std::uint32_t(out.size() - 8));

    const std::size_t avixAt = out.size();
    out += "RIFF" + std::string(4, '\0') + "AVIX";
    out += MoviList(second, out.size(), streams, chunkIds, ix2, counts2, nullptr);
    Set32(out, avixAt + 4, std::uint32_t(out.size() - avixAt - 8));

    for (std::size_t s = 0; s < streams; ++s) {
        std::string super;
        Put16(super, 4);     // four 32-bit words an entry
        super.push_back(0);  // sub-type
        super.push_back(char(kIndexOfIndexes));
        Put32(super, 2);
        Put32(super, chunkIds[s]);
        super += std::string(12, '\0');
        for (const auto& [ix, counts] : {std::pair{&ix1, &counts1}, std::pair{&ix2, &counts2}}) {
            Put64(super, (*ix)[s].first);
            Put32(super, (*ix)[s].second);
            // The part's duration: pictures, or for sound its samples.
            std::uint64_t duration = (*counts)[s];
            if (audio[s] && blockAlign[s] != 0) {
                const std::vector<const MediaChunk*>& part = ix == &ix1 ? first : second;
                std::uint64_t bytes = 0;
                for (const MediaChunk* c : part) {
                    if (std::size_t(StreamNumber(c->id)) == s) bytes += c->data.size();
                }
                duration = bytes / blockAlign[s];
            }
            Put32(super, std::uint32_t(duration));
        }
        out.replace(hdrlAt + 8 + indxAt[s], super.size(), super);
    }

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.write(out.data(), std::streamsize(out.size())) || !file.flush()) {
        return error = "cannot write " + path, false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool withIdx1 = !(argc > 1 && std::strcmp(argv[1], "--no-idx1") == 0);
    if (!withIdx1) {
        --argc;
        ++argv;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: odmlavi [--no-idx1] IN OUT FRAME\n"
                             "Rewrites the AVI IN as a two-part OpenDML AVI OUT whose second part starts at\n"
                             "video picture FRAME (0-based); with --no-idx1, OUT has no idx1.\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long long frame = std::strtoull(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0') {
        std::fprintf(stderr, "odmlavi: FRAME must be a number, not \"%s\"\n", argv[3]);
        return 2;
    }
    Input input;
    std::string error;
    if (!ReadInput(argv[1], input, error) || !Write(input, std::size_t(frame), argv[2], withIdx1, error)) {
        std::fprintf(stderr, "odmlavi: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
