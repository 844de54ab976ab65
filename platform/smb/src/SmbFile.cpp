#include "smb/SmbFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "ShareClient.h"
#include "smb/UncPath.h"
#include "win32/Errors.h"
#include "win32/FileApi.h"

namespace smb {
namespace {

// The file is larger than a copy may be (ERROR_FILE_TOO_LARGE).
constexpr DWORD kErrorFileTooLarge = 223;

DWORD ErrorOfErrno(int error) {
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENODEV: return ERROR_BAD_NET_NAME;
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case EPIPE:
    case EIO: return ERROR_BAD_NETPATH;
    default: return ERROR_READ_FAULT;
    }
}

// The client keeps one connection per share and takes one that answered a
// moment ago for alive without asking the server again. A server that has
// since restarted or dropped it (a reboot, a fail-over) fails the next call
// on it with one of these, and the client then lets that connection go.
bool ConnectionDropped(int error) {
    return error == ECONNABORTED || error == ECONNRESET || error == ENOTCONN || error == EPIPE;
}

// Runs `call` (0 on success, errno set on failure) once more on a fresh
// connection when the first attempt met a dropped one. A server that does
// not answer (ETIMEDOUT) is not waited for a second time.
template <typename Call>
int OnALiveConnection(Call call) {
    errno = 0;
    int result = call();
    if (result != 0 && ConnectionDropped(errno)) {
        errno = 0;
        result = call();
    }
    return result;
}

// "smb://server:port/share" of a share file's address.
std::string ShareAddress(const std::string& url) {
    const size_t server = url.find("//");
    const size_t share = server == std::string::npos ? std::string::npos : url.find('/', server + 2);
    const size_t file = share == std::string::npos ? std::string::npos : url.find('/', share + 1);
    return url.substr(0, file);
}

}  // namespace

struct CSmbFile::Impl {
    const SmbClientApi* api = nullptr;
    SMBCCTX* context = nullptr;
    SMBCFILE* file = nullptr;
    // A call on the file timed out: the server stopped answering. The client
    // cannot use the file again even once the server answers, yet every
    // further call on it, its close included, waits on the server once more
    // (a close twice), so none is made.
    bool timedOut = false;

    // *pdwError from the client's errno, noting a time-out.
    void Failed(DWORD* pdwError) {
        if (errno == ETIMEDOUT) timedOut = true;
        *pdwError = ErrorOfErrno(errno);
    }
};

CSmbFile::CSmbFile() : m_impl(std::make_unique<Impl>()) {}

CSmbFile::~CSmbFile() { Close(); }

BOOL CSmbFile::Open(const std::string& unc, DWORD* pdwError) {
    Close();
    const uint16_t port = ServerPort();
    const std::string url = UncToUrl(unc, port);
    if (url.empty()) {
        *pdwError = ERROR_INVALID_NAME;
        return FALSE;
    }
    std::lock_guard lock(ClientLock());
    const ClientCalls* client = SharedClient(port, pdwError);
    if (client == nullptr) return FALSE;
    SMBCFILE* file = nullptr;
    OnALiveConnection([&] {
        file = client->api->getFunctionOpen(client->context)(client->context, url.c_str(), O_RDONLY, 0);
        return file != nullptr ? 0 : -1;
    });
    if (file == nullptr) {
        *pdwError = ErrorOfErrno(errno);
        // The client names a share the server does not have as a missing
        // file; told so, the reviewer would look for the file and not at
        // the share's name.
        struct stat st {};
        if (*pdwError == ERROR_FILE_NOT_FOUND &&
            client->api->getFunctionStat(client->context)(client->context, ShareAddress(url).c_str(), &st) != 0 &&
            errno == ENOENT)
            *pdwError = ERROR_BAD_NET_NAME;
        return FALSE;
    }
    m_impl->api = client->api;
    m_impl->context = client->context;
    m_impl->file = file;
    *pdwError = 0;
    return TRUE;
}

void CSmbFile::Close() {
    std::lock_guard lock(ClientLock());
    // A file whose server stopped answering is left to the client as it is
    // (a few bytes kept to the process's end), not closed over the network.
    if (m_impl->file != nullptr && !m_impl->timedOut)
        m_impl->api->getFunctionClose(m_impl->context)(m_impl->context, m_impl->file);
    m_impl->file = nullptr;
    m_impl->timedOut = false;
    m_impl->api = nullptr;
    m_impl->context = nullptr;
}

bool CSmbFile::IsOpen() const { return m_impl->file != nullptr; }

BOOL CSmbFile::GetSize(LONGLONG* pllSize, DWORD* pdwError, std::string* pVersion) {
    std::lock_guard lock(ClientLock());
    if (m_impl->file == nullptr) {
        *pdwError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (m_impl->timedOut) {
        *pdwError = ERROR_BAD_NETPATH;
        return FALSE;
    }
    struct stat st {};
    errno = 0;
    if (m_impl->api->getFunctionFstat(m_impl->context)(m_impl->context, m_impl->file, &st) != 0) {
        m_impl->Failed(pdwError);
        return FALSE;
    }
    *pllSize = static_cast<LONGLONG>(st.st_size);
    if (pVersion) {
        *pVersion = "mtime ";
        *pVersion += std::to_string(static_cast<long long>(st.st_mtim.tv_sec));
        *pVersion += '.';
        *pVersion += std::to_string(static_cast<long long>(st.st_mtim.tv_nsec));
    }
    *pdwError = 0;
    return TRUE;
}

BOOL CSmbFile::ReadAt(LONGLONG llOffset, void* pBuffer, DWORD dwToRead, DWORD* pdwRead, DWORD* pdwError) {
    *pdwRead = 0;
    std::lock_guard lock(ClientLock());
    if (m_impl->file == nullptr || llOffset < 0) {
        *pdwError = m_impl->file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    if (m_impl->timedOut) {
        *pdwError = ERROR_BAD_NETPATH;
        return FALSE;
    }
    errno = 0;
    if (m_impl->api->getFunctionLseek(m_impl->context)(m_impl->context, m_impl->file, static_cast<off_t>(llOffset), SEEK_SET) <
        0) {
        m_impl->Failed(pdwError);
        return FALSE;
    }
    auto* out = static_cast<char*>(pBuffer);
    while (*pdwRead < dwToRead) {
        const ssize_t n =
            m_impl->api->getFunctionRead(m_impl->context)(m_impl->context, m_impl->file, out + *pdwRead, dwToRead - *pdwRead);
        if (n < 0) {
            m_impl->Failed(pdwError);
            return *pdwRead > 0 ? TRUE : FALSE;
        }
        if (n == 0) break;
        *pdwRead += static_cast<DWORD>(n);
    }
    *pdwError = 0;
    return TRUE;
}

BOOL GetFileSize(const std::string& unc, LONGLONG* pllSize, DWORD* pdwError, std::string* pVersion) {
    CSmbFile file;
    if (!file.Open(unc, pdwError)) return FALSE;
    return file.GetSize(pllSize, pdwError, pVersion);
}

bool FileExists(const std::string& unc) {
    DWORD error = 0;
    LONGLONG size = 0;
    return GetFileSize(unc, &size, &error) == TRUE;
}

DWORD GetAttributes(const std::string& unc, DWORD* pdwError) {
    const uint16_t port = ServerPort();
    const std::string url = UncToUrl(unc, port);
    if (url.empty()) {
        *pdwError = ERROR_INVALID_NAME;
        return INVALID_FILE_ATTRIBUTES;
    }
    std::lock_guard lock(ClientLock());
    const ClientCalls* client = SharedClient(port, pdwError);
    if (client == nullptr) return INVALID_FILE_ATTRIBUTES;
    struct stat st {};
    if (OnALiveConnection([&] { return client->api->getFunctionStat(client->context)(client->context, url.c_str(), &st); }) !=
        0) {
        *pdwError = ErrorOfErrno(errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    *pdwError = 0;
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL CopyToLocal(const std::string& unc, const std::string& localPath, LONGLONG llMaxBytes, DWORD* pdwError,
                 const std::atomic<bool>* cancel) {
    CSmbFile source;
    LONGLONG size = 0;
    if (!source.Open(unc, pdwError) || !source.GetSize(&size, pdwError)) return FALSE;
    if (size > llMaxBytes) {
        *pdwError = kErrorFileTooLarge;
        return FALSE;
    }
    std::string temp = localPath + ".part-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        *pdwError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    std::vector<char> block(400000);
    LONGLONG copied = 0;
    BOOL ok = TRUE;
    while (ok && copied < size) {
        if (cancel != nullptr && cancel->load()) {
            *pdwError = ERROR_OPERATION_ABORTED;
            ok = FALSE;
            break;
        }
        DWORD got = 0;
        if (!source.ReadAt(copied, block.data(), static_cast<DWORD>(block.size()), &got, pdwError)) ok = FALSE;
        if (ok && got == 0) {
            *pdwError = ERROR_HANDLE_EOF;  // the file shrank under us
            ok = FALSE;
        }
        if (ok && write(fd, block.data(), got) != static_cast<ssize_t>(got)) {
            *pdwError = ERROR_WRITE_FAULT;
            ok = FALSE;
        }
        copied += got;
    }
    if (close(fd) != 0 && ok) {
        *pdwError = ERROR_WRITE_FAULT;
        ok = FALSE;
    }
    if (ok && std::rename(name.data(), localPath.c_str()) != 0) {
        *pdwError = ERROR_WRITE_FAULT;
        ok = FALSE;
    }
    if (!ok) unlink(name.data());
    if (ok) *pdwError = 0;
    return ok;
}

void UseClientLibrary(const std::string& soname) { UseSharedClientLibrary(soname); }

}  // namespace smb
