#include "sidefiles/AviHeaderReader.h"

#include <cstdio>
#include <memory>

#include "win32/Files.h"
#include "win32/Strings.h"

bool ReadAviFileHeaders(const std::string& path, AviHeaderInfo* info, avi::CutIdx1* cutIdx1) {
    // Through the platform's file calls, so that a recording read in place on
    // a share opens like a local one.
    std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(Utf8ToWide(path).c_str(), L"rb"), &std::fclose);
    if (!file) return false;
    if (fseeko(file.get(), 0, SEEK_END) != 0) return false;
    const off_t size = ftello(file.get());
    if (size < 0) return false;
    const AviReadAt readAt = [&](std::uint64_t offset, void* buffer, std::uint32_t count) {
        if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        return std::fread(buffer, 1, count, file.get()) == count;
    };
    return ReadAviHeaderInfo(readAt, static_cast<std::uint64_t>(size), info, cutIdx1);
}
