// Parses seq_parameter_set_data() into an SpsRecord, noting how far it got
// so that the summary reader can keep what was reached before a failure.
#pragma once

#include "h264/SpsRecord.h"
#include "util/BitReader.h"

namespace h264 {

struct SpsParseProgress {
    bool header = false;    // profile and level read, profile handled
    bool size = false;      // picture size and frame_mbs_only_flag read
    bool cropping = false;  // frame cropping read
    bool vui = false;       // VUI read up to the bitstream restriction
};

// Reads the SPS into `record` (which the caller cleared). Returns false for
// a profile it does not handle, with only profile_idc read.
bool ParseSps(CBitReader& reader, SpsRecord& record, SpsParseProgress& progress);

}  // namespace h264
