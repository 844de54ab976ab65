#include "util/FormatString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {
constexpr std::size_t kMaxErrorRetrySize = 1 << 20;
}

std::string FormatString(const char* format, ...) {
    std::vector<char> buffer(std::strlen(format) * 2 + 1);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int count = std::vsnprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (count < 0) {
            // An encoding error repeats on every attempt: give up as an
            // allocation failure instead of doubling until memory runs out.
            if (buffer.size() >= kMaxErrorRetrySize) throw std::bad_alloc();
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (static_cast<std::size_t>(count) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(count));
        buffer.resize(static_cast<std::size_t>(count) + 1);
    }
}
