// The base of the sources that read a recording from a server or a share.
// Open fetches what the container needs first (a head and a tail; of an AVI
// recording the parts its AVI code names, which are preloaded into the cache
// file at their own places), then a download thread copies the whole
// recording into a cache file from its start, and every read is served from
// that file: reads never wait for the network. Protocols supply the size query, the range fetch and the full
// transfer; this class owns the thread, the buffer and the notifications.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "datasource/CacheIdentity.h"
#include "datasource/DataSource.h"
#include "datasource/DiskDataSourceBuffer.h"
#include "datasource/FetchedRanges.h"
#include "datasource/UrlParser.h"

class CNetworkDataSource : public CDataSource {
public:
    // `name` is the whole name with its parameter part; `className` leads the
    // source's log lines.
    CNetworkDataSource(CKVZSourceFilter* pFilter, const std::wstring& name, BOOL bClearCache, BOOL bPlayLocal,
                       uint16_t defaultPort, const char* className);
    ~CNetworkDataSource() override;

    HRESULT Open(LPCWSTR pszPath, BOOL bXMLFileReady, LONGLONG llIndexOffset, DWORD ulIndexSize) override;
    DWORD Read(BYTE* pBuffer, DWORD dwCount) override;
    BOOL IsEndOfData() override;
    BOOL SetPos(LONGLONG llPos) override;
    LONGLONG GetPos() override;
    LONGLONG GetAvailableSize() override;
    HRESULT GetSize(LONGLONG* pllSize) override;
    BOOL IsLocalSource() override { return FALSE; }
    // Stops the download after the block in hand (the filter's Abort).
    void Abort() override;

    // The recording's length as the server reports it; S_FALSE when known already.
    HRESULT GetActualSize(LONGLONG* pllSize);
    // Stops the download thread and waits for it; what was downloaded stays
    // readable. Afterwards the thread reports nothing more to the graph.
    void StopDownload();
    // Stops the download thread and releases the transfer and the buffer.
    void Close();

    const ParsedNetworkName& Url() const { return m_url; }
    // The recording on its server as GetActualSize found it; then another
    // object beside it (a side file) of the given size and version.
    const RemoteObject& Origin() const { return m_origin; }
    RemoteObject OriginOf(const std::wstring& remotePath, LONGLONG llSize, const std::string& version) const;
    const std::wstring& Host() const { return m_url.host; }
    uint16_t Port() const { return m_url.port; }
    void SetIndexFileRetrieved(BOOL retrieved) { m_bIndexFileRetrieved = retrieved; }
    // The recording and its side files are read where they lie (a share
    // without play_local): nothing of it is fetched into the cache.
    virtual bool ReadsInPlace() const { return false; }
    // The download loop, run on the download thread.
    BOOL Buffering();
    // The download ended before the recording's last byte (the server
    // closed the connection, stalled or the transfer failed): true with the
    // bytes that came, which are now the recording's end.
    bool EndedShort(LONGLONG* pllReceived) const;

    // Why a side file could not be had, for the reviewer: `reason` in words
    // ("" when the open was cancelled: nothing to tell), `absent` when the
    // server or share answered that it holds no such file, which for most
    // side files is no failure.
    struct SideFileTrouble {
        bool absent = false;
        std::wstring reason;
    };
    // Side files beside the recording on the same server or share: the size
    // and version (see QueryObject), and a copy into localPath (temporary
    // name, renamed when complete) of at most llMaxBytes. `remotePath` is in
    // the form of the object path. On failure *pTrouble (when given) says why.
    virtual HRESULT SideFileSize(const std::wstring& remotePath, LONGLONG* pllSize, std::string* pVersion,
                                 SideFileTrouble* pTrouble) = 0;
    virtual HRESULT FetchSideFile(const std::wstring& remotePath, const std::wstring& localPath, LONGLONG llMaxBytes,
                                  SideFileTrouble* pTrouble) = 0;

protected:
    // The protocol's steps. Each returns an HRESULT made from the protocol's
    // error and logs nothing of the name's parameter part.
    // The recording's size and what tells this version of it from a changed
    // one (entity tag or modification time; "" when the server gives none).
    virtual HRESULT QueryObject(LONGLONG* pllSize, std::string* pVersion) = 0;
    // Stores exactly llLength bytes from llOffset into localPath (through a
    // temporary name); a short transfer stores nothing.
    virtual HRESULT FetchRange(LONGLONG llOffset, LONGLONG llLength, const std::wstring& localPath) = 0;
    virtual HRESULT StartFullTransfer() = 0;
    // TRUE with 0 bytes at the end of the recording; FALSE with a text for the log.
    virtual BOOL ReadFullTransfer(BYTE* pBuffer, DWORD dwCount, DWORD* pdwRead, std::string* pErrorText) = 0;
    // Ends a blocked read of the full transfer at once; any thread.
    virtual void CancelFullTransfer() = 0;
    virtual void ReleaseFullTransfer() = 0;
    // Why the full transfer ended before its last byte, in words for the
    // user; called on the download thread once the read failed.
    virtual std::wstring BrokenTransferReason() const { return L"the transfer broke off"; }
    // Why the full transfer ended without a failure after llReceived bytes,
    // fewer than the recording had; called on the download thread.
    virtual std::wstring EndedEarlyReason(LONGLONG /*llReceived*/) const {
        return L"the connection was closed by the server";
    }
    // How long Open waits for the first block.
    virtual DWORD FirstBlockWaitMs() const { return 10000; }
    // EC_BUFFERING_DATA to the graph.
    virtual void NotifyBuffering(LONG lStarted, LONG lComplete);

    std::string Log(const char* operation) const;
    const std::string m_className;
    ParsedNetworkName m_url;

private:
    HRESULT FetchHeadAndTail(VIDEO_MODE mode, const std::wstring& stem, LONGLONG llIndexOffset);
    // A RurOv AVI recording: the parts its AVI readers read at open (the
    // head, the header list, the idx1 and the OpenDML indexes), as the AVI
    // code names them, into `stem`.pre at their own offsets; the idx1 also
    // into `stem`.idx1. The headers are read from them.
    HRESULT FetchAviParts(const std::wstring& stem);
    // Reads the container's start from the head file; S_FALSE when a longer
    // head is needed: a Matroska head that ends inside the first picture, an
    // MP4 head that ends before the header of its media data or movie box
    // (*pllNeeded: the length the MP4 boxes read so far ask for).
    HRESULT UseHead(VIDEO_MODE mode, const std::wstring& headFile, LONGLONG* pllNeeded);
    HRESULT UseTail(VIDEO_MODE mode);
    // Stores [llOffset, llOffset + llLength) of the recording into `path`,
    // unless the cache holds exactly that range of this very recording.
    HRESULT FetchFile(LONGLONG llOffset, LONGLONG llLength, const std::wstring& path);
    std::wstring IdentityRecord() const;
    HRESULT StartDownload(VIDEO_MODE mode);
    // Makes the bytes that came the recording's end, so that no reader waits
    // for the rest, and tells the filter and the graph why.
    void EndShort(LONGLONG llReceived, const std::wstring& reason);

    RemoteObject m_origin;
    std::wstring m_strIdentityRecord;
    std::wstring m_strCopyPath;
    BOOL m_bIndexFileRetrieved = FALSE;
    std::unique_ptr<CDiskDataSourceBuffer> m_pDataSourceBuffer;
    // What the open fetched before the download, preloaded into its buffer.
    std::unique_ptr<CFetchedRanges> m_pFetched;
    std::thread m_thread;
    std::atomic<bool> m_closeRequested{false};
    std::mutex m_writeLock;
    std::condition_variable m_writeEvent;
    bool m_firstBlockWritten = false;
    bool m_downloadEnded = false;
    // Why the download ended before its first block, for the open to tell.
    std::wstring m_strNothingCame;
    std::atomic<bool> m_endedShort{false};
    std::atomic<LONGLONG> m_llReceivedAtEnd{0};
};
