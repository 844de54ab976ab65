// Files on network shares, named "\\server\share\dir\file" (either slash
// after the leading two backslashes), reached through the file calls of this
// layer: CreateFile for reading and the calls on its handle, _wfopen with a
// read mode, PathFileExists and GetFileAttributes. This layer has no network
// client of its own; a library that has one registers a provider, and until
// one is registered share names fail as names that cannot be reached.
//
// Every shared library carries its own copy of this layer, so a provider is
// registered in each library that opens share names.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "win32/Types.h"

namespace win32 {

// One open share file. Calls may come from several threads; the provider
// serialises what its client needs serialised.
class IUncFile {
public:
    virtual ~IUncFile() = default;
    // The file's size now; FALSE with *pdwError (a Win32 error number).
    virtual BOOL Size(LONGLONG* pllSize, DWORD* pdwError) = 0;
    // Reads up to dwToRead bytes at llOffset; TRUE with *pdwRead 0 at the end.
    virtual BOOL ReadAt(LONGLONG llOffset, void* pBuffer, DWORD dwToRead, DWORD* pdwRead, DWORD* pdwError) = 0;
};

class IUncFileProvider {
public:
    virtual ~IUncFileProvider() = default;
    // Opens a share file for reading; null with *pdwError.
    virtual std::unique_ptr<IUncFile> Open(const std::string& unc, DWORD* pdwError) = 0;
    // FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_NORMAL (READONLY where the
    // share says so); INVALID_FILE_ATTRIBUTES with *pdwError when the name
    // cannot be reached.
    virtual DWORD Attributes(const std::string& unc, DWORD* pdwError) = 0;
};

// Replaces the provider (null removes it). Handles and streams opened
// earlier keep the files they opened.
void SetUncFileProvider(std::shared_ptr<IUncFileProvider> provider);
std::shared_ptr<IUncFileProvider> GetUncFileProvider();

// A name that starts with two backslashes.
bool IsUncName(std::string_view name);

}  // namespace win32
