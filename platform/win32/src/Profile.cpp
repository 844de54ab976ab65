/*
 * Reads and changes settings in INI-style text files made of "[section]" headers and "key=value"
 * lines. A read loads the whole file and scans it for the key; nothing is cached between calls. A
 * write loads the lines, changes the ones concerned and replaces the file through a temporary one,
 * so comments and unrelated entries are kept. The exported calls take the process-wide lock before
 * touching a file, and the helpers expect it to be held already. Section and key names are
 * compared without regard to case.
 */
#include "win32/Profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Strings.h"

#include "Unsupported.h"

namespace {

// One read-modify-write at a time within the process.
std::mutex& ProfileLock() {
    // A local static is built on first use, so the lock is ready even for a call made while other
    // globals are still being constructed.
    static std::mutex lock;
    return lock;
}

std::wstring Trim(const std::wstring& s) {
    const auto notSpace = [](wchar_t c) { return !std::iswspace(static_cast<wint_t>(c)); };
    const auto first = std::find_if(s.begin(), s.end(), notSpace);
    const auto last = std::find_if(s.rbegin(), s.rend(), notSpace).base();
    // For text that is all spaces, first stands at the end and last at the beginning; without this
    // test the range would run backwards.
    return first < last ? std::wstring(first, last) : std::wstring();
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

// The file's lines. A missing file has none; false, with the system's
// reason as the last error, when the file is there but cannot be read.
bool ReadLines(const std::string& file, std::vector<std::wstring>& lines) {
    lines.clear();
    // Not blocked by a named pipe in the file's place.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file counts as an empty one, which lets the first write create it.
        if (errno == ENOENT) return true;
        SetLastErrorFromErrno();
        return false;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is no error, so it is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastErrorFromErrno();
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Editors that save UTF-8 may put a byte-order mark first; left in, it
    // hides the first section, and the next write would add that section
    // again below the keys it hid.
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    if (text.starts_with(kUtf8Bom)) text.erase(0, kUtf8Bom.size());
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        // The last line may lack a line feed. A line feed at the very end adds no empty line,
        // because start then equals the text's size and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Files with CR LF line ends are accepted; the CR is dropped here, so a later rewrite ends
        // its lines with LF alone.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(Utf8ToWide(line));
        start = end + 1;
    }
    return true;
}

// "[name]" -> name; false for other lines.
bool SectionName(const std::wstring& line, std::wstring& name) {
    const std::wstring t = Trim(line);
    if (t.size() < 2 || t.front() != L'[') return false;
    // Text after the first closing bracket is ignored: "[ Main ] x" gives "Main".
    const std::size_t close = t.find(L']');
    if (close == std::wstring::npos) return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// "key=value" -> key and value; false for other lines and comments.
bool KeyValue(const std::wstring& line, std::wstring& key, std::wstring& value) {
    const std::wstring t = Trim(line);
    if (t.empty() || t[0] == L';' || t[0] == L'#') return false;
    // The first "=" divides the line, so a value may contain more of them: "a = b=c" gives the key
    // "a" and the value "b=c".
    const std::size_t eq = t.find(L'=');
    if (eq == std::wstring::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

// Looks the key up; false when it is missing.
bool Lookup(const std::string& file, const std::wstring& section, const std::wstring& key, std::wstring& value) {
    bool inSection = false;
    std::vector<std::wstring> lines;
    (void)ReadLines(file, lines);  // an unreadable file reads as an empty one
    for (const std::wstring& line : lines) {
        std::wstring name, k, v;
        if (SectionName(line, name)) {
            inSection = SameName(name, section);
        } else if (inSection && KeyValue(line, k, v) && SameName(k, key)) {
            // One pair of matching quotes is taken off, which lets a value keep spaces at its ends
            // that Trim would remove. The size test keeps a lone quote from being matched with
            // itself.
            if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            value = v;
            return true;
        }
    }
    return false;
}

bool HasLineBreak(LPCWSTR s) { return s != nullptr && std::wcspbrk(s, L"\r\n") != nullptr; }

// Writes the lines to a temporary file beside the target and renames it over.
bool ReplaceFile(const std::string& file, const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) text += WideToUtf8(line) + "\n";
    // Being in the same folder, the temporary file is on the same file system, which rename()
    // needs to swap it in as one step. Readers see either the old file or the new one.
    const std::string temp = file + ".new";
    // O_TRUNC clears what an interrupted earlier write may have left. A file created here is open
    // to its owner only, and the rename carries that mode over to the target.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return SetLastErrorFromErrno(), false;
    std::size_t done = 0;
    // write() may take only part of the text, so the loop goes on from what has been stored.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The error is recorded before close() and unlink(), which could change errno.
            SetLastErrorFromErrno();
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The order matters: the data must reach the disk before the new name points to it, or a crash
    // could leave an empty or partial settings file.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || std::rename(temp.c_str(), file.c_str()) != 0) {
        SetLastErrorFromErrno();
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void Edit(std::vector<std::wstring>& lines, const std::wstring& section, LPCWSTR key, LPCWSTR value) {
    // Both positions start at lines.size(), which stands for "section not found" in the start and
    // "runs to the end of the file" in the end.
    std::size_t sectionStart = lines.size();  // the section's header line
    std::size_t sectionEnd = lines.size();    // one past its last line
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::wstring name;
        if (!SectionName(lines[i], name)) continue;
        // Once the section has begun, the next header ends it, whatever its name.
        if (sectionStart != lines.size()) {
            sectionEnd = i;
            break;
        }
        if (SameName(name, section)) sectionStart = i;
    }
    if (key == nullptr) {  // delete the section
        // This also takes the comments and blank lines up to the next header.
        if (sectionStart != lines.size()) lines.erase(lines.begin() + static_cast<long>(sectionStart), lines.begin() + static_cast<long>(sectionEnd));
        return;
    }
    const std::wstring newLine = value ? std::wstring(key) + L"=" + value : std::wstring();
    if (sectionStart == lines.size()) {
        // Removing a key from a section that does not exist changes nothing.
        if (value == nullptr) return;
        lines.push_back(L"[" + section + L"]");
        lines.push_back(newLine);
        return;
    }
    // A new key goes right below the last entry, ahead of closing blank lines. With "[A]", "x=1",
    // "" and "[B]", the section spans 0 to 3, the last entry is 1 and the new line is inserted at
    // 2. A section without entries gets it right below its header.
    std::size_t lastEntry = sectionStart;
    for (std::size_t i = sectionStart + 1; i < sectionEnd; ++i) {
        std::wstring k, v;
        if (!KeyValue(lines[i], k, v)) continue;
        if (SameName(k, key)) {
            if (value == nullptr)
                lines.erase(lines.begin() + static_cast<long>(i));
            else
                lines[i] = newLine;
            return;
        }
        lastEntry = i;
    }
    if (value != nullptr) lines.insert(lines.begin() + static_cast<long>(lastEntry) + 1, newLine);
}

}  // namespace

BOOL PrivateProfileReadable(LPCWSTR lpFileName) {
    if (lpFileName == nullptr) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    std::vector<std::wstring> lines;
    std::lock_guard<std::mutex> guard(ProfileLock());
    // A missing file counts as readable. This is how a caller can notice an unreadable file, which
    // the lookups below treat as empty.
    return ReadLines(WideToUtf8(lpFileName), lines) ? TRUE : FALSE;
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
    if (lpAppName == nullptr || lpKeyName == nullptr || lpFileName == nullptr) return static_cast<UINT>(nDefault);
    std::wstring value;
    {
        std::lock_guard<std::mutex> guard(ProfileLock());
        if (!Lookup(WideToUtf8(lpFileName), lpAppName, lpKeyName, value)) return static_cast<UINT>(nDefault);
    }
    unsigned long long number = 0;
    // Only leading digits count: "12ab" gives 12, and a value that starts with no digit gives 0,
    // not nDefault, which is for a missing key.
    for (wchar_t c : value) {
        if (c < L'0' || c > L'9') break;
        // Limiting at each step keeps the product well inside 64 bits however long the value is.
        // "4294967296" ends at 4294967295, and further digits leave it there.
        number = std::min<unsigned long long>(number * 10 + static_cast<unsigned>(c - L'0'), 0xFFFFFFFFull);
    }
    return static_cast<UINT>(number);
}

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName) {
    if (lpAppName == nullptr || lpKeyName == nullptr) {
        win32::ReportUnsupported("GetPrivateProfileStringW", "listing sections or keys");
        SetLastError(ERROR_NOT_SUPPORTED);
        if (lpReturnedString && nSize > 0) lpReturnedString[0] = L'\0';
        return 0;
    }
    if (lpReturnedString == nullptr || nSize == 0 || lpFileName == nullptr) return 0;
    std::wstring value;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(ProfileLock());
        found = Lookup(WideToUtf8(lpFileName), lpAppName, lpKeyName, value);
    }
    if (!found) {
        value = lpDefault ? Trim(lpDefault) : std::wstring();
        // The last error lets a caller tell the default from a stored value that happens to be
        // equal.
        SetLastError(ERROR_FILE_NOT_FOUND);
    } else {
        SetLastError(ERROR_SUCCESS);
    }
    // nSize is at least 1 here, so the subtraction cannot wrap. A longer value is cut: 5
    // characters with nSize 4 store 3 and a zero, and 3 is returned.
    const std::size_t n = std::min<std::size_t>(value.size(), nSize - 1);
    value.copy(lpReturnedString, n);
    lpReturnedString[n] = L'\0';
    return static_cast<DWORD>(n);
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
    // A line break would spill the entry into extra lines that could be read as other keys or
    // sections, and a "=" in the key would move the point where KeyValue divides the line. A null
    // key or null string is allowed: the first removes the section, the second the key.
    if (lpAppName == nullptr || lpFileName == nullptr || HasLineBreak(lpAppName) || HasLineBreak(lpKeyName) ||
        HasLineBreak(lpString) || (lpKeyName != nullptr && std::wcschr(lpKeyName, L'=') != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Held from reading to renaming, so two threads that change different keys do not undo each
    // other's work.
    std::lock_guard<std::mutex> guard(ProfileLock());
    const std::string file = WideToUtf8(lpFileName);
    std::vector<std::wstring> lines;
    // A file that is there but cannot be read is left alone: replacing it
    // with only this key would lose every other key and section it holds.
    if (!ReadLines(file, lines)) return FALSE;
    Edit(lines, lpAppName, lpKeyName, lpString);
    return ReplaceFile(file, lines) ? TRUE : FALSE;
}
