// Share files behind the layer's handles and C streams, served by the
// registered provider (win32/UncFiles.h).
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "win32/UncFiles.h"

#include "KernelObject.h"

namespace win32 {

// A share file opened by CreateFile: a position over the provider's
// positioned reads. Each call sets the last error.
class UncFileObject : public KernelObject {
public:
    explicit UncFileObject(std::unique_ptr<IUncFile> file) : m_file(std::move(file)) {}

    BOOL Read(void* buffer, DWORD count, DWORD* read);
    BOOL Seek(long long distance, DWORD method, long long& position);
    BOOL Size(long long& size);

private:
    std::mutex m_lock;  // the position, and one read at a time as on a file
    const std::unique_ptr<IUncFile> m_file;
    long long m_position = 0;
};

// The share file behind a handle, or null (last error untouched) when the
// handle is not one.
std::shared_ptr<UncFileObject> UncFileOf(HANDLE h);

// CreateFile of a share name: reading only. INVALID_HANDLE_VALUE with the
// last error set.
HANDLE OpenUncFile(const std::string& name, DWORD access, DWORD disposition);

// _wfopen of a share name with a read mode; null with errno set.
FILE* OpenUncStream(const std::string& name, const std::string& mode);

// GetFileAttributes of a share name; INVALID_FILE_ATTRIBUTES with the last
// error set.
DWORD UncAttributes(const std::string& name);

}  // namespace win32
