// UTF-8 <-> wide (UTF-32) conversion at the boundary of the COM layer: file
// names, the registration file and error texts. Invalid sequences become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace bpcom {

std::string Utf8FromWide(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view text);

}  // namespace bpcom
