// The registration file and GUID texts are read from disk: parse arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "com/Guid.h"
#include "com/Registration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bpcom::RegisteredClass& entry : bpcom::ParseRegistrationText(text)) {
        if (entry.library.empty() || entry.library[0] != '/') __builtin_trap();
    }
    GUID guid{};
    if (bpcom::GuidFromString(text, &guid) && bpcom::GuidToString(guid).size() != 38) __builtin_trap();
    return 0;
}
