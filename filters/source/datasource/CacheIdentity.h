// Where each file of a network recording in the cache came from. A cached
// head, tail, side file or whole copy is reused only when it was copied from
// exactly the object the server holds now (same server, port, path, total
// size and version) and holds exactly the range asked for now; otherwise a
// recording of the same name from another server, another folder or a later
// recording would be mixed into the one being opened.
//
// The record of one recording lies beside its files as "<stem>.identity", so
// whatever removes the recording's group by its stem removes the record too.
// One line per cached file; a record that cannot be read counts as empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win32/Types.h"

struct RemoteObject {
    std::string scheme;  // "http", "https", "ftp", "smb"
    std::string host;
    uint16_t port = 0;
    // Object path on the server (without the name's parameters); an address's
    // own query is kept as "?query-digest=" and a digest of it.
    std::string path;
    LONGLONG size = -1;   // the whole object's size
    std::string version;  // entity tag or modification time; "" when the server gives none

    bool operator==(const RemoteObject&) const = default;
};

struct CachedCopy {
    std::string fileName;  // the cached file's name in the cache folder
    RemoteObject origin;
    LONGLONG offset = 0;
    LONGLONG length = 0;

    bool operator==(const CachedCopy&) const = default;
};

// A record's lines never exceed these, whatever the file holds.
inline constexpr size_t kMaxIdentityRecordBytes = 64 * 1024;
inline constexpr size_t kMaxIdentityRecordEntries = 64;

inline constexpr wchar_t kIdentityRecordExtension[] = L".identity";

// Pure text form of a record; lines that do not parse are left out.
std::string FormatIdentityRecord(const std::vector<CachedCopy>& entries);
std::vector<CachedCopy> ParseIdentityRecord(std::string_view text);

// The record of the recording `recordingFileName` in `cacheDir`.
std::wstring IdentityRecordPath(const std::wstring& cacheDir, const std::wstring& recordingFileName);

// True when `cachedFile` (a path in the record's folder) is recorded as bytes
// [offset, offset + length) of `origin` and holds exactly `length` bytes;
// never for an origin without a version (its server gives none).
bool IsCachedCopyOf(const std::wstring& recordPath, const std::wstring& cachedFile, const RemoteObject& origin,
                    LONGLONG offset, LONGLONG length);
// Records `cachedFile` as that range of `origin`, replacing what was recorded for it.
void RememberCachedCopy(const std::wstring& recordPath, const std::wstring& cachedFile, const RemoteObject& origin,
                        LONGLONG offset, LONGLONG length);
// Drops what is recorded for these files (before they are rewritten or
// deleted); a record left empty is deleted, a missing one is not created.
void ForgetCachedCopies(const std::wstring& recordPath, const std::vector<std::wstring>& cachedFiles);
