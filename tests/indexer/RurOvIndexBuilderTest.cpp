// The RurOv AVI index on its own: "idx1" tables made in memory, as a side
// file or inside a recording's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "RurOvIndexBuilder.h"
#include "TestSupport.h"
#include "avi/AviHeaderInfo.h"
#include "win32/Errors.h"

namespace {

const HRESULT kInvalidIndex = HRESULT_FROM_WIN32(1413);

struct Chunk {
    const char* id;
    unsigned flags;
    unsigned offset;
    unsigned size;
};

void PutLe32(std::string& out, unsigned v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// "idx1", its size, then one 16-byte entry per chunk.
std::string Table(const std::vector<Chunk>& chunks) {
    std::string out = "idx1";
    PutLe32(out, static_cast<unsigned>(chunks.size() * 16));
    for (const auto& c : chunks) {
        out.append(c.id, 4);
        PutLe32(out, c.flags);
        PutLe32(out, c.offset);
        PutLe32(out, c.size);
    }
    return out;
}

// Key frame every third picture; one audio chunk after each picture.
std::vector<Chunk> SixPicturesWithSound() {
    std::vector<Chunk> chunks;
    unsigned offset = 4;
    for (unsigned i = 0; i < 6; ++i) {
        chunks.push_back({"00dc", i % 3 == 0 ? 0x10u : 0u, offset, 1000 + i});
        offset += 1008 + i;
        chunks.push_back({"01wb", 0x10, offset, 400});
        offset += 408;
    }
    return chunks;
}

struct Built {
    HRESULT hr;
    RurOvIndex index;
};

Built Build(std::string bytes, const RurOvParameters& parameters, const RurOvTablePlace& place) {
    Built b{};
    std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    b.hr = CRurOvIndexBuilder(parameters).Build(f, static_cast<LONGLONG>(bytes.size()), place, &b.index);
    std::fclose(f);
    return b;
}

// 30 pictures a second; 6 audio chunks over 6000 samples at 8000 a second:
// 8 chunks a second, 11250 ticks each.
constexpr RurOvParameters kParameters{30.0, 0, 1, 8000, 6000, 0};

TEST(RurOvIndexBuilder, TimesAndEntriesOfEveryChunk) {
    const Built b = Build(Table(SixPicturesWithSound()), kParameters, {});
    ASSERT_EQ(b.hr, S_OK);
    EXPECT_TRUE(b.index.begun);
    EXPECT_EQ(b.index.frameDuration, 3000u);
    EXPECT_EQ(b.index.audioDuration, 11250u);
    ASSERT_EQ(b.index.chunks.size(), 12u);
    for (ULONG i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const AVI_CHUNK_INFO& video = b.index.chunks[2 * i];
        const AVI_CHUNK_INFO& audio = b.index.chunks[2 * i + 1];
        EXPECT_EQ(video.streamType, VIDEO_STREAM1);
        EXPECT_EQ(video.ulStreamIndex, i);
        EXPECT_EQ(video.ulCTS, 3000 * i);
        EXPECT_EQ(video.llMediaTime, 333'333LL * i + (i + 1) / 3);  // 100 ns, rounded
        EXPECT_EQ(video.bKey, i % 3 == 0 ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(video.ulSize, 1000 + i);
        EXPECT_EQ(audio.streamType, AUDIO_STREAM1);
        EXPECT_EQ(audio.ulCTS, 11250 * i);
    }
    ASSERT_EQ(b.index.videoKeys.size(), 2u);
    EXPECT_EQ(b.index.videoKeys[1].ulTimeCTS, 9000u);
    EXPECT_EQ(b.index.videoKeys[1].ulChunkNumber, 3u);
    EXPECT_EQ(b.index.audio.size(), 6u);
    EXPECT_EQ(b.index.maxVideoPayload, 1005);
    EXPECT_EQ(b.index.maxAudioPayload, 400);
    EXPECT_EQ(b.index.lastVideo.ulTimeCTS, 15000u);
}

// A picture the camera dropped is written as an empty chunk that keeps its
// place on the clock: the pictures after it are shown at their own times,
// not one frame early per drop. The stream indexes count the pictures held.
TEST(RurOvIndexBuilder, AnEmptyPictureChunkKeepsItsFrameTime) {
    const Built b = Build(Table({{"00dc", 0x10, 4, 10},
                                 {"00dc", 0, 22, 0},
                                 {"00dc", 0, 30, 0},
                                 {"00dc", 0, 38, 10},
                                 {"00dc", 0x10, 56, 10}}),
                          kParameters, {});
    ASSERT_EQ(b.hr, S_OK);
    ASSERT_EQ(b.index.chunks.size(), 3u);
    const ULONG times[] = {0, 9000, 12000};
    for (ULONG i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.index.chunks[i].ulStreamIndex, i);
        EXPECT_EQ(b.index.chunks[i].ulCTS, times[i]);
    }
    EXPECT_EQ(b.index.chunks[2].llMediaTime, 1'333'333);
    ASSERT_EQ(b.index.videoKeys.size(), 2u);
    EXPECT_EQ(b.index.videoKeys[1].ulTimeCTS, 12000u);
    EXPECT_EQ(b.index.lastVideo.ulTimeCTS, 12000u);
}

TEST(RurOvIndexBuilder, WhereTheTableIsAndWhatMakesItUnusable) {
    const std::string table = Table(SixPicturesWithSound());
    // The table inside a recording, after 100 bytes of other chunks, with more after it.
    const std::string inside = std::string(100, 'x') + table + "JUNK" + std::string(64, '\0');
    std::string cut = table;
    cut.resize(table.size() - 20);  // the last entry whole, the one before cut off
    struct Case {
        const char* name;
        std::string bytes;
        RurOvParameters parameters;
        RurOvTablePlace place;
        HRESULT result;
        size_t chunks, audioEntries;
        bool begun;
    } cases[] = {
        {"inside the recording at its offset", inside, kParameters, {0, 100, 0}, S_OK, 12, 6, true},
        {"inside, with its size from the caller", inside, kParameters, {0, 100, 8 + 16 * 4}, S_OK, 4, 2, true},
        {"entries cut off at the end", cut, kParameters, {}, S_OK, 10, 5, true},
        {"no table where it is looked for", inside, kParameters, {0, 50, 0}, kInvalidIndex, 0, 0, false},
        {"an offset past the file", table, kParameters, {0, 1 << 20, 0}, kInvalidIndex, 0, 0, false},
        {"a file smaller than an entry", "idx1", kParameters, {}, kInvalidIndex, 0, 0, false},
        {"no first entry in the table", Table({{"02xx", 0, 0, 1}, {"03yy", 0, 0, 1}}), kParameters, {},
         kInvalidIndex, 0, 0, false},
        {"no frame rate", table, {0.0, 0, 1, 8000, 6000, 0}, {}, E_INVALIDARG, 0, 0, false},
        {"a start no 32-bit time can hold", table, {30.0, 2'000'000'000, 1, 8000, 6000, 0}, {}, E_INVALIDARG, 0, 0,
         false},
        {"no audio length: the sound is listed but not indexed", table, {30.0, 0, 1, 8000, 0, 0}, {}, S_OK, 12, 0,
         true},
        // 6 chunks of 1e9 ticks each: the later times would wrap back over the pictures.
        {"sound whose end no 32-bit time can hold is listed but not indexed", table, {30.0, 0, 1, 1, 66667, 0}, {},
         S_OK, 12, 0, true},
        {"empty chunks are left out", Table({{"00dc", 0x10, 4, 10}, {"01wb", 0x10, 20, 0}, {"00dc", 0, 30, 0}}),
         kParameters, {}, S_OK, 1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Built b = Build(c.bytes, c.parameters, c.place);
        EXPECT_EQ(b.hr, c.result);
        EXPECT_EQ(b.index.begun, c.begun);
        EXPECT_EQ(b.index.chunks.size(), c.chunks);
        EXPECT_EQ(b.index.audio.size(), c.audioEntries);
    }
}

// The chunk offsets count from the "movi" list; past 4 GiB the entry and the
// chunk record keep the whole offset (the record in two 32-bit halves).
TEST(RurOvIndexBuilder, OffsetsCountFromTheMoviList) {
    const LONGLONG movi = 0x1'0000'0100LL;
    const Built b = Build(Table(SixPicturesWithSound()), kParameters, {movi, 0, 0});
    ASSERT_EQ(b.hr, S_OK);
    ASSERT_FALSE(b.index.videoKeys.empty());
    EXPECT_EQ(b.index.videoKeys[0].ullOffset, static_cast<ULONGLONG>(movi + 4));
    EXPECT_EQ(b.index.chunks[0].ulOffset, 0x100u + 4);
    EXPECT_EQ(b.index.chunks[0].ulOffsetHigh, 1u);
    EXPECT_EQ(AviChunkOffset(b.index.chunks[0]), static_cast<ULONGLONG>(movi + 4));
}

// A recording written past 1 GB: its idx1 lists the first RIFF part alone,
// its OpenDML indexes every part. Every chunk of both parts is listed where
// it lies, the sound to its end; indexes that cannot be used leave the
// recording to its idx1, as one without them is read.
TEST(RurOvIndexBuilder, OpenDmlRecordingIsListedThroughEveryPart) {
    const std::string good = bptest::ReadFile(bptest::OpenDmlAvi());
    ASSERT_FALSE(good.empty());
    avi::AviHeaderInfo info;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(good.data());
    ASSERT_TRUE(avi::ReadAviHeaderInfo(avi::ReadAtMemory(bytes, good.size()), good.size(), &info));
    const std::size_t secondPart = good.find("AVIX") - 8;
    const std::size_t indx[2] = {good.find("indx"), good.find("indx", good.find("indx") + 4)};
    // 44.1 kHz mono in 2048-byte chunks over 3 s.
    const RurOvParameters parameters{30.0, 0, 1, 44100, 132300, 0};
    const RurOvTablePlace place{LONGLONG(info.moviStart - 4), LONGLONG(info.indexPosition), LONGLONG(info.indexSize)};
    const auto patched = [&](std::size_t at, const std::string& with) {
        return std::string(good).replace(at, with.size(), with);
    };
    const std::string far(8, '\x7f');
    struct Case {
        const char* name;
        std::string bytes;
        size_t pictures;
    } cases[] = {
        {"both parts, through the OpenDML indexes", good, 90},
        {"a super index naming a place past the file: the idx1", patched(indx[0] + 8 + 24 + 16, far), 52},
        {"a standard index of another kind: the idx1", patched(good.find("ix01") + 8 + 3, std::string(1, '\2')), 52},
        {"no super index (an idx1-only recording)", patched(indx[1], "JUNK"), 52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built b = Build(c.bytes, parameters, place);
        ASSERT_EQ(b.hr, S_OK);
        size_t pictures = 0, sounds = 0;
        ULONG lastSound = 0;
        for (const AVI_CHUNK_INFO& chunk : b.index.chunks) {
            // Each listed chunk is at its place in the file, of its size.
            ASSERT_LE(size_t(chunk.ulOffset) + 8, c.bytes.size());
            const std::string header = c.bytes.substr(chunk.ulOffset, 8);
            std::uint32_t size = 0;
            std::memcpy(&size, header.data() + 4, 4);
            EXPECT_EQ(header.substr(0, 4), chunk.streamType == VIDEO_STREAM1 ? "00dc" : "01wb") << chunk.ulIndex;
            EXPECT_EQ(size, chunk.ulSize) << chunk.ulIndex;
            if (chunk.streamType == VIDEO_STREAM1) {
                EXPECT_EQ(chunk.ulCTS, 3000u * pictures);
                EXPECT_EQ(chunk.bKey == VARIANT_TRUE, pictures % 30 == 0) << pictures;
                EXPECT_EQ(chunk.ulOffset > secondPart, pictures >= size_t(bptest::kOpenDmlSecondPartFrame)) << pictures;
                ++pictures;
            } else {
                lastSound = chunk.ulCTS;
                ++sounds;
            }
        }
        EXPECT_EQ(pictures, c.pictures);
        EXPECT_EQ(b.index.videoKeys.size(), c.pictures == 90 ? 3u : 2u);
        if (c.pictures == 90) {
            EXPECT_EQ(sounds, 130u);
            EXPECT_GT(lastSound, 2u * 90000) << "the sound runs to the end";
            EXPECT_EQ(b.index.lastVideo.ulTimeCTS, 89u * 3000);
        }
    }
}

}  // namespace

namespace {

// ffprobe's times (100 ns) of the packets of stream `stream` of a file.
std::vector<long long> FfprobePacketTimes(const std::filesystem::path& file, int stream) {
    const std::string csv = bptest::RunOrFail("ffprobe -v error -select_streams " + std::to_string(stream) +
                                              " -show_entries packet=pts_time -of csv=p=0 " +
                                              bptest::ShellQuote(file.string()));
    std::vector<long long> times;
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::llround(std::strtod(line.c_str(), nullptr) * 1e7));
    return times;
}

}  // namespace

// A camera recording of PCM sound in chunks of 1,024 samples and a shorter
// last one, whole, cut inside its idx1 (the camera lost power while it wrote
// the index, last) and cut inside its movi list before any idx1 (it lost
// power before it wrote the index). Each chunk the cut leaves whole is
// listed, the ones no index lists found in the movi list with their key
// frames, and each sound chunk is timed by the samples before it: as ffprobe
// times the recording read without its index. Before, each sound chunk took
// an even share of the sound's length, so the short last chunk put every
// later chunk early (48 ms by 2 s), and a cut index, listing fewer chunks,
// would put them late; a recording without its idx1 had no list at all.
TEST(RurOvIndexBuilder, SoundIsTimedBySamplesBeforeEachChunkWholeOrCut) {
    const std::string whole = bptest::ReadFile(bptest::Fixture(
        "indexer-avi-pcm-8khz.avi",
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=2.5 -f lavfi -i "
        "sine=frequency=440:sample_rate=8000:duration=2.5 -c:v libx264 -preset ultrafast -bf 0 -g 15 -c:a pcm_s16le "
        "-ac 1 -f avi \"$OUT\""));
    const std::size_t idx1 = whole.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    const std::size_t entries = (whole.size() - idx1 - 8) / 16;
    // The recording without its index, as ffprobe reads it.
    bptest::TempDir dir;
    const std::filesystem::path bare = dir / "bare.avi";
    bptest::WriteFile(bare, whole.substr(0, idx1));
    const std::vector<long long> soundTimes = FfprobePacketTimes(bare, 1);
    ASSERT_EQ(soundTimes.size(), 20u);  // 2.5 s of 1,024-sample chunks
    const RurOvParameters parameters{30.0, 0, 1, 8000, 20000, 0};

    std::vector<AVI_CHUNK_INFO> wholeList;
    // The chunks of the whole list that lie wholly before `end`.
    const auto wholeBefore = [&](std::size_t end) {
        std::size_t n = 0;
        while (n < wholeList.size() && AviChunkOffset(wholeList[n]) + 8 + wholeList[n].ulSize <= end) ++n;
        return n;
    };
    // Cut inside its movi list: halfway into the 30th chunk, and inside the
    // header of the 45th (once the whole list gives their places).
    const auto insideChunk = [&](std::size_t n, std::size_t into) {
        return std::size_t(AviChunkOffset(wholeList.at(n))) + into;
    };
    for (const int c : {0, 1, 2, 3, 4, 5}) {
        const std::size_t size = c == 0   ? whole.size()
                                 : c == 1 ? idx1 + 8 + entries * 16 - 1
                                 : c == 2 ? idx1 + 8 + entries * 8 + 5
                                 : c == 3 ? idx1 + 8 + 3
                                 : c == 4 ? insideChunk(30, 8 + wholeList.at(30).ulSize / 2)
                                          : insideChunk(45, 5);
        SCOPED_TRACE(size);
        const std::string bytes = whole.substr(0, size);
        avi::AviHeaderInfo info;
        avi::CutIdx1 cut;
        ASSERT_TRUE(avi::ReadAviHeaderInfo(
            avi::ReadAtMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), bytes.size(), &info,
            &cut));
        EXPECT_EQ(cut.fileSize != 0, c >= 1 && c <= 3);
        const Built b = Build(bytes, parameters,
                              {LONGLONG(info.moviStart - 4), LONGLONG(info.indexPosition), LONGLONG(info.indexSize)});
        ASSERT_EQ(b.hr, S_OK);
        const std::size_t listed = c <= 3 ? entries : wholeBefore(size);
        ASSERT_EQ(b.index.chunks.size(), listed);
        std::vector<long long> heard;
        for (const AVI_CHUNK_INFO& chunk : b.index.chunks)
            if (chunk.streamType == AUDIO_STREAM1) heard.push_back(chunk.llMediaTime);
        ASSERT_LE(heard.size(), soundTimes.size());
        EXPECT_EQ(heard.size() == soundTimes.size(), c <= 3);
        // To the 90 kHz tick the times are kept in.
        for (std::size_t n = 0; n < heard.size(); ++n) EXPECT_NEAR(heard[n], soundTimes[n], 112) << "sound chunk " << n;
        EXPECT_EQ(b.index.audio.size(), heard.size());
        if (wholeList.empty()) {
            EXPECT_EQ(b.index.videoKeys.size(), 5u);
            wholeList = b.index.chunks;
            continue;
        }
        EXPECT_EQ(b.index.videoKeys.size(),
                  std::size_t(std::count_if(wholeList.begin(), wholeList.begin() + long(listed), [](const AVI_CHUNK_INFO& w) {
                      return w.streamType == VIDEO_STREAM1 && w.bKey == VARIANT_TRUE;
                  })));
        for (std::size_t n = 0; n < listed; ++n) {
            EXPECT_EQ(AviChunkOffset(b.index.chunks[n]), AviChunkOffset(wholeList[n])) << n;
            EXPECT_EQ(b.index.chunks[n].ulSize, wholeList[n].ulSize) << n;
            EXPECT_EQ(b.index.chunks[n].bKey, wholeList[n].bKey) << n;
            EXPECT_EQ(b.index.chunks[n].ulCTS, wholeList[n].ulCTS) << n;
        }
    }
}

// MP3 sound in an AVI has no fixed sample size: each chunk is one frame of
// the stream header's scale over its rate, and the header counts them. A
// camera recording cut inside its movi list, played from a walk of it, holds
// fewer chunks than that count: shared out over the count's whole length,
// each chunk was stretched (68 of 118 frames spread over 2.9 s where they
// last 1.8 s), the sound heard ever later than its pictures. Whole or cut,
// every chunk is at ffprobe's time.
TEST(RurOvIndexBuilder, SoundOfWholeFramesIsTimedByFrameWholeOrCut) {
    const std::string whole = bptest::ReadFile(bptest::Fixture(
        "indexer-avi-mp3.avi",
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=2 -f lavfi -i "
        "sine=frequency=440:sample_rate=22050:duration=2 -c:v libx264 -preset ultrafast -bf 0 -g 15 -c:a libmp3lame "
        "-b:a 32k -ac 1 -f avi \"$OUT\""));
    avi::AviHeaderInfo info;
    ASSERT_TRUE(avi::ReadAviHeaderInfo(
        avi::ReadAtMemory(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size()), whole.size(), &info));
    ASSERT_EQ(info.audioSampleSize, 0u);
    const RurOvParameters parameters{30.0, 0, LONG(info.audioScale), LONG(info.audioRate), LONG(info.audioLength), 0};
    for (const std::size_t size : {whole.size(), whole.size() * 6 / 10}) {
        SCOPED_TRACE(size);
        bptest::TempDir dir;
        const std::filesystem::path file = dir / "rec.avi";
        bptest::WriteFile(file, whole.substr(0, size));
        const std::vector<long long> soundTimes = FfprobePacketTimes(file, 1);
        ASSERT_GT(soundTimes.size(), 20u);
        const Built b = Build(whole.substr(0, size), parameters,
                              {LONGLONG(info.moviStart - 4), LONGLONG(info.indexPosition), LONGLONG(info.indexSize)});
        ASSERT_EQ(b.hr, S_OK);
        std::vector<long long> heard;
        for (const AVI_CHUNK_INFO& chunk : b.index.chunks)
            if (chunk.streamType == AUDIO_STREAM1) heard.push_back(chunk.llMediaTime);
        ASSERT_EQ(heard.size(), soundTimes.size());
        // To the 90 kHz tick the times are kept in.
        for (std::size_t n = 0; n < heard.size(); ++n) EXPECT_NEAR(heard[n], soundTimes[n], 112) << "sound chunk " << n;
    }
}
