/*
 * Builds bit strings for hand-made parameter sets and takes Annex-B streams apart and puts them
 * together again. BitString collects single bits, most significant first, and ToBytes packs them.
 * SplitAnnexB walks a stream with CNalUnitIterator; FirstSpsPayload and ReplaceSps work on the
 * units it returns, and JoinAnnexB writes units back behind start codes.
 */
#include "H264TestStreams.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "util/NalUnitIterator.h"

namespace h264test {

BitString& BitString::U(unsigned bits, std::uint64_t value) {
    for (unsigned i = bits; i > 0; --i) m_bits.push_back(((value >> (i - 1)) & 1) != 0);
    return *this;
}

// Exp-Golomb: value + 1 in binary, preceded by one zero bit fewer than its length. For 3 the code
// is 100, three bits long, so 00100 is written.
BitString& BitString::Ue(std::uint64_t value) {
    std::uint64_t code = value + 1;
    unsigned length = 0;
    for (std::uint64_t v = code; v; v >>= 1) ++length;
    U(length - 1, 0);
    return U(length, code);
}

// Positive values take the odd codes, zero and negative ones the even codes: 1 becomes 1, -1
// becomes 2, 2 becomes 3.
BitString& BitString::Se(std::int64_t value) {
    return Ue(value > 0 ? 2 * static_cast<std::uint64_t>(value) - 1 : 2 * static_cast<std::uint64_t>(-value));
}

BitString& BitString::Trailing() {
    m_bits.push_back(true);
    while (m_bits.size() % 8) m_bits.push_back(false);
    return *this;
}

Bytes BitString::ToBytes() const {
    Bytes out((m_bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < m_bits.size(); ++i) {
        // Bit 10 goes to byte 1 as 0x80 >> 2 = 0x20.
        if (m_bits[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<NalUnit> SplitAnnexB(const Bytes& stream) {
    CNalUnitIterator it;
    it.Data = stream.data();
    it.Size = stream.size();
    it.FindStartCode();
    std::vector<NalUnit> units;
    while (it.NextNalUnit()) {
        // The copy starts at the header byte, so the start code is left out.
        units.push_back({it.NalUnitType, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(it.UnitHeader),
                                               stream.begin() + static_cast<std::ptrdiff_t>(it.Position))});
    }
    return units;
}

Bytes JoinAnnexB(const std::vector<NalUnit>& units) {
    Bytes out;
    for (const NalUnit& unit : units) {
        // Every unit gets a four-byte start code, even if it had three bytes before, so a split
        // and rejoined stream can grow.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.bytes.begin(), unit.bytes.end());
    }
    return out;
}

Bytes FirstSpsPayload(const Bytes& stream) {
    for (const NalUnit& unit : SplitAnnexB(stream)) {
        if (unit.type == 7) return Bytes(unit.bytes.begin() + 1, unit.bytes.end());
    }
    return {};
}

Bytes ReplaceSps(const Bytes& stream, const Bytes& payload) {
    std::vector<NalUnit> units = SplitAnnexB(stream);
    for (NalUnit& unit : units) {
        if (unit.type != 7) continue;
        // 0x67 is nal_ref_idc 3 with type 7. The payload is copied as it is, so it must already
        // carry its emulation prevention bytes.
        unit.bytes = {0x67};
        unit.bytes.insert(unit.bytes.end(), payload.begin(), payload.end());
    }
    return JoinAnnexB(units);
}

std::map<std::string, std::string> KeyValues(const std::string& line, char separator) {
    std::map<std::string, std::string> values;
    std::stringstream in(line);
    std::string item;
    while (std::getline(in, item, separator)) {
        auto eq = item.find('=');
        // Items without '=' are dropped, such as a leading "stream"; a repeated key keeps its last
        // value.
        if (eq == std::string::npos) continue;
        std::string value = item.substr(eq + 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        values[item.substr(0, eq)] = value;
    }
    return values;
}

}  // namespace h264test
