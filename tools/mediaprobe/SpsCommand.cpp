// mediaprobe sps FILE: one line per SPS of an Annex-B H.264 stream.
#include <cinttypes>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "Command.h"
#include "h264/SpsReader.h"
#include "sidefiles/ReadFileToString.h"
#include "util/BitReader.h"
#include "util/NalUnitIterator.h"

namespace {

constexpr unsigned kNalSps = 7;

// H.264 counts two ticks per frame, hence the doubled denominator. For example, time_scale 60000
// and num_units_in_tick 1001 give 60000/2002, and dividing by the gcd 2 prints 30000/1001.
std::string FrameRateText(const SpsRecord& r) {
    if (SpsFrameRate(r) <= 0.0) return "none";
    std::uint64_t num = r.vui.time_scale;
    std::uint64_t den = 2ull * r.vui.num_units_in_tick;
    std::uint64_t divisor = std::gcd(num, den);
    return std::to_string(num / divisor) + "/" + std::to_string(den / divisor);
}

// The coded size is in whole macroblocks, before cropping. With 68 map units and frame_mbs_only 1
// the height is 68 * 16 = 1088; with field coding a map unit covers two rows, so 34 units give 34
// * 16 * 2 = 1088 as well.
void PrintSps(const SpsRecord& r, int bitsLeft) {
    const SpsPictureSize size = SpsCroppedSize(r);
    std::printf("sps profile=%u constraint_set1=%u level=%u width=%" PRId64 " height=%" PRId64
                " coded_width=%u coded_height=%u frame_mbs_only=%u chroma_format=%u scaling_matrix=%u vui=%u"
                " fixed_frame_rate=%u fps=%s unread_bits=%d\n",
                r.profile_idc, r.constraint_set1_flag, r.level_idc, size.width, size.height,
                (r.pic_width_in_mbs_minus1 + 1) * 16,
                (r.pic_height_in_map_units_minus1 + 1) * 16 * (r.frame_mbs_only_flag ? 1 : 2), r.frame_mbs_only_flag,
                r.chroma_format_idc, r.seq_scaling_matrix_present_flag, r.vui_parameters_present_flag,
                r.vui.fixed_frame_rate_flag, FrameRateText(r).c_str(), bitsLeft);
}

int RunSps(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    std::string data;
    if (!ReadFileToString(args[0], data, UINT64_MAX)) {
        std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
        return 1;
    }
    CNalUnitIterator it;
    // The iterator works on data's own buffer, so data must stay unchanged until the loop ends.
    it.Data = reinterpret_cast<const std::uint8_t*>(data.data());
    it.Size = data.size();
    it.FindStartCode();
    int found = 0;
    while (it.NextNalUnit()) {
        if (it.NalUnitType != kNalSps) continue;
        ++found;
        // Skips the one-byte NAL header. With UnitHeader 4 and Position 30 the payload starts at
        // byte 5 and is 25 bytes long.
        const std::uint8_t* payload = it.Data + it.UnitHeader + 1;
        std::size_t length = it.Position - it.UnitHeader - 1;
        // Zeroed anew for each unit, so no field carries over from the previous SPS.
        SpsRecord record{};
        // Caught per unit, so a damaged SPS prints its error and the loop goes on to the next one.
        try {
            int bitsLeft = ReadSpsRecord(payload, length, record, SPS_FOR_MP4);
            if (!IsHandledSpsProfile(record.profile_idc)) {
                std::printf("sps profile=%u unsupported=1\n", record.profile_idc);
                continue;
            }
            PrintSps(record, bitsLeft);
        } catch (BitstreamErr_t error) {
            std::printf("sps error=%d\n", static_cast<int>(error));
        }
    }
    // Units are counted before they are parsed, so unsupported or damaged ones also give 0; only a
    // stream with no SPS gives 1.
    return found > 0 ? 0 : 1;
}

}  // namespace

MEDIAPROBE_COMMAND("sps", "FILE   one line per H.264 SPS of an Annex-B stream", RunSps);
