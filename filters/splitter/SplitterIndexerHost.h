// The filter's face towards its indexer code: stream records, duration,
// video mode, the source filter and events, each under the filter's locks.
#pragma once

#include "IndexerHost.h"

class CKVZSplitterFilter;

class CSplitterIndexerHost final : public IIndexerHost {
public:
    // The host borrows the filter: it takes no reference and its destructor releases nothing. The
    // filter must therefore outlive it, and the pointer must not be null, as the methods use it
    // unchecked.
    explicit CSplitterIndexerHost(CKVZSplitterFilter* pFilter) : m_pFilter(pFilter) {}
    virtual ~CSplitterIndexerHost() = default;

    VIDEO_MODE GetVideoMode() override;
    BOOL IsInterviewRoomMode() override;
    IKVZSourceFilter* GetSourceFilter() override;
    LONGLONG GetFileLength() override;
    BOOL IsPlayLocal() override;
    std::wstring GetFileBaseDirectory() override;
    std::wstring GetLogFilename() override;
    bool IsAbortSignalled() override;
    // Returns addresses inside the filter, not a snapshot, so values read through them can change
    // between two reads.
    IndexedStreamRecord GetStreamRecord(STREAM_TYPE stream) override;
    REFERENCE_TIME GetMediaTimeOrigin() override;
    STREAM_TYPE GetOriginStream() override;
    void SetMediaTimeOrigin(REFERENCE_TIME rtOrigin, STREAM_TYPE originStream) override;
    HRESULT SetDuration(REFERENCE_TIME rt, BOOL bForce) override;
    LONGLONG GetDuration() override;
    HRESULT SetAudioEnabled(BOOL bEnabled) override;
    void NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) override;
    void SignalStreamIndexed() override;
    HRESULT GetAviMoviOffset(LONGLONG* pllMoviOffset) override;
    CXMLData3 GetRurOvCameraParameters() override;
    MkvFileInfo MkvFileRecord() override;
    void SetMkvFileRecord(const MkvFileInfo& info) override;
    Mp4FileInfo Mp4FileRecord() override;
    void SetMp4FileRecord(const Mp4FileInfo& info) override;
    STREAM_TYPE GetCurrentStream() override;
    // Fails with E_UNEXPECTED while there is no container reader, and then leaves the pending
    // flags alone.
    HRESULT ArmFrameStep(bool bPrevious, const FrameDurationMap& frames) override;
    BOOL IsInstalledLocation() override;

private:
    CKVZSplitterFilter* m_pFilter;
};
