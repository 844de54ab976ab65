// Codec private data and the formatting of H.264 samples for the decoders.
#include <cstring>

#include "h264/SpsReader.h"
#include "mp4/H264Framing.h"
#include "mp4/CMp4Parser.h"
#include "util/BitReader.h"

namespace {

// The avcC record or start-code block is built in an area of this size.
constexpr std::size_t kCodecPrivateArea = 327;

bool BeginsWithStartCode(const std::uint8_t* data, std::uint32_t size) {
    return size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

}  // namespace

bool CMp4Parser::BuildCodecPrivate(std::int32_t format, std::vector<std::uint8_t> sps, std::vector<std::uint8_t> pps,
                                   std::vector<std::uint8_t>* out) {
    if (format == NAL_NO_FRAMING || sps.empty() || pps.empty() || !out) return false;
    SpsRecord record{};
    try {
        ReadSpsRecord(sps.data() + 1, sps.size() - 1, record, SPS_FOR_MP4);
    } catch (BitstreamErr_t) {
        return false;
    }
    if (!record.vui_parameters_present_flag) return false;
    std::vector<std::uint8_t> built;
    if (format == NAL_LENGTH_PREFIXES) {
        if (sps.size() < 4 || 11 + sps.size() + pps.size() > kCodecPrivateArea) return false;
        built = {0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1, static_cast<std::uint8_t>(sps.size() >> 8),
                 static_cast<std::uint8_t>(sps.size())};
        built.insert(built.end(), sps.begin(), sps.end());
        built.insert(built.end(), {0x01, static_cast<std::uint8_t>(pps.size() >> 8), static_cast<std::uint8_t>(pps.size())});
        built.insert(built.end(), pps.begin(), pps.end());
    } else {
        if (8 + sps.size() + pps.size() > kCodecPrivateArea) return false;
        built = {0, 0, 0, 1};
        built.insert(built.end(), sps.begin(), sps.end());
        built.insert(built.end(), {0, 0, 0, 1});
        built.insert(built.end(), pps.begin(), pps.end());
    }
    *out = std::move(built);
    return true;
}

bool CMp4Parser::FormatVideoFrame(const std::uint8_t* data, std::uint32_t size, bool keyFrame, std::int32_t format,
                                  bool putSpsAndPps, bool putPps, std::uint8_t** out, std::uint32_t* outSize) {
    if ((putSpsAndPps && !putPps) || (format != NAL_START_CODES && format != NAL_LENGTH_PREFIXES)) return false;
    if (!data || !out || !*out || !outSize) return false;
    const Mp4Track* video = VideoTrack();
    if (!video) return false;
    const std::vector<std::uint8_t>* blockA = nullptr;
    const std::vector<std::uint8_t>* blockB = nullptr;
    if (format == NAL_LENGTH_PREFIXES) {
        if (video->m_vecLengthPrefixedSPS.empty() || video->m_vecLengthPrefixedPPS.empty()) return false;
        blockA = &video->m_vecLengthPrefixedSPS;
        blockB = &video->m_vecLengthPrefixedPPS;
    } else {
        if ((putSpsAndPps && video->m_vecAnnexBSPS.empty()) || (putPps && video->m_vecAnnexBPPS.empty())) return false;
        blockA = &video->m_vecAnnexBSPS;
        blockB = &video->m_vecAnnexBPPS;
    }

    // The input framing belongs to this parser's recording: known from its
    // track when indexing read a sample, else from the first sample seen.
    if (m_iInputFraming < 0)
        m_iInputFraming = video->m_iNalFormat == 0 || video->m_iNalFormat == 1 ? video->m_iNalFormat
                                                                                 : (BeginsWithStartCode(data, size) ? 0 : 1);
    const std::int32_t input = m_iInputFraming;
    // Samples may carry 1-, 2- or 4-byte lengths (as the avcC says); what goes
    // out always has 4-byte lengths, as the codec data handed on says.
    const std::uint32_t trackLengthSize = video->m_uiNalLengthSize;
    const std::uint32_t lengthSize =
        input == NAL_START_CODES ? 0 : (trackLengthSize == 1 || trackLengthSize == 2 ? trackLengthSize : 4);
    if (FormattedFrameCapacity(size) > 0xFFFFFFFFull) return false;
    const std::uint32_t capacity = static_cast<std::uint32_t>(FormattedFrameCapacity(size));
    std::uint8_t* target = *out;

    auto passThrough = [&]() {
        if (input == format && (lengthSize == 0 || lengthSize == 4)) {
            std::memcpy(target, data, size);
            *outSize = size;
            return true;
        }
        std::uint32_t written = 0;
        if (!WriteNalUnits(data, ListAllNals(data, size, lengthSize), format, target, capacity, &written)) return false;
        *outSize = written;
        return true;
    };
    if (!keyFrame) return passThrough();

    std::vector<NalEntry> entries;
    KeyFrameNals found;
    if (ScanKeyFrameNals(data, size, lengthSize, entries, found) == 0) return false;
    // A lone SEI, and a sample marked as a sync sample that holds no IDR
    // slice (every sample of a file without a sync-sample table), go out as
    // they are: refusing them would lose the frame.
    if ((entries.size() == 1 && found.sei == 0) || found.idr < 0) return passThrough();
    if (!putSpsAndPps && !putPps) return passThrough();

    const bool hasSps = found.sps >= 0, hasPps = found.pps >= 0;
    std::vector<NalEntry> all = ListAllNals(data, size, lengthSize);
    if (!putSpsAndPps && hasSps && hasPps) {
        // The PPS alone is asked for: drop the sample's SPS wherever it stands.
        const std::uint32_t spsOffset = entries[static_cast<std::size_t>(found.sps)].offset;
        std::vector<NalEntry> kept;
        for (const auto& unit : all)
            if (unit.offset != spsOffset) kept.push_back(unit);
        std::uint32_t written = 0;
        if (!WriteNalUnits(data, kept, format, target, capacity, &written)) return false;
        *outSize = written;
        return true;
    }
    if ((!putSpsAndPps && hasPps) || (putSpsAndPps && hasSps && hasPps)) return passThrough();

    // The parameter sets the decoder needs are not (all) in the sample: the
    // track's block goes first, then the IDR slice and every unit after it
    // (a key frame of several slices keeps them all). A lone SPS or PPS
    // before the IDR is replaced by the block.
    const std::vector<std::uint8_t>& block = putSpsAndPps ? *blockA : *blockB;
    if (block.size() > kMaxParameterSetBlock) return false;
    std::memcpy(target, block.data(), block.size());
    const std::uint32_t idrOffset = entries[static_cast<std::size_t>(found.idr)].offset;
    std::vector<NalEntry> fromIdr;
    for (const auto& unit : all)
        if (unit.offset >= idrOffset) fromIdr.push_back(unit);
    std::uint32_t written = static_cast<std::uint32_t>(block.size());
    if (!WriteNalUnits(data, fromIdr, format, target, capacity, &written)) return false;
    *outSize = written;
    return true;
}
