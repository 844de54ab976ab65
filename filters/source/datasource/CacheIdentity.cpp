/*
 * Keeps a text record that ties each cached file name to the remote object and the byte range it
 * was copied from. A lookup loads the record, compares whole entries and then checks the file's
 * size on disk. A change loads it, edits the list in memory and writes all of it back. Lookups and
 * changes take the same process-wide lock before loading, so threads do not overwrite each other's
 * changes. Parsing drops any line it cannot read in full, so a doubtful line never matches.
 */
#include "datasource/CacheIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <optional>

#include "win32/Strings.h"

namespace {

// Name, scheme, host, port, path, size, version, offset and length, in the order
// FormatIdentityRecord writes them and ParseLine reads them. A change to the count makes the lines
// already on disk fail to parse.
constexpr size_t kFieldCount = 9;

// Records are rewritten whole; one at a time in this process, and each write
// replaces the file in one rename so another process never reads half of it.
std::mutex g_recordLock;

// Tabs and newlines separate fields and lines, so they may not stand inside a field. The percent
// sign is escaped too, or Unescape would turn a literal "%09" into a tab; it is stored as "%2509".
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '%': out += "%25"; break;
        case '\t': out += "%09"; break;
        case '\n': out += "%0A"; break;
        case '\r': out += "%0D"; break;
        default: out += c;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two digits must follow the sign: "%4" at the end is refused, while "%41" just fits and
        // gives "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<LONGLONG> ParseCount(std::string_view text) {
    // Eighteen digits stay below the 64-bit limit of about 9.2e18, so the sum below cannot
    // overflow. No sign is accepted: an entry stored with size -1 is dropped when the record is
    // next read.
    if (text.empty() || text.size() > 18) return std::nullopt;
    LONGLONG value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<CachedCopy> ParseLine(std::string_view line) {
    std::array<std::string_view, kFieldCount> fields;
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        // A tenth field is refused here, before it would be stored past the end of the array.
        if (count == kFieldCount) return std::nullopt;
        fields[count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (count != kFieldCount) return std::nullopt;
    auto name = Unescape(fields[0]);
    auto scheme = Unescape(fields[1]);
    auto host = Unescape(fields[2]);
    auto port = ParseCount(fields[3]);
    auto path = Unescape(fields[4]);
    auto size = ParseCount(fields[5]);
    auto version = Unescape(fields[6]);
    auto offset = ParseCount(fields[7]);
    auto length = ParseCount(fields[8]);
    // The port is checked before it is narrowed to 16 bits, which would turn 65616 into 80. An
    // empty version may pass; an empty file name may not.
    if (!name || name->empty() || !scheme || !host || !port || *port > 65535 || !path || !size || !version ||
        !offset || !length)
        return std::nullopt;
    CachedCopy copy;
    copy.fileName = std::move(*name);
    copy.origin = {std::move(*scheme), std::move(*host), static_cast<uint16_t>(*port), std::move(*path), *size,
                   std::move(*version)};
    copy.offset = *offset;
    copy.length = *length;
    return copy;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives -1 for a missing file or one that is not a regular file. That never equals a recorded
// length, since ParseCount yields no negative values.
LONGLONG FileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<LONGLONG>(st.st_size);
}

// Missing, unreadable or oversized records read as empty.
std::vector<CachedCopy> LoadRecord(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the record's name is a symbolic link, which then reads
    // as an empty record.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n <= 0) break;
        text.append(block, static_cast<size_t>(n));
        if (text.size() > kMaxIdentityRecordBytes) {
            text.clear();
            break;
        }
    }
    close(fd);
    return ParseIdentityRecord(text);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A short write is continued from where it stopped. Zero counts as a failure, or the loop
        // could run forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the record in one rename; an empty list deletes it. A record that
// cannot be written is deleted, so nothing stale is trusted afterwards.
void StoreRecord(const std::string& path, const std::vector<CachedCopy>& entries) {
    if (entries.empty()) {
        std::remove(path.c_str());
        return;
    }
    std::string temp = path;
    // The temporary file lies in the record's own folder because rename cannot move a file to
    // another file system.
    temp += ".part-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    // mkstemp writes the name it chose back into its argument, so it needs a writable buffer with
    // a terminator.
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    bool stored = false;
    if (fd >= 0) {
        const bool written = WriteAll(fd, FormatIdentityRecord(entries));
        // The close stands first so that the descriptor is released even after a failed write. The
        // rename runs only when all bytes were written and the close reported no error; until then
        // the old record stays in place.
        stored = close(fd) == 0 && written && std::rename(name.data(), path.c_str()) == 0;
        if (!stored) std::remove(name.data());
    }
    if (!stored) std::remove(path.c_str());
}

}  // namespace

std::string FormatIdentityRecord(const std::vector<CachedCopy>& entries) {
    std::string text;
    for (const CachedCopy& e : entries) {
        text += Escape(e.fileName);
        text += '\t';
        text += Escape(e.origin.scheme);
        text += '\t';
        text += Escape(e.origin.host);
        text += '\t';
        text += std::to_string(e.origin.port);
        text += '\t';
        text += Escape(e.origin.path);
        text += '\t';
        text += std::to_string(e.origin.size);
        text += '\t';
        text += Escape(e.origin.version);
        text += '\t';
        text += std::to_string(e.offset);
        text += '\t';
        text += std::to_string(e.length);
        text += '\n';
    }
    return text;
}

std::vector<CachedCopy> ParseIdentityRecord(std::string_view text) {
    std::vector<CachedCopy> entries;
    if (text.size() > kMaxIdentityRecordBytes) return entries;
    // Lines that fail to parse are skipped and do not count towards the entry limit.
    while (!text.empty() && entries.size() < kMaxIdentityRecordEntries) {
        const size_t end = text.find('\n');
        // A line without its end was cut short while being written elsewhere.
        if (end == std::string_view::npos) break;
        if (auto entry = ParseLine(text.substr(0, end))) entries.push_back(std::move(*entry));
        text.remove_prefix(end + 1);
    }
    return entries;
}

// The folder is joined as it stands, so it must already end in a separator. Only the last ending
// is replaced: "cam.01.mkv" gives "cam.01.identity".
std::wstring IdentityRecordPath(const std::wstring& cacheDir, const std::wstring& recordingFileName) {
    const size_t dot = recordingFileName.find_last_of(L'.');
    std::wstring path = cacheDir;
    path += dot == std::wstring::npos ? recordingFileName : recordingFileName.substr(0, dot);
    path += kIdentityRecordExtension;
    return path;
}

bool IsCachedCopyOf(const std::wstring& recordPath, const std::wstring& cachedFile, const RemoteObject& origin,
                    LONGLONG offset, LONGLONG length) {
    // A server that tells no version cannot tell a recording replaced by one
    // of the same size: nothing it gave is trusted again.
    if (origin.version.empty()) return false;
    const std::string file = WideToUtf8(cachedFile);
    const std::string name = BaseName(file);
    std::lock_guard lock(g_recordLock);
    const std::vector<CachedCopy> entries = LoadRecord(WideToUtf8(recordPath));
    const CachedCopy wanted{name, origin, offset, length};
    // All fields must be equal, so an entry for the first 1000 bytes does not serve a request for
    // the first 2000. The size check after it catches a file that was cut short or has grown since
    // it was recorded.
    const bool recorded = std::find(entries.begin(), entries.end(), wanted) != entries.end();
    return recorded && FileSize(file) == length;
}

void RememberCachedCopy(const std::wstring& recordPath, const std::wstring& cachedFile, const RemoteObject& origin,
                        LONGLONG offset, LONGLONG length) {
    const std::string path = WideToUtf8(recordPath);
    const std::string name = BaseName(WideToUtf8(cachedFile));
    std::lock_guard lock(g_recordLock);
    std::vector<CachedCopy> entries = LoadRecord(path);
    // Removing the old entry first keeps one per name and puts the renewed one last, so the list
    // runs from oldest to newest.
    std::erase_if(entries, [&](const CachedCopy& e) { return e.fileName == name; });
    // The front entry, recorded longest ago, makes room. One removal is enough because loading
    // never returns more than the limit.
    if (entries.size() >= kMaxIdentityRecordEntries) entries.erase(entries.begin());
    entries.push_back({name, origin, offset, length});
    StoreRecord(path, entries);
}

void ForgetCachedCopies(const std::wstring& recordPath, const std::vector<std::wstring>& cachedFiles) {
    const std::string path = WideToUtf8(recordPath);
    std::lock_guard lock(g_recordLock);
    if (FileSize(path) < 0) return;
    std::vector<CachedCopy> entries = LoadRecord(path);
    const size_t before = entries.size();
    for (const std::wstring& file : cachedFiles) {
        const std::string name = BaseName(WideToUtf8(file));
        std::erase_if(entries, [&](const CachedCopy& e) { return e.fileName == name; });
    }
    // A record that lost no entry is not rewritten. One in which no line parsed is already empty
    // before the loop and is deleted here.
    if (entries.size() != before || entries.empty()) StoreRecord(path, entries);
}
