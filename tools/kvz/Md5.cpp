/*
 * Hashes the range with libavutil and spells each digest byte as two hex digits, high half first.
 */
#include "kvz/Md5.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace kvz {

std::string Md5Hex(const uint8_t* data, size_t size) {
    uint8_t digest[16];
    av_md5_sum(digest, data, size);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace kvz
