#include "sidefiles/ReadFileToString.h"

#include <fstream>
#include <iterator>
#include <new>

bool ReadFileToString(const std::string& path, std::string& out, std::uint64_t maxBytes) {
    try {
        std::ifstream in(path, std::ios::in | std::ios::binary);
        if (!in) return false;
        in.seekg(0, std::ios::end);
        std::streamoff size = in.tellg();
        if (size < 0 || static_cast<std::uint64_t>(size) > maxBytes) return false;
        in.seekg(0, std::ios::beg);
        out.reserve(out.size() + static_cast<std::size_t>(size));
        out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !in.bad();
    } catch (const std::bad_alloc&) {
        // A file within the cap that still does not fit in memory is not read.
        return false;
    }
}
