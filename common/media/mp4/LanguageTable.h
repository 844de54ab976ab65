// The ISO 639-2 language names the MP4 parser gives an audio track, from
// the packed three-letter code of its media header.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CLanguageTable {
public:
    CLanguageTable();
    // The name of a three-letter lower-case code; empty when unknown.
    std::string NameOf(const std::string& code);
    // The three letters of a packed 15-bit code (three 5-bit letters + 0x60).
    static std::string CodeOfPacked(std::uint32_t packed);
    std::size_t Size() const { return m_names.size(); }

private:
    std::map<std::string, std::string> m_names;
};
