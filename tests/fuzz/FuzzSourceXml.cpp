// The source filter's side-file readers ("header" and "rurov") on arbitrary
// files: every text field must stay within its fixed size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "sidefiles/XMLParams.h"
#include "win32/Strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/fuzz-source-xml-" + std::to_string(getpid()) + ".xml";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    CXMLParams params(nullptr);
    if (SUCCEEDED(params.Load(Utf8ToWide(path).c_str()))) {
        CXMLData3 record{};
        params.Parse(KVZ_VIDEO_MODE, &record);
        params.Parse(RUROV3_SD_VIDEO_MODE, &record);
    }
    return 0;
}
