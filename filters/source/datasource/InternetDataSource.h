// Network sources whose server speaks HTTP, HTTPS or FTP: the size query,
// range fetches and the full transfer over the network layer. The FTP source
// tries the filter's data-connection mode first and then the other one.
#pragma once

#include <memory>

#include "datasource/NetworkDataSource.h"
#include "net/Cancel.h"
#include "net/Request.h"
#include "net/Transfer.h"

class CInternetDataSource : public CNetworkDataSource {
public:
    CInternetDataSource(CKVZSourceFilter* pFilter, const std::wstring& name, BOOL bClearCache, BOOL bPlayLocal,
                        net::Scheme scheme, const char* className);
    ~CInternetDataSource() override;

    // Size (and version, when asked for) of another object on the same server.
    HRESULT GetFileSize(const std::wstring& path, LONGLONG* pllSize, std::string* pVersion = nullptr,
                        SideFileTrouble* pTrouble = nullptr);
    // Copies a whole side file to localPath (temporary name, renamed when
    // complete); files above llMaxBytes are refused.
    HRESULT DownloadFile(const std::wstring& path, const std::wstring& localPath, LONGLONG llMaxBytes,
                         SideFileTrouble* pTrouble = nullptr);
    // The FTP data-connection mode that worked last (the filter's setting at first).
    BOOL PassiveMode() const { return m_bPassive; }

    HRESULT SideFileSize(const std::wstring& remotePath, LONGLONG* pllSize, std::string* pVersion,
                         SideFileTrouble* pTrouble) override {
        return GetFileSize(remotePath, pllSize, pVersion, pTrouble);
    }
    HRESULT FetchSideFile(const std::wstring& remotePath, const std::wstring& localPath, LONGLONG llMaxBytes,
                          SideFileTrouble* pTrouble) override {
        return DownloadFile(remotePath, localPath, llMaxBytes, pTrouble);
    }

protected:
    HRESULT QueryObject(LONGLONG* pllSize, std::string* pVersion) override;
    HRESULT FetchRange(LONGLONG llOffset, LONGLONG llLength, const std::wstring& localPath) override;
    HRESULT StartFullTransfer() override;
    BOOL ReadFullTransfer(BYTE* pBuffer, DWORD dwCount, DWORD* pdwRead, std::string* pErrorText) override;
    void CancelFullTransfer() override;
    void ReleaseFullTransfer() override;
    std::wstring BrokenTransferReason() const override;
    std::wstring EndedEarlyReason(LONGLONG llReceived) const override;

private:
    net::Request RequestFor(const std::wstring& path, bool passive) const;
    // Starts a transfer in the first mode that works; FTP: the filter's mode,
    // then the other, with passive retries while the server answers 12003.
    std::unique_ptr<net::CTransfer> StartTransfer(const std::wstring& path, std::optional<uint64_t> rangeStart,
                                                  const char* operation, DWORD* pdwError);
    std::string ErrorLine(DWORD error, const net::CTransfer* transfer) const;
    // Why the server refused or could not be asked, in words for the user.
    std::wstring RefusalText(DWORD error, const std::string& reply, const std::string& refusal = std::string()) const;
    // Why a side file's download failed after its size was given, in words.
    std::wstring DownloadFailureText(DWORD error, const std::string& reply) const;
    // A range or the whole recording asked for after its size must come from
    // that very recording: one that grew, shrank or was replaced meanwhile
    // would mix two recordings into one. False (told to the filter) when the
    // answer gives another size, or another version (entity tag or
    // modification time) than the size query did.
    bool IsTheOpenedRecording(const net::CTransfer& transfer, const char* operation) const;
    // An FTP transfer that ended with the server's word that the whole file
    // was sent (226, 250): a file shorter than it was measured is then one
    // that changed, not a connection that broke.
    bool ServerSentTheWholeFile(const net::CTransfer& transfer) const;
    std::wstring EndsBeforeText(LONGLONG llEnd, const wchar_t* when) const;

    const net::Scheme m_scheme;
    // Raised by Abort and Close: ends every request of this source and the
    // pauses between FTP attempts, now and later.
    const std::shared_ptr<net::CCancelSignal> m_cancel = std::make_shared<net::CCancelSignal>();
    BOOL m_bPassive = TRUE;
    std::string m_caFile;
    long m_stallTimeoutMs;
    mutable std::mutex m_transferLock;
    std::unique_ptr<net::CTransfer> m_pFullTransfer;
};

// The leaf sources stop the download thread in their own destructors, before
// any part of the object it calls into is gone.
class CHTTPDataSource final : public CInternetDataSource {
public:
    CHTTPDataSource(CKVZSourceFilter* pFilter, const std::wstring& name, BOOL bClearCache, BOOL bPlayLocal)
        : CInternetDataSource(pFilter, name, bClearCache, bPlayLocal, net::Scheme::Http, "CHTTPDataSource") {}
    ~CHTTPDataSource() override { Close(); }
};

class CHTTPSDataSource final : public CInternetDataSource {
public:
    CHTTPSDataSource(CKVZSourceFilter* pFilter, const std::wstring& name, BOOL bClearCache, BOOL bPlayLocal)
        : CInternetDataSource(pFilter, name, bClearCache, bPlayLocal, net::Scheme::Https, "CHTTPSDataSource") {}
    ~CHTTPSDataSource() override { Close(); }
};

class CFTPDataSource final : public CInternetDataSource {
public:
    CFTPDataSource(CKVZSourceFilter* pFilter, const std::wstring& name, BOOL bClearCache, BOOL bPlayLocal)
        : CInternetDataSource(pFilter, name, bClearCache, bPlayLocal, net::Scheme::Ftp, "CFTPDataSource") {}
    ~CFTPDataSource() override { Close(); }
};
