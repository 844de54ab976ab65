// Small helpers of the indexer set-up: file probes, path edits and strings
// that cross the indexer's interface.
#pragma once

#include <optional>
#include <string>

#include "VideoMode.h"
#include "com/Bstr.h"
#include "dshow/ReaderInterfaces.h"
#include "log/LogLevel.h"

class IIndexerHost;

namespace splitterindexing {

using CBstr = bpcom::OwnedBstr;

// Takes over a BSTR handed out by a callee: its text, and the string freed.
std::wstring TakeBstr(BSTR value);

// The size of a file opened for binary reading, or nothing when it cannot be
// opened or measured; the matching text is logged at `level`.
std::optional<long long> ProbeFileSize(const std::wstring& file, LogLevel level, const char* openFailed,
                                       const char* sizeFailed);
bool FileExists(const std::wstring& file);

// Path edits on the characters after the last folder separator.
std::wstring FileNameOf(const std::wstring& path);      // without folder
std::wstring ExtensionOf(const std::wstring& path);     // ".kvz", or empty
std::wstring WithoutExtension(const std::wstring& path);
std::wstring WithExtension(const std::wstring& path, const std::wstring& extension);
bool HasExtension(const std::wstring& path, const wchar_t* extension);  // case-insensitive

// The file name the source was loaded with, the options part removed.
std::wstring CurrentFile(IFileSourceFilter* pIFileSourceFilter);

// The filter's abort event is set: logged for the set-up `op`. Tested
// without waiting at fixed points; Abort (from another thread) is the only
// way to end a set-up early.
bool AbortSeen(IIndexerHost& host, const char* op);

// An HRESULT as eight hexadecimal digits.
std::string Hex8(HRESULT hr);

// The result text of the Matroska and MP4 set-ups.
HRESULT LogSetupResult(const char* name, const char* kind, HRESULT r);

}  // namespace splitterindexing
