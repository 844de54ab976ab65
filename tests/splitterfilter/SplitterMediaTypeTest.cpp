// The media type each output pin offers, per container, pinned byte for byte:
// the decoders downstream were tuned against these exact types (the
// parameter sets, the aspect and interlace fields, the audio configuration
// after the wave format), so moving the code that builds them must leave
// every byte as it is. Each line is the pin's name and the MD5 of its type:
// the three GUIDs, the sample flags and size, and the format block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "PlaybackGraph.h"
#include "TestSupport.h"
#include "dshow/MediaType.h"
#include "win32/Strings.h"

using namespace splitterfiltertest;

namespace {

// Connects recordings of several containers to the splitter and compares what its output pins
// offer with stored lines of text. For each case the test builds a graph, OfferedTypes walks the
// splitter's pins, and TypeDigest hashes the type a pin offers, using Append to collect the raw
// bytes. The order and width of the appended fields are part of the stored digests, so changing
// either changes every digest even when the splitter offers the same types.
template <typename T>
void Append(std::vector<uint8_t>& bytes, const T& value) {
    // Copies the value's memory as it lies, so T must be a plain type without padding or pointers.
    // Padding could hold anything, and a pointer would differ from run to run.
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

// The format block goes in by content and its address stays out, so equal types give equal digests
// in different runs.
std::string TypeDigest(const AM_MEDIA_TYPE& mt) {
    std::vector<uint8_t> bytes;
    Append(bytes, mt.majortype);
    Append(bytes, mt.subtype);
    Append(bytes, mt.formattype);
    Append(bytes, mt.bFixedSizeSamples);
    Append(bytes, mt.bTemporalCompression);
    Append(bytes, mt.lSampleSize);
    Append(bytes, mt.cbFormat);
    // The block's size has been appended already, so a type with no block still differs from one
    // with a block. A null pointer adds no bytes.
    if (mt.pbFormat != nullptr) bytes.insert(bytes.end(), mt.pbFormat, mt.pbFormat + mt.cbFormat);
    uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), int(bytes.size()));
    // Two digits for each of 16 bytes and a closing null. Each snprintf writes two digits and a
    // null that the next one overwrites; the last starts at text + 30 and leaves its null at index
    // 32.
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// "<pin> <digest>" for every output pin, in the filter's pin order; a pin
// offering other than exactly one type says so.
std::vector<std::string> OfferedTypes(IBaseFilter* splitter) {
    std::vector<std::string> lines;
    IEnumPins* pins = nullptr;
    // One line that matches none of the expected lists, so the failure shows up in the comparison.
    if (FAILED(splitter->EnumPins(&pins))) return {"no pins"};
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction = PINDIR_INPUT;
        pin->QueryDirection(&direction);
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        // QueryPinInfo adds a reference to the owning filter. Without this release the splitter
        // would outlive its graph.
        if (info.pFilter != nullptr) info.pFilter->Release();
        std::string line = WideToUtf8(info.achName);
        IEnumMediaTypes* types = nullptr;
        // Input pins are passed over. An output pin that cannot list its types gets no line, which
        // makes the list too short and fails the comparison.
        if (direction == PINDIR_OUTPUT && SUCCEEDED(pin->EnumMediaTypes(&types))) {
            AM_MEDIA_TYPE* mt = nullptr;
            int count = 0;
            while (types->Next(1, &mt, nullptr) == S_OK) {
                // Only the first type is hashed, but all are counted and freed. A pin with two
                // types ends in "(2 types)", and one with none reads "Video Out 1 (0 types)".
                if (count++ == 0) line += " " + TypeDigest(*mt);
                DeleteMediaType(mt);
            }
            if (count != 1) line += " (" + std::to_string(count) + " types)";
            types->Release();
            lines.push_back(line);
        }
        pin->Release();
    }
    pins->Release();
    return lines;
}

// Makes one second of H.264 pictures with the caller's audio options spliced into the command.
// ffmpeg writes a working file and mkvmerge rewrites it, so the splitter reads mkvmerge's layout;
// the && chain stops at the first step that fails.
std::filesystem::path MkvRecording(const std::string& name, const std::string& audio) {
    return bptest::Fixture(name,
                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30 -f lavfi "
                           "-i "
                           "sine=frequency=440:sample_rate=44100 -t 1 -c:v libx264 -preset veryfast "
                           "-pix_fmt yuv420p -g 15 -bf 0 " +
                               audio +
                               " -shortest -f matroska \"$OUT.src.mkv\" && mkvmerge -q -o \"$OUT\" "
                               "\"$OUT.src.mkv\" && rm -f \"$OUT.src.mkv\"");
}

}  // namespace

TEST(SplitterMediaTypes, EachContainerOffersTheSameTypeBytes) {
    struct Case {
        const char* name;
        std::filesystem::path file;
        VIDEO_MODE mode;
        std::vector<std::string> expected;
    };
    // Equal digests in the table are meant: the two cameras offer the same type, interlacing
    // changes the video line but not the audio one, and the two Matroska files differ only in
    // audio. Audio lines come first because the list follows the filter's pin order.
    const Case cases[] = {
        {"kvz, two cameras and two audio tracks",
         Recording("splitterfilter-types",
                   "--duration 1 --gop 15 --two-cameras --two-audio "
                   "\"$OUT/rec.kvz\" -- --idx --xml") /
             "rec.kvz",
         KVZ_VIDEO_MODE,
         {"Audio Out 1 dc498f5985b4d002b6b48c8503b1f7c4", "Audio Out 2 dc498f5985b4d002b6b48c8503b1f7c4",
          "Video Out 1 ab841712de1d99f26fa39989fae61977", "Video Out 2 ab841712de1d99f26fa39989fae61977"}},
        {"kvz, interlaced",
         Recording("splitterfilter-types-interlaced",
                   "--duration 1 --gop 15 --interlaced \"$OUT/rec.kvz\" -- --idx "
                   "--xml") /
             "rec.kvz",
         KVZ_VIDEO_MODE,
         {"Audio Out 1 dc498f5985b4d002b6b48c8503b1f7c4", "Video Out 1 b62e62763326527d945d5c7d19abc402"}},
        {"mp4",
         SdMp4Recording(),
         MP4_SD_VIDEO_MODE,
         {"Audio Out 1 9018c171bf890a6e8c91984de9223171", "Video Out 1 86d244da373418d17dc8698fc75486d7"}},
        {"avi",
         SdAviRecording(),
         RUROV3_SD_VIDEO_MODE,
         {"Audio Out 1 d57e3fb62d56ce702442992fd3ca7a8e", "Video Out 1 bea96a4ec87c68fd4f4c6871cc1cecd2"}},
        {"mkv, mp3",
         MkvRecording("splitterfilter-types-mp3.mkv", "-c:a libmp3lame -ac 2 -b:a 128k"),
         ZRT3_SD_VIDEO_MODE,
         {"Audio Out 1 bf91405d744874f70fae53512cda7578", "Video Out 1 b34b2ac489bd95d78552466db2b1c888"}},
        {"mkv, aac",
         MkvRecording("splitterfilter-types-aac.mkv", "-c:a aac -ac 2 -b:a 64k"),
         ZRT3_SD_VIDEO_MODE,
         {"Audio Out 1 a86210e551aec5e8d92f96d0e993760b", "Video Out 1 b34b2ac489bd95d78552466db2b1c888"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new graph for each case, so no pins or video mode carry over from the container
        // before.
        PlaybackGraph g;
        ASSERT_EQ(S_OK, g.ConnectSplitter(c.file, c.mode)) << bptest::ReadFile(g.log);
        // An expectation and not an assertion, so one changed container does not hide the results
        // of the others.
        EXPECT_EQ(c.expected, OfferedTypes(g.splitter));
    }
}
