/*
 * Turns a stream's raw configuration bytes into a format record, for video and for audio
 * separately. The video path cuts two length-prefixed parameter sets off the front, checks them,
 * copies them into the format, reads the picture fields from the SPS and then joins both sets into
 * one sequence header. The audio path unpacks bit fields and derives the PCM figures from them.
 * Nothing is shared between calls: the results go into the caller's format or the returned one.
 */
#include "KVZStreamReaders.h"

#include "h264/SpsReader.h"
#include "h264/SpsRecord.h"
#include "util/BitReader.h"

namespace kvzparse {
namespace {

constexpr std::uint8_t kNalTypeSps = 7;
const std::uint8_t kDefaultPps[] = {0xCE, 0x3C, 0x80};

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The next length-prefixed parameter set of the configuration data, or an
// empty one when the length or the set runs past the data.
bool TakeParameterSet(const std::uint8_t* data, std::size_t size, std::size_t& pos, const std::uint8_t*& set,
                      std::uint32_t& length) {
    // `pos` never passes `size`, so the subtraction cannot wrap. The length is compared with the
    // bytes left, not added to `pos`, so a huge length cannot overflow the check.
    if (size - pos < 4) return false;
    length = Be32(data + pos);
    pos += 4;
    if (length > size - pos) return false;
    set = data + pos;
    pos += length;
    return true;
}

void AppendBe16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

}  // namespace

void ParseSequenceParameterSet(const std::uint8_t* payload, std::size_t length, KVZVideoFormat& format) {
    if (length == 0 || !IsHandledSpsProfile(payload[0])) return;
    SpsRecord sps{};
    ReadSpsRecord(payload, length, sps, SPS_FOR_MP4);
    format.nProfile = std::int32_t(sps.profile_idc);
    format.nLevel = std::int32_t(sps.level_idc);
    format.nWidth = std::int32_t((sps.pic_width_in_mbs_minus1 + 1) * 16);
    // Without frame-only coding a map unit covers 32 rows instead of 16: a stored 33 gives 34 * 32
    // = 1088, as does a stored 67 with frame-only coding, 68 * 16.
    format.nHeight = std::int32_t((sps.pic_height_in_map_units_minus1 + 1) * (sps.frame_mbs_only_flag ? 16 : 32));
    format.bInterlaced = sps.frame_mbs_only_flag ? 0 : 1;
    const SpsPictureSize cropped = SpsCroppedSize(sps);
    const bool windowFits = cropped.width > 0 && cropped.height > 0;
    format.nDisplayWidth = windowFits ? std::int32_t(cropped.width) : format.nWidth;
    format.nDisplayHeight = windowFits ? std::int32_t(cropped.height) : format.nHeight;
    const SpsVuiParameters& vui = sps.vui;
    // A tick of zero length gives no frame rate rather than a division by zero.
    if (sps.vui_parameters_present_flag && vui.timing_info_present_flag && vui.fixed_frame_rate_flag &&
        vui.num_units_in_tick != 0) {
        // Two ticks make one frame: a time scale of 60000 with 1001 units per tick gives 60000 /
        // 2002, about 29.97.
        const std::uint64_t den = 2ULL * vui.num_units_in_tick;
        format.fFrameRate = float(double(vui.time_scale) / double(den));
        format.ulFrameRateNum = vui.time_scale;
        format.ulFrameRateDen = std::uint32_t(den);
    }
}

KVZVideoConfigResult ReadKVZVideoConfig(const std::uint8_t* data, std::size_t size, KVZVideoFormat& format) {
    format = KVZVideoFormat{};
    std::size_t pos = 0;
    const std::uint8_t* sps = nullptr;
    std::uint32_t spsLength = 0;
    if (!data || !TakeParameterSet(data, size, pos, sps, spsLength)) return KVZVideoConfigResult::UseDefaults;
    // The type is the low five bits: 0x67 gives 7 and passes, 0x68 gives 8 and does not. The empty
    // set is ruled out first, as it has no byte to test.
    if (spsLength == 0 || (sps[0] & 0x1F) != kNalTypeSps) return KVZVideoConfigResult::UseDefaults;
    if (spsLength > kKVZMaxSpsSize) return KVZVideoConfigResult::UseDefaults;

    const std::uint8_t* pps = nullptr;
    std::uint32_t ppsLength = 0;
    // A missing, cut-off or empty PPS is replaced by the default, while an oversized one gives up
    // the whole configuration, SPS included.
    if (TakeParameterSet(data, size, pos, pps, ppsLength) && ppsLength != 0) {
        if (ppsLength > kKVZMaxPpsSize) return KVZVideoConfigResult::UseDefaults;
        format.pps.assign(pps, pps + ppsLength);
    } else {
        format.pps.assign(std::begin(kDefaultPps), std::end(kDefaultPps));
    }
    format.sps.assign(sps, sps + spsLength);

    // The sequence header is built only after this succeeds, so a damaged SPS leaves it empty.
    try {
        ParseSequenceParameterSet(sps + 1, spsLength - 1, format);
    } catch (BitstreamErr_t) {
        return KVZVideoConfigResult::Failed;
    }

    // A 10-byte SPS with the default PPS becomes 00 0A, the SPS, 00 03, CE 3C 80: 17 bytes. The
    // size limits keep both lengths within 16 bits.
    AppendBe16(format.seqHeader, format.sps.size());
    format.seqHeader.insert(format.seqHeader.end(), format.sps.begin(), format.sps.end());
    AppendBe16(format.seqHeader, format.pps.size());
    format.seqHeader.insert(format.seqHeader.end(), format.pps.begin(), format.pps.end());
    static_assert(2 + kKVZMaxSpsSize + 2 + kKVZMaxPpsSize <= kKVZMaxSeqHeaderSize);
    return KVZVideoConfigResult::Parsed;
}

KVZAudioFormat ReadKVZAudioConfig(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint32_t kFrequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                                       16000, 12000, 11025, 8000,  7350,  0,     0,     0};
    KVZAudioFormat format;
    if (data && size >= 2) {
        format.audioConfig[0] = data[0];
        format.audioConfig[1] = data[1];
    }
    const std::uint8_t* asc = format.audioConfig;
    // Five bits of object type come first, then four of frequency index and four of channels. The
    // default 11 90 gives index 3, 48000 Hz, and 2 channels.
    const unsigned frequencyIndex = ((asc[0] & 0x07) << 1) | (asc[1] >> 7);
    unsigned channels = (asc[1] >> 3) & 0x0F;
    std::uint32_t frequency = kFrequencies[frequencyIndex];
    if (frequencyIndex == 15) {
        // An explicit 24-bit frequency follows the index; read it only when
        // the configuration data holds it.
        frequency = 0;
        channels = 0;
        if (data && size >= 5) {
            // The five bytes form a 40-bit number. After 5 + 4 + 24 + 4 bits three are left over,
            // hence the shifts by 7 and 3; the channels move because the frequency is put in front
            // of them.
            const std::uint64_t bits = (std::uint64_t(data[0]) << 32) | (std::uint64_t(data[1]) << 24) |
                                       (std::uint64_t(data[2]) << 16) | (std::uint64_t(data[3]) << 8) | data[4];
            frequency = std::uint32_t((bits >> 7) & 0xFFFFFF);  // bits 9 to 32 of the config
            channels = unsigned((bits >> 3) & 0x0F);
        }
    }
    format.nChannels = std::uint16_t(channels);
    format.nSamplesPerSec = frequency;
    // Two bytes per channel, matching the 16 bits per sample: 48 kHz stereo gives 4 bytes per
    // block and 192000 per second.
    format.nBlockAlign = std::uint16_t(format.nChannels * 2);
    format.nAvgBytesPerSec = std::uint32_t(format.nBlockAlign) * format.nSamplesPerSec;
    return format;
}

}  // namespace kvzparse
