// A recording on a network share ("\\server\share\dir\file"): copied into
// the cache folder like a download, read from the share as the guest.
#pragma once

#include <atomic>
#include <mutex>

#include "datasource/NetworkDataSource.h"
#include "smb/SmbFile.h"

class CSMBDataSource : public CNetworkDataSource {
public:
    CSMBDataSource(CKVZSourceFilter* pFilter, const std::wstring& name, BOOL bClearCache, BOOL bPlayLocal);
    ~CSMBDataSource() override;

    // Size of a file on a share, and the copy of a whole side file to a local
    // path (temporary name, renamed when complete).
    static HRESULT GetFileSize(const std::wstring& unc, LONGLONG* pllSize, std::string* pVersion = nullptr,
                               SideFileTrouble* pTrouble = nullptr);
    static HRESULT DownloadFile(const std::wstring& unc, const std::wstring& localPath, LONGLONG llMaxBytes,
                                SideFileTrouble* pTrouble = nullptr);

    bool ReadsInPlace() const override { return !PlayLocal(); }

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
    void CancelFullTransfer() override { m_cancelled = true; }
    void ReleaseFullTransfer() override;
    DWORD FirstBlockWaitMs() const override { return 4000; }

private:
    // A share file read after its size was asked must still be that
    // recording: one now shorter, or rewritten at the same size (another
    // modification time), would mix two recordings into one. One that only
    // grew (a recorder still writing it) is read up to the size asked.
    // False (told to the filter) when it changed so.
    bool IsTheOpenedRecording(smb::CSmbFile& file, const char* operation) const;

    smb::CSmbFile m_file;
    LONGLONG m_llCopied = 0;
    std::atomic<bool> m_cancelled{false};
};
