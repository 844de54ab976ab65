/*
 * Serves files with UNC names through a registered provider, as kernel handles or as C streams.
 * Each open or attribute query fetches the current provider from a locked slot and fails if there
 * is none. The provider's files only offer reads at a given offset, so UncFileObject and
 * StreamCookie each add a position of their own. Handle calls report failures through the last
 * error, stream calls through errno.
 */
#include "win32/UncFiles.h"

#include <cerrno>
#include <cstdio>

#include "win32/Errors.h"
#include "win32/FileApi.h"
#include "win32/LastError.h"

#include "UncHandle.h"
#include "Unsupported.h"

namespace win32 {
namespace {

struct ProviderSlot {
    std::mutex lock;
    std::shared_ptr<IUncFileProvider> provider;
};

// Built on first use, so registration also works from another file's static initialiser.
ProviderSlot& Slot() {
    static ProviderSlot slot;
    return slot;
}

// The provider, or null after reporting that share names cannot be served
// in this library.
std::shared_ptr<IUncFileProvider> ProviderFor(const char* call) {
    auto provider = GetUncFileProvider();
    if (!provider) ReportUnsupported(call, "a UNC name without a share client");
    return provider;
}

// Codes without a case, including a provider's 0, become EIO, so a failed stream call still leaves
// a meaningful errno.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    default: return EIO;
    }
}

// A C stream over a share file: reads and seeks, nothing written.
struct StreamCookie {
    std::unique_ptr<IUncFile> file;
    long long position = 0;
};

ssize_t StreamRead(void* cookie, char* buffer, size_t size) {
    auto* stream = static_cast<StreamCookie*>(cookie);
    // Keeps the request within a DWORD. A short result is allowed here: stdio asks again, and 0
    // bytes means end of file.
    const DWORD ask = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
    DWORD got = 0;
    DWORD error = 0;
    if (!stream->file->ReadAt(stream->position, buffer, ask, &got, &error)) {
        errno = ErrnoOf(error);
        return -1;
    }
    stream->position += got;
    return static_cast<ssize_t>(got);
}

ssize_t StreamWrite(void*, const char*, size_t) {
    errno = EBADF;
    return -1;
}

int StreamSeek(void* cookie, off64_t* offset, int whence) {
    auto* stream = static_cast<StreamCookie*>(cookie);
    LONGLONG base = 0;
    if (whence == SEEK_CUR) {
        base = stream->position;
    } else if (whence == SEEK_END) {
        DWORD error = 0;
        if (!stream->file->Size(&base, &error)) {
            errno = ErrnoOf(error);
            return -1;
        }
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    // Refuses a target before the start and leaves the position alone. A target past the end is
    // accepted, as the size is not compared.
    if (*offset < 0 && base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    // The callback must hand the resulting absolute offset back through the same pointer.
    stream->position = base + *offset;
    *offset = stream->position;
    return 0;
}

int StreamClose(void* cookie) {
    delete static_cast<StreamCookie*>(cookie);
    return 0;
}

}  // namespace

// A null provider turns share access off again. Files already open keep working on their own
// IUncFile objects.
void SetUncFileProvider(std::shared_ptr<IUncFileProvider> provider) {
    ProviderSlot& slot = Slot();
    std::lock_guard guard(slot.lock);
    slot.provider = std::move(provider);
}

// Returns a shared reference, so the provider stays alive through the caller's use even if another
// thread replaces it meanwhile.
std::shared_ptr<IUncFileProvider> GetUncFileProvider() {
    ProviderSlot& slot = Slot();
    std::lock_guard guard(slot.lock);
    return slot.provider;
}

bool IsUncName(std::string_view name) { return name.size() >= 2 && name[0] == '\\' && name[1] == '\\'; }

BOOL UncFileObject::Read(void* buffer, DWORD count, DWORD* read) {
    std::lock_guard guard(m_lock);
    auto* out = static_cast<char*>(buffer);
    DWORD total = 0;
    // Repeats until the count is met or the provider returns 0 bytes, which is the end of the
    // file. Asking for 10 and getting 6, then 0, succeeds with 6.
    while (total < count) {
        DWORD got = 0;
        DWORD error = 0;
        // A failure part way reports the bytes already delivered, and the position stays just
        // after them.
        if (!m_file->ReadAt(m_position, out + total, count - total, &got, &error)) {
            *read = total;
            SetLastError(error != 0 ? error : ERROR_READ_FAULT);
            return FALSE;
        }
        if (got == 0) break;
        total += got;
        m_position += got;
    }
    *read = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL UncFileObject::Seek(long long distance, DWORD method, long long& position) {
    std::lock_guard guard(m_lock);
    LONGLONG base = 0;
    if (method == FILE_CURRENT) {
        base = m_position;
    } else if (method == FILE_END) {
        DWORD error = 0;
        if (!m_file->Size(&base, &error)) {
            SetLastError(error);
            return FALSE;
        }
    } else if (method != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // From position 100 a distance of -101 fails, and both the stored position and the caller's
    // variable stay unchanged.
    if (distance < 0 && base + distance < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    m_position = base + distance;
    position = m_position;
    return TRUE;
}

// Takes no lock because it does not touch the position, and m_file is never replaced.
BOOL UncFileObject::Size(long long& size) {
    DWORD error = 0;
    LONGLONG value = 0;
    if (!m_file->Size(&value, &error)) {
        SetLastError(error);
        return FALSE;
    }
    size = value;
    return TRUE;
}

std::shared_ptr<UncFileObject> UncFileOf(HANDLE h) { return LookupHandleAs<UncFileObject>(h); }

HANDLE OpenUncFile(const std::string& name, DWORD access, DWORD disposition) {
    // Recordings are evidence: the share is only ever read.
    if ((access & GENERIC_WRITE) || (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto provider = ProviderFor("CreateFile");
    if (!provider) {
        SetLastError(ERROR_BAD_NETPATH);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = 0;
    std::unique_ptr<IUncFile> file = provider->Open(name, &error);
    if (!file) {
        // A provider that fails without giving a code is reported as a bad network path, so the
        // caller does not read success.
        SetLastError(error != 0 ? error : ERROR_BAD_NETPATH);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = InsertHandle(std::make_shared<UncFileObject>(std::move(file)));
    SetLastError(ERROR_SUCCESS);
    return h;
}

FILE* OpenUncStream(const std::string& name, const std::string& mode) {
    if (mode.find_first_of("wa+") != std::string::npos) {
        errno = EACCES;
        return nullptr;
    }
    auto provider = ProviderFor("_wfopen");
    if (!provider) {
        errno = ENOENT;
        return nullptr;
    }
    DWORD error = 0;
    std::unique_ptr<IUncFile> file = provider->Open(name, &error);
    if (!file) {
        errno = ErrnoOf(error);
        return nullptr;
    }
    auto cookie = std::make_unique<StreamCookie>();
    cookie->file = std::move(file);
    const cookie_io_functions_t functions{StreamRead, StreamWrite, StreamSeek, StreamClose};
    // The cookie is still owned here, so a failed fopencookie frees it along with the share file.
    // Releasing it before the call would leak both.
    FILE* stream = fopencookie(cookie.get(), "rb", functions);
    if (stream == nullptr) return nullptr;
    cookie.release();  // the stream's close frees it
    return stream;
}

DWORD UncAttributes(const std::string& name) {
    auto provider = ProviderFor("GetFileAttributes");
    if (!provider) {
        SetLastError(ERROR_BAD_NETPATH);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD error = 0;
    const DWORD attributes = provider->Attributes(name, &error);
    // The last error is set on failure only; a successful query leaves it as it was.
    if (attributes == INVALID_FILE_ATTRIBUTES) SetLastError(error != 0 ? error : ERROR_BAD_NETPATH);
    return attributes;
}

}  // namespace win32
