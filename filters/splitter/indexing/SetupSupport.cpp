/*
 * Gives the index set-ups their common steps: taking over strings from COM calls, testing and
 * measuring files, splitting paths, and reporting aborts and results. The helpers keep no state
 * between calls. Strings handed over by COM are copied and freed here, so callers hold only
 * std::wstring. The path functions share one rule for where a name and its extension start, which
 * keeps them consistent with each other.
 */
#include "SetupSupport.h"

#include <cstdio>
#include <cwctype>
#include <system_error>

#include "IndexerHost.h"
#include "com/TaskMem.h"
#include "log/FILELog.h"
#include "win32/Files.h"
#include "win32/Paths.h"
#include "win32/Strings.h"

namespace splitterindexing {

std::wstring TakeBstr(BSTR value) {
    if (value == nullptr) return {};
    // Copied by the BSTR's stored length before it is freed; the caller must not use or free the
    // value again.
    std::wstring text(value, SysStringLen(value));
    SysFreeString(value);
    // A name ends at its first NUL even when the string is longer.
    return text.substr(0, text.find(L'\0'));
}

// Gives the size, 0 included, or nullopt after logging which step failed, so callers can tell an
// empty file from one that could not be measured.
std::optional<long long> ProbeFileSize(const std::wstring& file, LogLevel level, const char* openFailed,
                                       const char* sizeFailed) {
    // The layer's open and measure: a share name is reached through the share client.
    FILE* stream = _wfopen(file.c_str(), L"rb");
    if (stream == nullptr) {
        FILE_LOG(level) << openFailed;
        return std::nullopt;
    }
    // Starts at -1, the value _ftelli64 returns on error, so a failed seek and a failed tell share
    // the check below. The 64-bit calls are needed for files over 2 GB.
    long long size = -1;
    if (_fseeki64(stream, 0, SEEK_END) == 0) size = _ftelli64(stream);
    std::fclose(stream);
    if (size < 0) {
        FILE_LOG(level) << sizeFailed;
        return std::nullopt;
    }
    return size;
}

bool FileExists(const std::wstring& file) {
    if (file.empty()) return false;
    return PathFileExistsW(file.c_str()) != FALSE;
}

namespace {

size_t NameStart(const std::wstring& path) {
    size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? 0 : slash + 1;
}

// A dot before the last separator belongs to a folder: "D:\rec.1\clip" has no extension, and the
// path's length is returned, which makes ExtensionOf empty and WithoutExtension the whole path.
size_t ExtensionStart(const std::wstring& path) {
    size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos || dot < NameStart(path) ? path.size() : dot;
}

}  // namespace

std::wstring FileNameOf(const std::wstring& path) { return path.substr(NameStart(path)); }

std::wstring ExtensionOf(const std::wstring& path) { return path.substr(ExtensionStart(path)); }

std::wstring WithoutExtension(const std::wstring& path) { return path.substr(0, ExtensionStart(path)); }

// The new extension must bring its own dot; a path without an extension simply gets it appended.
std::wstring WithExtension(const std::wstring& path, const std::wstring& extension) {
    return WithoutExtension(path) + extension;
}

// Compares the dot as well and ignores letter case, so "A.MKV" matches L".mkv" but not L"mkv".
bool HasExtension(const std::wstring& path, const wchar_t* extension) {
    std::wstring actual = ExtensionOf(path);
    std::wstring wanted(extension);
    if (actual.size() != wanted.size()) return false;
    for (size_t i = 0; i < actual.size(); ++i)
        if (std::towlower(static_cast<wint_t>(actual[i])) != std::towlower(static_cast<wint_t>(wanted[i]))) return false;
    return true;
}

std::wstring CurrentFile(IFileSourceFilter* pIFileSourceFilter) {
    LPOLESTR name = nullptr;
    if (pIFileSourceFilter == nullptr || FAILED(pIFileSourceFilter->GetCurFile(&name, nullptr)) || name == nullptr)
        return {};
    // The name is allocated by GetCurFile for the caller, so it is copied and then released with
    // CoTaskMemFree.
    std::wstring text(name);
    CoTaskMemFree(name);
    return text;
}

// Only reports the abort; the caller must itself return the E_FAIL named in the log.
bool AbortSeen(IIndexerHost& host, const char* op) {
    if (!host.IsAbortSignalled()) return false;
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::" << op << "(EXITING) - Abort Event Detected, returning E_FAIL";
    return true;
}

std::string Hex8(HRESULT hr) {
    char text[16];
    // The cast keeps the bits of a negative HRESULT: E_FAIL prints as 80004005.
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hr));
    return text;
}

// Passes r through unchanged so that a set-up can end with it. S_FALSE has its own message because
// it asks for generation and is not a failure.
HRESULT LogSetupResult(const char* name, const char* kind, HRESULT r) {
    if (r == S_OK) {
        FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::" << name << "(EXITING) - SUCCESS";
    } else if (r == S_FALSE) {
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::" << name << "(EXITING) - Index Generation Required for " << kind
                              << " file";
    } else {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::" << name << "(EXITING) - FAILURE";
    }
    return r;
}

}  // namespace splitterindexing
