/*
 * Tells a recording's container family from its first twelve bytes and, when that contradicts the
 * expected family, builds a message for the user. MisnamedContainerReason reads the head of the
 * file and hands it to SniffContainer, so a file shorter than twelve bytes gives no message.
 */
#include "datasource/ContainerSniff.h"

#include <cstdio>
#include <cstring>

#include "win32/Strings.h"

namespace {

const wchar_t* Ending(Container container) {
    switch (container) {
        case Container::Kvz: return L".kvz";
        case Container::RurOv: return L".avi";
        case Container::Matroska: return L".mkv";
        case Container::Mp4: return L".mp4";
        case Container::Undefined: break;
    }
    return L"";
}

}  // namespace

Container SniffContainer(const std::uint8_t* data, std::size_t size) {
    // The RIFF test reads up to byte 11, so fewer than 12 bytes cannot be judged.
    if (data == nullptr || size < 12) return Container::Undefined;
    // A box starts with its four-byte size, so its type stands at offset 4.
    if (std::memcmp(data + 4, "ftyp", 4) == 0) return Container::Mp4;
    if (data[0] == 0x1A && data[1] == 0x45 && data[2] == 0xDF && data[3] == 0xA3) return Container::Matroska;
    if (std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "AVI ", 4) == 0) return Container::RurOv;
    if (std::memcmp(data + 4, "qbox", 4) == 0) return Container::Kvz;
    return Container::Undefined;
}

std::wstring MisnamedContainerReason(const std::string& path, Container expected) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    std::uint8_t head[12] = {};
    const std::size_t read = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const Container found = SniffContainer(head, read);
    // Unrecognised bytes may be plain damage, so only a clear match with another family is
    // reported.
    if (found == Container::Undefined || found == expected) return {};
    return std::wstring(L"the file's name ends as a ") + ContainerWord(expected) + L" recording's does (" +
           Ending(expected) + L"), but the file holds " + (found == Container::RurOv || found == Container::Mp4 ? L"an " : L"a ") +
           ContainerWord(found) + L" recording; the player reads a recording by the ending of its name, so give the "
           L"file the ending " + Ending(found) + L" to play it";
}
