// Whole-object requests of the network data sources: the size of an object on
// a server, and the copy of a small object (a side file) to a local file.
#pragma once

#include <string>

#include "net/Request.h"
#include "win32/Types.h"

namespace net {

// The object's total size: an HTTP GET's checked answer (Content-Length) or
// the FTP SIZE reply. The body is not read. FALSE with *pdwError on failure,
// including an answer without a usable length (ERROR_HTTP_HEADER_NOT_FOUND).
// *pVersion, when asked for, tells this version of the object from a changed
// one: the HTTP entity tag or modification time, the FTP modification time
// (MDTM); "" when the server gives none. *pRefusal, when asked for, says in
// words what was wrong with an HTTP answer that was refused (see
// CTransfer::Refusal), or that an FTP server gave no size.
BOOL QuerySize(const Request& request, LONGLONG* pllSize, DWORD* pdwError, std::string* pResponseInfo = nullptr,
               std::string* pVersion = nullptr, std::string* pRefusal = nullptr);

// Copies the object into `localPath` through a temporary name in the same
// folder, renamed only when the whole body arrived; nothing is left behind
// on failure. Objects larger than llMaxBytes are refused before any byte is
// stored. *pllStored receives the size stored.
BOOL DownloadToFile(const Request& request, const std::string& localPath, LONGLONG llMaxBytes, DWORD* pdwError,
                    LONGLONG* pllStored = nullptr, std::string* pResponseInfo = nullptr);

}  // namespace net
