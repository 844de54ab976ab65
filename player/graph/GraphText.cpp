/*
 * Turns numbers into log text: player modes through a name table, failure codes through the
 * system's message or, where there is none, their hexadecimal digits.
 */
#include "GraphText.h"

#include <cstdio>
#include <iterator>

#include "log/ErrorText.h"
#include "win32/Memory.h"

namespace playergraph {

const char* BrevantModeName(int mode) {
    // The mode's value is the index, so the names must stand in the order of the enumerators.
    // There are 25, so 24 gives the last name and 25 or -1 gives UNKNOWN.
    static const char* const kNames[] = {
        "KVZ_MODE",                      "KVZ_HD_MODE",
        "STREAMING_RUROV2_MODE",         "NON_STREAMING_RUROV2_MODE",
        "STREAMING_RUROV3_HD_MODE",      "NON_STREAMING_RUROV3_HD_MODE",
        "STREAMING_RUROV3_SD_MODE",      "NON_STREAMING_RUROV3_SD_MODE",
        "STREAMING_RUROV4_FHD_MODE",     "NON_STREAMING_RUROV4_FHD_MODE",
        "STREAMING_RUROV4_HD_MODE",      "NON_STREAMING_RUROV4_HD_MODE",
        "STREAMING_RUROV4_SD_MODE",      "NON_STREAMING_RUROV4_SD_MODE",
        "STREAMING_ZRT3_SD_MODE",        "NON_STREAMING_ZRT3_SD_MODE",
        "STREAMING_ZRT3_HD_MODE",        "NON_STREAMING_ZRT3_HD_MODE",
        "STREAMING_MP4_SD_MODE",         "NON_STREAMING_MP4_SD_MODE",
        "STREAMING_MP4_HD_MODE",         "NON_STREAMING_MP4_HD_MODE",
        "STREAMING_MP4_FHD_MODE",        "NON_STREAMING_MP4_FHD_MODE",
        "BREVANT_MODE_UNDEF"};
    if (mode < 0 || mode >= int(std::size(kNames))) return "UNKNOWN";
    return kNames[mode];
}

std::string HexCode(HRESULT hr) {
    char text[16];
    // The cast keeps the bits of a negative code, so E_FAIL gives 80004005; a code of 1 is padded
    // to 00000001.
    std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(hr));
    return text;
}

std::string ErrorMessageText(HRESULT hr) {
    LPSTR text = GetErrorText(static_cast<DWORD>(hr));
    if (text == nullptr) return "0x" + HexCode(hr);
    std::string message = text;
    // The buffer is the caller's to release, and only after the string has copied it.
    LocalFree(text);
    return message;
}

}  // namespace playergraph
