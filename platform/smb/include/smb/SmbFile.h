// Reading files on network shares. Calls report failures as Win32 error
// numbers (ERROR_FILE_NOT_FOUND, ERROR_BAD_NETPATH, ...); calls into the
// client library are serialised. The client library is loaded when a share
// name is first used; without it every call fails with ERROR_NOT_SUPPORTED
// (reported once on stderr).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "win32/Types.h"

namespace smb {

// The share client library loaded on first use.
inline constexpr const char kSmbClientLibrary[] = "libsmbclient.so.0";

// Makes the next share call load `soname` instead (tests use a name that
// does not exist). Files already open keep the library they were opened on.
void UseClientLibrary(const std::string& soname);

class CSmbFile {
public:
    CSmbFile();
    ~CSmbFile();
    CSmbFile(const CSmbFile&) = delete;
    CSmbFile& operator=(const CSmbFile&) = delete;

    // Opens the share file for reading, as the guest. FALSE with *pdwError.
    BOOL Open(const std::string& unc, DWORD* pdwError);
    void Close();
    bool IsOpen() const;
    // The file's size now; *pVersion, when asked for, its modification time
    // as text, which tells this version of the file from a changed one.
    BOOL GetSize(LONGLONG* pllSize, DWORD* pdwError, std::string* pVersion = nullptr);
    // Reads at an offset; *pdwRead 0 with TRUE at the end of the file.
    BOOL ReadAt(LONGLONG llOffset, void* pBuffer, DWORD dwToRead, DWORD* pdwRead, DWORD* pdwError);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The size of a share file (and its version as GetSize gives it); FALSE with
// *pdwError when it cannot be reached.
BOOL GetFileSize(const std::string& unc, LONGLONG* pllSize, DWORD* pdwError, std::string* pVersion = nullptr);
bool FileExists(const std::string& unc);
// FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_NORMAL (READONLY when no one may
// write it); INVALID_FILE_ATTRIBUTES with *pdwError when it cannot be reached.
DWORD GetAttributes(const std::string& unc, DWORD* pdwError);

// Copies a share file to a local path through a temporary name in the same
// folder, renamed only when every byte arrived. Files larger than llMaxBytes
// are refused. `cancel`, when given, ends the copy between blocks.
BOOL CopyToLocal(const std::string& unc, const std::string& localPath, LONGLONG llMaxBytes, DWORD* pdwError,
                 const std::atomic<bool>* cancel = nullptr);

}  // namespace smb
