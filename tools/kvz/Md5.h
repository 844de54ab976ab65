// MD5 of a byte range as 32 lower-case hex digits, the form ffmpeg's
// framemd5 prints, so manifests and decoder output compare as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvz {

std::string Md5Hex(const uint8_t* data, size_t size);

}  // namespace kvz
