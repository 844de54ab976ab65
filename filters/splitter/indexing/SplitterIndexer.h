// The splitter's side of the recording indexer: obtaining the indexer when
// the input connects, loading or generating the recording's index for each
// container (through its index format), taking the stream records from it, and the completion
// events that set the duration and unlock the player's transport controls.
//
// One object per splitter filter; the filter forwards InitializeIndexer from
// its connection set-up, StartIndexing and SetSourceFilterInterfaceCookie
// from IKVZSplitterFilter, and calls ResetConnection when its input
// disconnects.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "IndexerConnection.h"
#include "IndexFormat.h"
#include "IndexerHost.h"
#include "StreamTimes.h"
#include "dshow/ReaderInterfaces.h"

class CSplitterIndexer final : private IIndexerEventHandler, private IIndexSetup {
public:
    explicit CSplitterIndexer(IIndexerHost* host);
    // For tests and unusual layouts: the indexer library is looked for beside
    // `moduleFile` instead of beside the splitter library.
    CSplitterIndexer(IIndexerHost* host, std::filesystem::path moduleFile);
    ~CSplitterIndexer();
    CSplitterIndexer(const CSplitterIndexer&) = delete;
    CSplitterIndexer& operator=(const CSplitterIndexer&) = delete;

    // Obtains the indexer (once per filter), connects its events and runs the
    // set-up of the recording's container format.
    HRESULT InitializeIndexer(IFileSourceFilter* pIFileSourceFilter, IAsyncReader* pAsyncReader);
    // Generation of the file in AsyncIndexFilename; S_FALSE when the index is
    // already complete.
    HRESULT StartIndexing(BOOL bAsynchronous) override;
    HRESULT SetSourceFilterInterfaceCookie(DWORD dwCookie);
    // A Matroska recording without an index yet: the last frames of its
    // video and audio tracks, asked of the indexer, into `info`'s tracks.
    HRESULT UpdateMkvLastFrames(MkvFileInfo& info);
    // The input disconnected: the index is no longer complete and the event
    // connection is dropped (the indexer itself is kept).
    void ResetConnection();

    IKVZIndexer* Indexer() const override { return m_connection.Indexer(); }
    bool IsIndexComplete() const;
    BOOL IsSmbSource() const override { return m_bSmbSource; }
    BOOL IsStreaming() const override { return m_bStreaming; }
    LONGLONG FirstMediaOffset() const { return m_llFirstMediaOffset; }
    const std::wstring& IndexFilename() const override { return m_indexFilename; }
    // The index format of the mode the last set-up ran for; null before one.
    const CIndexFormat* Format() const { return m_format.load(); }
    // The file generation reads. Set by the connection's set-up and read by
    // StartIndexing, which the player calls from its own thread.
    std::wstring AsyncIndexFilename() const {
        std::lock_guard lock(m_asyncIndexLock);
        return m_asyncIndexFilename;
    }
    void SetAsyncIndexFilename(std::wstring name) override {
        std::lock_guard lock(m_asyncIndexLock);
        m_asyncIndexFilename = std::move(name);
    }
    // AVI chunks of a RurOv recording, sorted by media time then stream.
    const std::vector<AVI_CHUNK_INFO>& AviChunks() const { return m_aviChunks; }
    const splitterindexing::StreamEndTimes& StreamEnds() const { return m_streamEnds; }
    // The last key frame the side index lists (IIndexSetup), from the last
    // set-up: the file lacks what lies past its end.
    std::optional<ListedKeyFrame> ListedPastTheEnd() const { return m_listedPastTheEnd; }

    // The indexer's events (called by the sink on the firing thread).
    HRESULT OnIndexCreated(LONGLONG llDuration) override;
    HRESULT OnIndexLoaded(LONGLONG llDuration, VARIANT_BOOL bResult) override;
    HRESULT OnStreamIndexed(VIDEO_STREAM videoStream, LONGLONG llTimestamp) override;
    HRESULT OnIndexFailed(HRESULT hr) override;

private:
    HRESULT ObtainIndexer();
    HRESULT RunContainerSetup(const CIndexFormat& format, IFileSourceFilter* pIFileSourceFilter,
                              IAsyncReader* pAsyncReader);

    // The set-up steps the index formats share.
    IIndexerHost& Host() override { return *m_host; }
    DWORD SourceFilterCookie() const override { return m_dwSourceFilterCookie; }
    void SetIndexFilename(std::wstring name) override { m_indexFilename = std::move(name); }
    bool IndexesDownloadCopy() const override;
    HRESULT GenerateFromCurrentFile(const char* name, const wchar_t* extension,
                                    IFileSourceFilter* pIFileSourceFilter) override;
    void DeleteIndexSideFile(const std::wstring& file) override;
    void TakeSetIndexFilenames() override;
    HRESULT LoadSetIndex(VIDEO_MODE mode, const char* op) override;
    HRESULT LoadStreamInfo() override;
    HRESULT ValidateStreamsAndSetDuration() override;
    LONGLONG UpdateStreamEndTimes() override;
    void SetOriginAndStartTimes() override;
    void SetAviChunks(std::vector<AVI_CHUNK_INFO> chunks) override { m_aviChunks = std::move(chunks); }
    void SetListedPastTheEnd(ListedKeyFrame last) override { m_listedPastTheEnd = last; }

    HRESULT MakeInterviewRoomFileList(SAFEARRAY** ppFiles);
    // Copies of the filter's stream records, and storing them back.
    splitterindexing::StreamRecords Streams() const;
    void StoreStreams(const splitterindexing::StreamRecords& streams);
    VARIANT_BOOL StreamingFlag() const { return m_bStreaming ? VARIANT_TRUE : VARIANT_FALSE; }

    IIndexerHost* m_host;
    CIndexerConnection m_connection;
    // Chosen on the connecting thread, read by frame steps on the player's.
    std::atomic<const CIndexFormat*> m_format{nullptr};

    mutable std::mutex m_indexCompleteLock;
    bool m_bIndexComplete = false;

    BOOL m_bSmbSource = FALSE;
    BOOL m_bStreaming = FALSE;
    DWORD m_dwSourceFilterCookie = 0;
    LONGLONG m_llFirstMediaOffset = 0;
    std::wstring m_indexFilename;
    std::vector<std::wstring> m_indexFilenames;
    BOOL m_bDeleteIndexFiles = FALSE;
    mutable std::mutex m_asyncIndexLock;
    std::wstring m_asyncIndexFilename;
    std::vector<AVI_CHUNK_INFO> m_aviChunks;
    splitterindexing::StreamEndTimes m_streamEnds;
    // Written by the set-up while the input connects, read at the stream's end.
    std::optional<ListedKeyFrame> m_listedPastTheEnd;
};
