/*
 * Turns a record's coordinates into text, holds the last position set behind a mutex, and builds
 * the address that shows a position on a map service. The service's base address is read from an
 * ini file, where an empty result means that no map service is used. BuildMapUrl checks the base
 * address again, so it does not depend on where its caller got it.
 */
#include "MapLocation.h"

#include <string_view>
#include <vector>

#include "MetadataText.h"
#include "log/FILELog.h"
#include "win32/Profile.h"
#include "win32/Strings.h"

namespace {

constexpr DWORD kMaxBaseUrlChars = 2048;

// Folds only the text's ASCII capitals, so `prefix` must be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The address's host part: from after "scheme://" to the first character
// that ends it. A browser also ends it at a backslash.
std::string_view Authority(const std::string& url, size_t hostStart) {
    const size_t end = url.find_first_of("/?#\\", hostStart);
    return std::string_view(url).substr(hostStart, end == std::string::npos ? std::string::npos : end - hostStart);
}

}  // namespace

MapPosition MakeMapPosition(const CKVZMetaData& record) {
    return {FormatMapCoordinate(record.lLatitudeDegrees, record.lLatitudeFraction),
            FormatMapCoordinate(record.lLongitudeDegrees, record.lLongitudeFraction)};
}

void CMapLocationStore::Set(MapPosition position) {
    std::lock_guard<std::mutex> lock(m_csLocation);
    m_position = std::move(position);
    m_current = true;
}

// Clears only the flag: the position stays, and Get() without an argument still returns it.
void CMapLocationStore::Withdraw() {
    std::lock_guard<std::mutex> lock(m_csLocation);
    m_current = false;
}

MapPosition CMapLocationStore::Get() const {
    std::lock_guard<std::mutex> lock(m_csLocation);
    return m_position;
}

// Reads flag and position under one lock, so a Set() between them cannot pair an old flag with a
// new position.
MapPosition CMapLocationStore::Get(bool* current) const {
    std::lock_guard<std::mutex> lock(m_csLocation);
    if (current != nullptr) *current = m_current;
    return m_position;
}

bool IsUsableMapBaseUrl(const std::string& baseUrl) {
    const bool http = StartsWithNoCase(baseUrl, "http://"), https = StartsWithNoCase(baseUrl, "https://");
    if (!http && !https) return false;
    const size_t hostStart = http ? 7 : 8;
    if (baseUrl.size() <= hostStart || baseUrl[hostStart] == '/') return false;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
    // characters.
    for (unsigned char c : baseUrl) {
        if (c <= ' ' || c == 0x7F) return false;
    }
    return !MapBaseUrlCarriesCredentials(baseUrl);
}

bool MapBaseUrlCarriesCredentials(const std::string& baseUrl) {
    const size_t scheme = baseUrl.find("://");
    if (scheme == std::string::npos) return false;
    return Authority(baseUrl, scheme + 3).find('@') != std::string_view::npos;
}

std::string ReadMapBaseUrl(const std::wstring& iniPath) {
    if (iniPath.empty()) return {};
    std::vector<wchar_t> value(kMaxBaseUrlChars + 1, L'\0');
    GetPrivateProfileStringW(kMapSection, kMapBaseUrlKey, L"", value.data(), kMaxBaseUrlChars + 1, iniPath.c_str());
    std::string url = WideToUtf8(value.data());
    // Tested ahead of IsUsableMapBaseUrl, which would refuse the address too, but without a log
    // entry.
    if (MapBaseUrlCarriesCredentials(url)) {
        // The address itself stays out of the log: it holds the password.
        FILE_LOG(LOG_ERROR) << "ReadMapBaseUrl() - [Map] BaseUrl carries a user name or password; "
                               "no map service is used";
        return {};
    }
    return IsUsableMapBaseUrl(url) ? url : std::string();
}

std::optional<std::string> BuildMapUrl(const std::string& baseUrl, const MapPosition& position) {
    if (!IsUsableMapBaseUrl(baseUrl)) return std::nullopt;
    std::string url = baseUrl;
    if (url.back() != '/') url += '/';
    url += "maps?q=";
    url += position.latitude;
    url += ',';
    url += position.longitude;
    url += "&iwloc=A&hl=en";
    return url;
}
