#include "smb/SmbFile.h"

#include <fcntl.h>
#include <libsmbclient.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "smb/UncPath.h"
#include "win32/Errors.h"
#include "win32/FileApi.h"

namespace smb {
namespace {

// The client library keeps state shared between contexts; every call into
// it is made under this lock.
std::mutex g_clientLock;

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

void GuestLogin(SMBCCTX*, const char*, const char*, char* workgroup, int workgroupLength, char* user, int userLength,
                char* password, int passwordLength) {
    if (workgroupLength > 0) workgroup[0] = '\0';
    if (userLength > 0) std::snprintf(user, static_cast<size_t>(userLength), "%s", "guest");
    if (passwordLength > 0) password[0] = '\0';
}

// One client context for the process, made on first use and kept: the
// library's per-context state is then reachable to the end, and the calls
// are serialised anyway. Call with g_clientLock held.
SMBCCTX* SharedContext() {
    static SMBCCTX* context = nullptr;
    if (context == nullptr) {
        SMBCCTX* fresh = smbc_new_context();
        if (fresh == nullptr) return nullptr;
        smbc_setDebug(fresh, 0);
        smbc_setOptionUseKerberos(fresh, 0);
        smbc_setOptionFallbackAfterKerberos(fresh, 1);
        smbc_setFunctionAuthDataWithContext(fresh, GuestLogin);
        if (smbc_init_context(fresh) == nullptr) {
            smbc_free_context(fresh, 1);
            return nullptr;
        }
        context = fresh;
    }
    smbc_setPort(context, ServerPort());
    return context;
}

}  // namespace

struct CSmbFile::Impl {
    SMBCCTX* context = nullptr;
    SMBCFILE* file = nullptr;
};

CSmbFile::CSmbFile() : m_impl(std::make_unique<Impl>()) {}

CSmbFile::~CSmbFile() { Close(); }

BOOL CSmbFile::Open(const std::string& unc, DWORD* pdwError) {
    Close();
    const std::string url = UncToUrl(unc, ServerPort());
    if (url.empty()) {
        *pdwError = ERROR_INVALID_NAME;
        return FALSE;
    }
    std::lock_guard lock(g_clientLock);
    m_impl->context = SharedContext();
    if (m_impl->context == nullptr) {
        *pdwError = ERROR_NOT_ENOUGH_MEMORY;
        return FALSE;
    }
    errno = 0;
    m_impl->file = smbc_getFunctionOpen(m_impl->context)(m_impl->context, url.c_str(), O_RDONLY, 0);
    if (m_impl->file == nullptr) {
        *pdwError = ErrorOfErrno(errno);
        m_impl->context = nullptr;
        return FALSE;
    }
    *pdwError = 0;
    return TRUE;
}

void CSmbFile::Close() {
    std::lock_guard lock(g_clientLock);
    if (m_impl->file != nullptr) smbc_getFunctionClose(m_impl->context)(m_impl->context, m_impl->file);
    m_impl->file = nullptr;
    m_impl->context = nullptr;
}

bool CSmbFile::IsOpen() const { return m_impl->file != nullptr; }

BOOL CSmbFile::GetSize(LONGLONG* pllSize, DWORD* pdwError) {
    std::lock_guard lock(g_clientLock);
    if (m_impl->file == nullptr) {
        *pdwError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    struct stat st {};
    if (smbc_getFunctionFstat(m_impl->context)(m_impl->context, m_impl->file, &st) != 0) {
        *pdwError = ErrorOfErrno(errno);
        return FALSE;
    }
    *pllSize = static_cast<LONGLONG>(st.st_size);
    *pdwError = 0;
    return TRUE;
}

BOOL CSmbFile::ReadAt(LONGLONG llOffset, void* pBuffer, DWORD dwToRead, DWORD* pdwRead, DWORD* pdwError) {
    *pdwRead = 0;
    std::lock_guard lock(g_clientLock);
    if (m_impl->file == nullptr || llOffset < 0) {
        *pdwError = m_impl->file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    if (smbc_getFunctionLseek(m_impl->context)(m_impl->context, m_impl->file, static_cast<off_t>(llOffset), SEEK_SET) <
        0) {
        *pdwError = ErrorOfErrno(errno);
        return FALSE;
    }
    auto* out = static_cast<char*>(pBuffer);
    while (*pdwRead < dwToRead) {
        const ssize_t n =
            smbc_getFunctionRead(m_impl->context)(m_impl->context, m_impl->file, out + *pdwRead, dwToRead - *pdwRead);
        if (n < 0) {
            *pdwError = ErrorOfErrno(errno);
            return *pdwRead > 0 ? TRUE : FALSE;
        }
        if (n == 0) break;
        *pdwRead += static_cast<DWORD>(n);
    }
    *pdwError = 0;
    return TRUE;
}

BOOL GetFileSize(const std::string& unc, LONGLONG* pllSize, DWORD* pdwError) {
    CSmbFile file;
    if (!file.Open(unc, pdwError)) return FALSE;
    return file.GetSize(pllSize, pdwError);
}

bool FileExists(const std::string& unc) {
    DWORD error = 0;
    LONGLONG size = 0;
    return GetFileSize(unc, &size, &error) == TRUE;
}

DWORD GetAttributes(const std::string& unc, DWORD* pdwError) {
    const std::string url = UncToUrl(unc, ServerPort());
    if (url.empty()) {
        *pdwError = ERROR_INVALID_NAME;
        return INVALID_FILE_ATTRIBUTES;
    }
    std::lock_guard lock(g_clientLock);
    SMBCCTX* context = SharedContext();
    if (context == nullptr) {
        *pdwError = ERROR_NOT_ENOUGH_MEMORY;
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st {};
    errno = 0;
    if (smbc_getFunctionStat(context)(context, url.c_str(), &st) != 0) {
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

}  // namespace smb
