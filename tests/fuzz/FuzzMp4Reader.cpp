// The ISO BMFF reader over arbitrary bytes: open, then every library call
// the parser makes, on every track and (up to a bound) every sample.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mp4/MoovLocator.h"
#include "mp4/Mp4ByteSource.h"
#include "mp4/Mp4Reader.h"

namespace {
// The location search runs first on a bare memory source, so it is exercised even by inputs the
// reader then refuses to open. For the rest, one open handle serves every query, and the walk goes
// track by track: properties first, then samples. Results are added to g_sink so that they are
// used; their values are not checked.
std::uint64_t g_sink = 0;
constexpr std::uint32_t kSamplesWalked = 20000;
constexpr std::uint32_t kLargestRead = 1u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The search is told the file is twice as long as the bytes held, as with a file still
    // arriving: for 1,000 bytes it hears 2,000, so an offset of 1,500 is within the stated length
    // yet cannot be read.
    mp4::CMp4MemorySource head(std::span<const std::uint8_t>(data, size));
    MoovLocation location;
    if (LocateMoov(head, static_cast<std::int64_t>(size) * 2, &location)) g_sink += location.moovOffset;

    Mp4FileHolder file(MP4ReadFromBytes(data, size));
    if (!file) return 0;
    MP4FileHandle h = file.get();
    g_sink += MP4Info(h).size() + MP4GetDuration(h) + MP4GetTimeScale(h);
    for (std::uint32_t t = 0; t < MP4GetNumberOfTracks(h); ++t) {
        MP4TrackId id = MP4FindTrackId(h, static_cast<std::uint16_t>(t));
        const char* type = MP4GetTrackType(h, id);
        const char* name = MP4GetTrackMediaDataName(h, id);
        // Both strings may come back null for a track, so the first character is read only after a
        // check.
        g_sink += (type ? type[0] : 0) + (name ? name[0] : 0);
        g_sink += MP4GetTrackDuration(h, id) + MP4GetTrackTimeScale(h, id) + MP4GetTrackBitRate(h, id);
        g_sink += MP4GetTrackVideoWidth(h, id) + MP4GetTrackVideoHeight(h, id) + MP4GetTrackEsdsObjectTypeId(h, id);
        g_sink += static_cast<std::uint64_t>(MP4GetTrackAudioChannels(h, id));
        std::uint8_t profile = 0, level = 0;
        std::uint32_t lengthSize = 0;
        MP4GetTrackH264ProfileLevel(h, id, &profile, &level);
        MP4GetTrackH264LengthSize(h, id, &lengthSize);
        std::vector<std::vector<std::uint8_t>> sps, pps;
        MP4GetTrackH264SeqPictHeaders(h, id, &sps, &pps);
        std::vector<std::uint8_t> config;
        MP4GetTrackESConfiguration(h, id, &config);
        std::uint64_t value = 0;
        // The avc1 paths are asked of every track, whatever its type, and the value counts only
        // when the call reports success.
        for (const char* property : {"mdia.mdhd.language", "mdia.minf.stbl.stsd.avc1.avcC.numOfSequenceParameterSets",
                                     "mdia.minf.stbl.stsd.avc1.avcC.numOfPictureParameterSets",
                                     "mdia.minf.stbl.stsd.avc1.avcC.lengthSizeMinusOne"})
            if (MP4GetTrackIntegerProperty(h, id, property, &value)) g_sink += value;

        const std::uint32_t samples = MP4GetTrackNumberOfSamples(h, id);
        // The cap keeps a sample size claimed by the input from deciding the allocation: a claim
        // of 5,000,000 gives 1,048,577 bytes. The extra byte keeps the buffer from being empty
        // when the largest size is 0.
        std::vector<std::uint8_t> buffer(std::min(MP4GetTrackMaxSampleSize(h, id), kLargestRead) + 1);
        // Sample numbers start at 1, and the walk goes one past the last on purpose: 3 samples are
        // asked for as 1 to 4, so the refusal of a bad number is covered too.
        for (std::uint32_t n = 1; n <= samples + 1 && n <= kSamplesWalked; ++n) {
            g_sink += MP4GetSampleTime(h, id, n) + MP4GetSampleFileOffset(h, id, n) + MP4GetSampleSize(h, id, n);
            g_sink += static_cast<std::uint64_t>(MP4GetSampleSync(h, id, n));
            std::uint8_t* p = buffer.data();
            // The length goes in as the buffer's capacity and comes back as the sample's size, so
            // it and the pointer are set afresh for each sample. A length of 0 is skipped below,
            // as length - 1 would wrap.
            std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
            if (MP4ReadSample(h, id, n, &p, &length) && length) g_sink += p[length - 1];
        }
        // A jump back and to the end, as the track set-up asks.
        g_sink += MP4GetSampleFileOffset(h, id, samples) + MP4GetSampleTime(h, id, samples - 1);
    }
    return 0;
}
