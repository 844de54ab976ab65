/*
 * Chooses between a stream's own parameter sets and built-in headers, and packs the choice into
 * one setup record. The configuration reader's result decides the path: parsed data is copied into
 * a fixed-size record, unusable data leads to a lookup by picture size, and a damaged SPS ends the
 * set-up.
 */
#include "KVZVideoStreamSetup.h"

#include <algorithm>

#include "KVZDefaultCodecHeaders.h"
#include "KVZStreamReaders.h"

namespace kvzparse {
namespace {

constexpr int kDefaultWidth = 720;
constexpr int kDefaultHeight = 480;

SEQ_HEADER ToSeqHeader(const KVZVideoFormat& format) {
    SEQ_HEADER record{};
    record.nProfile = format.nProfile;
    // The size of the picture the decoder gives out (see nDisplayWidth).
    record.nWidth = format.nDisplayWidth;
    record.nHeight = format.nDisplayHeight;
    record.fFrameRate = format.fFrameRate;
    record.nLevel = format.nLevel;
    record.bInterlaced = format.bInterlaced;
    // The reader bounded every set by these areas.
    record.nSPSSize = std::int32_t(std::min(format.sps.size(), sizeof record.SPS));
    record.nPPSSize = std::int32_t(std::min(format.pps.size(), sizeof record.PPS));
    record.nSeqHeaderSize = std::int32_t(std::min(format.seqHeader.size(), sizeof record.SeqHeader));
    std::copy_n(format.sps.begin(), record.nSPSSize, record.SPS);
    std::copy_n(format.pps.begin(), record.nPPSSize, record.PPS);
    std::copy_n(format.seqHeader.begin(), record.nSeqHeaderSize, record.SeqHeader);
    return record;
}

std::optional<KVZVideoStreamSetup> WithDefaults(int width, int height, KVZVideoSetupFailure* why) {
    // Written before the lookup, so it also holds the size when defaults are found; it explains a
    // failure only when nothing is returned.
    if (why != nullptr) *why = {width, height};
    KVZVideoStreamSetup setup;
    setup.nWidth = width;
    setup.nHeight = height;
    setup.nResolutionCode = ResolutionCode(width, height);
    const std::optional<SEQ_HEADER> record = DefaultSeqHeader(setup.nResolutionCode);
    if (!record) return std::nullopt;
    setup.seqHeader = *record;
    setup.configData = LoadConfigDataResource(setup.nResolutionCode);
    setup.bUsedDefaults = true;
    return setup;
}

}  // namespace

std::optional<KVZVideoStreamSetup> SetUpKVZVideoStream(const std::uint8_t* config, std::size_t size, int xmlWidth,
                                                       int xmlHeight, KVZVideoSetupFailure* why) {
    // Cleared first, so the damaged-SPS return below leaves 0x0.
    if (why != nullptr) *why = {};
    if (!config || size == 0) {
        // A known width of 704 with an unknown height becomes 704x480 here; after unusable
        // configuration data the same pair gives 720x480.
        return WithDefaults(xmlWidth > 0 ? xmlWidth : kDefaultWidth, xmlHeight > 0 ? xmlHeight : kDefaultHeight, why);
    }

    KVZVideoFormat format;
    switch (ReadKVZVideoConfig(config, size, format)) {
        case KVZVideoConfigResult::Failed:
            return std::nullopt;
        case KVZVideoConfigResult::UseDefaults:
            if (xmlWidth > 0 && xmlHeight > 0) return WithDefaults(xmlWidth, xmlHeight, why);
            return WithDefaults(kDefaultWidth, kDefaultHeight, why);
        case KVZVideoConfigResult::Parsed:
            break;
    }
    KVZVideoStreamSetup setup;
    setup.seqHeader = ToSeqHeader(format);
    setup.nWidth = format.nDisplayWidth;
    setup.nHeight = format.nDisplayHeight;
    // The code follows the cropped size, so a 1088-row coded picture shown as 1080 rows is classed
    // by 1080.
    setup.nResolutionCode = ResolutionCode(setup.nWidth, setup.nHeight);
    // Only this path carries a frame rate over; with defaults both figures stay 0.
    setup.ulFrameRateNum = format.ulFrameRateNum;
    setup.ulFrameRateDen = format.ulFrameRateDen;
    return setup;
}

}  // namespace kvzparse
