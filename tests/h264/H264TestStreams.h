// Helpers of the H.264 tests: hand-made bit strings for parameter sets, and
// splitting and joining Annex-B streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace h264test {

using Bytes = std::vector<std::uint8_t>;

// Builds a bit string field by field, independently of the writer under test.
class BitString {
public:
    BitString& U(unsigned bits, std::uint64_t value);
    BitString& Ue(std::uint64_t value);
    BitString& Se(std::int64_t value);
    BitString& Trailing();  // rbsp_trailing_bits
    Bytes ToBytes() const;  // zero-padded to whole bytes

private:
    std::vector<bool> m_bits;
};

struct NalUnit {
    unsigned type;
    Bytes bytes;  // header byte and payload
};

Bytes ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
std::vector<NalUnit> SplitAnnexB(const Bytes& stream);
Bytes JoinAnnexB(const std::vector<NalUnit>& units);
// The payload (after the header byte) of the first SPS of a stream.
Bytes FirstSpsPayload(const Bytes& stream);
// The stream with every SPS replaced by 0x67 + `payload`.
Bytes ReplaceSps(const Bytes& stream, const Bytes& payload);

// "a=1 b=2" lines and ffprobe's compact "stream|a=1|b=2" lines as maps.
std::map<std::string, std::string> KeyValues(const std::string& line, char separator);

}  // namespace h264test
