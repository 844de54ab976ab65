/*
 * Turns error numbers and HRESULTs into fixed English texts held in three constant tables.
 * FormatMessageA checks its flags and buffer, asks ErrorTextOf for the text and copies it out.
 * ErrorTextOf tries the plain HRESULTs first, then strips the wrapping from system and Internet
 * errors and lets the remaining number choose its table. A code without an entry travels back as
 * null, which FormatMessageA turns into a return of 0 with a last error.
 */
#include "win32/ErrorText.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "win32/Errors.h"
#include "win32/InternetErrors.h"
#include "win32/LastError.h"
#include "win32/Memory.h"

#include "Unsupported.h"

namespace {

// The text is a string literal, so pointers handed out from the tables stay valid while this
// library is loaded and must not be freed.
struct ErrorEntry {
    DWORD code;
    const char* text;
};

// Sorted by code.
constexpr ErrorEntry kSystemTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The file cannot be found."},
    {ERROR_PATH_NOT_FOUND, "The path cannot be found."},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory is available for this operation."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory is available to complete this operation."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_FAULT, "The device cannot be written to."},
    {ERROR_READ_FAULT, "The device cannot be read from."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not working."},
    {ERROR_SHARING_VIOLATION, "The file is being used by another process."},
    {ERROR_HANDLE_EOF, "The end of the file has been reached."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_BAD_NETPATH, "The network path was not found."},
    {ERROR_NETWORK_ACCESS_DENIED, "Network access is denied."},
    {ERROR_BAD_NET_NAME, "The network name cannot be found."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The file name, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_PATHNAME, "The path is not valid."},
    {ERROR_ALREADY_EXISTS, "The file already exists and cannot be created again."},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or extension is too long."},
    {ERROR_MORE_DATA, "More data is available."},
    {WAIT_TIMEOUT_ERROR, "The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_MR_MID_NOT_FOUND, "No text exists for this message number."},
    {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted."},
    {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state."},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
    {ERROR_NOACCESS, "Invalid access to memory location."},
    {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target code page."},
    {ERROR_CANCELLED, "The operation was canceled by the user."},
    {ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection."},
    {ERROR_FILE_CORRUPT, "The file or directory is corrupted and unreadable."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
};

// ErrorNumberText looks up numbers from INTERNET_ERROR_BASE to INTERNET_ERROR_LAST here and
// nowhere else, so an entry for such a number in the system table would not be found.
constexpr ErrorEntry kInternetTexts[] = {
    {ERROR_INTERNET_OUT_OF_HANDLES, "No more Internet handles could be allocated."},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out."},
    {ERROR_INTERNET_EXTENDED_ERROR, "The server returned extended information."},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred in the Internet layer."},
    {ERROR_INTERNET_INVALID_URL, "The URL is invalid."},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol."},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved."},
    {ERROR_INTERNET_PROTOCOL_NOT_FOUND, "A protocol with the required capabilities was not found."},
    {ERROR_INTERNET_INVALID_OPTION, "The option is invalid."},
    {ERROR_INTERNET_SHUTDOWN, "The Internet support is being shut down."},
    {ERROR_INTERNET_INCORRECT_USER_NAME, "The user name is not valid for the server."},
    {ERROR_INTERNET_INCORRECT_PASSWORD, "The password is not valid for the server."},
    {ERROR_INTERNET_LOGIN_FAILURE, "The login attempt failed."},
    {ERROR_INTERNET_INVALID_OPERATION, "The operation is invalid."},
    {ERROR_INTERNET_OPERATION_CANCELLED, "The operation has been canceled."},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "The type of handle supplied is incorrect for this operation."},
    {ERROR_INTERNET_INCORRECT_HANDLE_STATE, "The handle is in the wrong state for this operation."},
    {ERROR_INTERNET_ITEM_NOT_FOUND, "The requested item could not be found."},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection with the server could not be established."},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection with the server was terminated abnormally."},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection with the server was reset."},
    {ERROR_INTERNET_FORCE_RETRY, "The request needs to be sent again."},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, "The server's security certificate has expired or is not yet valid."},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, "The server's security certificate was issued for a different name."},
    {ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, "The server requires a client certificate."},
    {ERROR_INTERNET_INVALID_CA, "The server's security certificate is not from a trusted authority."},
    {ERROR_FTP_TRANSFER_IN_PROGRESS, "A file transfer is already in progress on this FTP connection."},
    {ERROR_FTP_DROPPED, "The FTP operation was not completed because the session was aborted."},
    {ERROR_FTP_NO_PASSIVE_MODE, "The FTP server does not support passive mode."},
    {ERROR_HTTP_HEADER_NOT_FOUND, "The requested header could not be found."},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server response could not be parsed."},
    {ERROR_HTTP_INVALID_HEADER, "The supplied header is invalid."},
    {ERROR_HTTP_INVALID_QUERY_REQUEST, "The request made to query header information is invalid."},
    {ERROR_HTTP_REDIRECT_FAILURE, "The redirection failed."},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "A secure connection with the server could not be established."},
    {ERROR_INTERNET_SEC_INVALID_CERT, "The server's security certificate is invalid."},
    {ERROR_INTERNET_SEC_CERT_REVOKED, "The server's security certificate has been revoked."},
    {ERROR_INTERNET_DECODING_FAILED, "The content received from the server could not be decoded."},
};

// HRESULTs of their own (not wrapped system errors), as callers log them too.
constexpr ErrorEntry kResultTexts[] = {
    {0x80004001, "Not implemented."},
    {0x80004002, "No such interface supported."},
    {0x80004003, "Invalid pointer."},
    {0x80004004, "Operation aborted."},
    {0x80004005, "Unspecified error."},
    {0x8000FFFF, "Catastrophic failure."},
};

// N is deduced from the table, so a new entry needs no count to be updated. The scan is linear and
// takes the first match: it does not depend on the sorting, and a second entry with the same code
// would be hidden. Null when the code is not listed.
template <std::size_t N>
const char* Find(const ErrorEntry (&table)[N], DWORD code) {
    const auto it = std::find_if(std::begin(table), std::end(table), [code](const ErrorEntry& e) { return e.code == code; });
    return it == std::end(table) ? nullptr : it->text;
}

// Expects a bare error number, with any HRESULT wrapping already removed. Both ends of the
// Internet range are inclusive, and a number inside it that has no entry gives null without a
// second look in the system table.
const char* ErrorNumberText(DWORD code) {
    if (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST) return Find(kInternetTexts, code);
    return Find(kSystemTexts, code);
}

}  // namespace

// Accepts a bare error number or an HRESULT and returns a pointer into the tables, or null for an
// unknown code, so callers must test the result before using it.
const char* ErrorTextOf(DWORD code) {
    // Compared as whole values, because the low 16 bits of these are not system error numbers.
    if (const char* text = Find(kResultTexts, code)) return text;
    // An HRESULT made from a system error, or from an Internet error (0x800C....).
    const DWORD facility = (code >> 16) & 0x1FFF;
    // 0x80070005 has facility 7 and becomes 5, "Access is denied."; 0x80072EE7 becomes 12007,
    // which ErrorNumberText finds in the Internet table. The test of the top bit keeps success
    // codes with the same facility from being unwrapped.
    if ((code & 0x80000000u) && facility == FACILITY_WIN32) return ErrorNumberText(code & 0xFFFF);
    // The lower limit matters because this facility also has small codes of its own: 0x800C0005
    // must not be read as system error 5. Such a code falls through whole to the last lookup,
    // matches nothing and gives null.
    if ((code & 0xFFFF0000u) == 0x800C0000u && (code & 0xFFFF) >= INTERNET_ERROR_BASE)
        return Find(kInternetTexts, code & 0xFFFF);
    // Bare numbers arrive here unchanged, as do HRESULTs of other facilities; the latter keep
    // their upper bits and so match no entry.
    return ErrorNumberText(code);
}

// Returns the length without the terminating zero, or 0 on failure. The source, language and
// argument parameters are unnamed because they have no effect: the texts are English and fixed.
// Unlike the system messages of Windows, the texts do not end in a line break.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, va_list*) {
    // FROM_STRING is refused even when combined with FROM_SYSTEM, and so is a call that names no
    // source. FROM_HMODULE is accepted without looking at the module, as the Internet texts are in
    // the tables here.
    if (dwFlags & FORMAT_MESSAGE_FROM_STRING || !(dwFlags & (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE))) {
        win32::ReportUnsupported("FormatMessageA", "formatting from a string");
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    // Needed in both modes: with ALLOCATE_BUFFER this parameter is the address of the caller's
    // pointer, which is written through below.
    if (lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = ErrorTextOf(dwMessageId);
    // An unknown code gets its own last error, so a caller can tell it from a short buffer and
    // print the bare number instead.
    if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // The texts have no inserts, so ignoring inserts or not gives the same text.
    const std::size_t length = std::strlen(text);
    // In this mode lpBuffer is really an LPSTR* passed as LPSTR, and nSize is ignored. The caller
    // owns the block and releases it with LocalFree.
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        auto* copy = static_cast<char*>(LocalAlloc(LMEM_FIXED, length + 1));
        // The caller's pointer is left as it was, so it must not be used or freed after a return
        // of 0.
        if (copy == nullptr) return 0;
        std::memcpy(copy, text, length + 1);
        *reinterpret_cast<LPSTR*>(lpBuffer) = copy;
        return static_cast<DWORD>(length);
    }
    // nSize must have room for the zero too: "Access is denied." has 17 characters, so 18 is
    // enough and 17 fails. A short buffer is left untouched rather than given a cut text.
    if (nSize < length + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, text, length + 1);
    return static_cast<DWORD>(length);
}
