// The map window's view of the vehicle's position: the position texts as
// values (each GPS sample makes new ones, nothing points into a buffer that
// the next sample rewrites), the store the map keeps them in, and the
// address it asks the map service for.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "KVZMetaData.h"

// Decimal degrees with six decimals; both empty before the first sample.
struct MapPosition {
    std::string latitude;
    std::string longitude;

    bool operator==(const MapPosition&) const = default;
};

MapPosition MakeMapPosition(const CKVZMetaData& record);

// The latest position handed to the map. The player's GUI thread writes it
// for every GPS sample while the map's refresh reads it; each side works on
// its own copy.
class CMapLocationStore {
public:
    // The position of the picture shown.
    void Set(MapPosition position);
    // The picture moved (a seek, a step back, a camera switch, another
    // recording) and its own position is not known yet: the last one stays,
    // so the map keeps its place, but it is no longer the picture's.
    void Withdraw();
    MapPosition Get() const;
    // With whether it is the picture shown's, read together with it.
    MapPosition Get(bool* current) const;

private:
    mutable std::mutex m_csLocation;
    MapPosition m_position;
    bool m_current = false;
};

// The settings file's "[Map] BaseUrl": the map service the positions may be
// sent to. Empty by default, and empty unless it is an http or https address
// without blanks or control characters. An address with a user name or
// password in it is refused: the secret would sit in the clear in the
// settings file and travel with every position, unencrypted over http.
std::string ReadMapBaseUrl(const std::wstring& iniPath);
bool IsUsableMapBaseUrl(const std::string& baseUrl);
bool MapBaseUrlCarriesCredentials(const std::string& baseUrl);

// "<base>/maps?q=<latitude>,<longitude>&iwloc=A&hl=en"; nothing when no
// usable base address is configured, so no position leaves the machine.
std::optional<std::string> BuildMapUrl(const std::string& baseUrl, const MapPosition& position);

constexpr wchar_t kMapSection[] = L"Map";
constexpr wchar_t kMapBaseUrlKey[] = L"BaseUrl";
