/*
 * Turns share names into addresses for the client library and chooses the port they carry.
 * UncToUrl splits a name into components and checks and encodes them one by one, returning an
 * empty string for a name it refuses. The port set by the program is kept in an atomic, so threads
 * may set and read it without a lock.
 */
#include "smb/UncPath.h"

#include <atomic>
#include <vector>

#include "win32/KnownFolders.h"
#include "win32/Profile.h"

namespace smb {
namespace {

// 0 until the program sets a port.
std::atomic<uint16_t> g_port{0};

uint16_t ConfiguredPort() {
    const std::wstring settings = GetSettingsFolder() + L"/" + kSettingsFileName;
    const UINT port = GetPrivateProfileIntW(L"Network", L"SmbPort", 445, settings.c_str());
    // A setting of 0 or 70000, say, gives 445 instead of being cut down to 16 bits.
    return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 445;
}

std::vector<std::string_view> Components(std::string_view rest) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
        // The end of the text counts as a separator, so the last component is stored too; empty
        // ones from doubled or trailing separators are dropped.
        if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
            if (i > start) parts.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Bytes from 0x80 up pass unencoded, which keeps UTF-8 sequences whole. '%' is not plain, so a
// literal one becomes "%25".
bool PlainByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~' || c == ' ' || c == '(' || c == ')' || c == '+' || c == ',' || c == '=' || c >= 0x80;
}

}  // namespace

bool IsUncPath(std::string_view name) { return name.size() >= 2 && name[0] == '\\' && name[1] == '\\'; }

std::string UncToUrl(std::string_view unc, uint16_t port) {
    if (!IsUncPath(unc)) return {};
    const auto parts = Components(unc.substr(2));
    if (parts.size() < 3) return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "smb://";
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (part == "." || part == "..") return {};
        if (i == 0) {
            for (unsigned char c : part) {
                // The server name is never encoded: a byte such as ':' or '@', which would change
                // the address's meaning, refuses the whole name.
                if (!PlainByte(c) || c == ' ') return {};
            }
            url += part;
            url += ':';
            url += std::to_string(port);
            continue;
        }
        url += '/';
        for (unsigned char c : part) {
            if (c < 0x20 || c == 0x7F) return {};
            if (PlainByte(c)) {
                url += static_cast<char>(c);
            } else {
                url += '%';
                // High half first: '#' is 0x23 and becomes "%23".
                url += hex[c >> 4];
                url += hex[c & 0xF];
            }
        }
    }
    return url;
}

void SetServerPort(uint16_t port) { g_port = port; }
uint16_t ServerPort() {
    const uint16_t port = g_port;
    return port != 0 ? port : ConfiguredPort();
}

}  // namespace smb
