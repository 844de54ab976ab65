// A pull-style download: the body of one request, read block by block by the
// caller while a worker thread receives it. Reads block until bytes arrive,
// the body ends (a successful read of 0 bytes) or the transfer fails; Cancel
// from any thread ends every wait at once.
#pragma once

#include <memory>
#include <string>

#include "net/Request.h"
#include "win32/Types.h"

namespace net {

class CTransfer {
public:
    explicit CTransfer(Request request);
    ~CTransfer();  // cancels and joins the worker
    CTransfer(const CTransfer&) = delete;
    CTransfer& operator=(const CTransfer&) = delete;

    // Sends the request and waits for the answer's headers (HTTP) or the
    // start of the data transfer (FTP). An HTTP answer is accepted only when
    // it is 200 for a whole object, or 206 with a Content-Range that starts
    // at the requested byte (a 200 answering a range is read past the bytes
    // before the start). FALSE with LastError() on any failure.
    BOOL Start();
    // TRUE with *pdwRead 0 at the end of the body; FALSE with LastError() when
    // the transfer failed (a body shorter than announced fails).
    BOOL Read(void* pBuffer, DWORD dwToRead, DWORD* pdwRead);
    // Ends the transfer; any thread, any time, more than once.
    void Cancel();

    DWORD LastError() const;
    // The server's last answer line (an FTP reply, an HTTP status line).
    std::string ResponseInfo() const;
    // Why an HTTP answer whose status alone does not say it was refused
    // (the bytes were not those asked for, a redirect that is not followed),
    // in words for the user; "" otherwise.
    std::string Refusal() const;
    long Status() const;              // HTTP status, FTP reply code
    LONGLONG ContentLength() const;   // bytes this body delivers, -1 unknown
    // Size of the whole object, -1 unknown: HTTP from the answer's
    // Content-Range or length, FTP from its SIZE reply (also when the start
    // asked for lay past the file's end, which fails the start).
    LONGLONG TotalSize() const;
    // The object's entity tag or modification time as the answer gives it,
    // in the form QuerySize gives it ("" when the server gives neither); FTP:
    // its modification time (MDTM).
    std::string Version() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace net
