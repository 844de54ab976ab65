// Lists the NAL units of one H.264 sample, framed by length prefixes (1, 2
// or 4 bytes) or by start codes (length size 0).
#pragma once

#include <cstdint>
#include <vector>

struct NalEntry {
    std::uint32_t type = 0;
    std::uint32_t offset = 0;  // the unit's header byte, within the sample
    std::uint32_t length = 0;  // the unit's bytes, header included
};

// Positions in the entry list of the last unit of each kind; -1 when absent.
struct KeyFrameNals {
    int sps = -1, pps = -1, sei = -1, idr = -1, nonIdr = -1, aud = -1;
};

// Units of types 7, 8, 6 and 9 up to and including the first slice (5 or 1);
// other types are passed over. Returns the number of entries.
int ScanKeyFrameNals(const std::uint8_t* data, std::uint32_t size, std::uint32_t lengthSize,
                     std::vector<NalEntry>& entries, KeyFrameNals& found);

// Units of types 0 to 12 up to and including the first of 1, 5 or 11.
int ScanFrameNals(const std::uint8_t* data, std::uint32_t size, std::uint32_t lengthSize,
                  std::vector<NalEntry>& entries);

// Every unit of the sample, whatever its type, to the end of the data.
// Length-prefixed data stops at a zero length.
std::vector<NalEntry> ListAllNals(const std::uint8_t* data, std::uint32_t size, std::uint32_t lengthSize);
