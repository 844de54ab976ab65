#include "Unsupported.h"

#include <cstdio>

namespace win32 {

void ReportUnsupported(const char* call, const char* what) {
    std::fprintf(stderr, "platform: %s: %s is not supported\n", call, what);
    std::fflush(stderr);
}

}  // namespace win32
