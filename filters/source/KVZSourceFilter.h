// The source filter: the first filter of every playback graph. It opens a
// recording (one file or an interview-room set) through a data source and
// serves its bytes through the output pin's IAsyncReader; through
// IKVZSourceFilter the player, the splitter and the indexer learn what it
// found while opening.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IKVZFailureReport.h"
#include "IKVZSideFileReport.h"
#include "IKVZSourceFilter.h"
#include "XMLData3.h"
#include "avi/AviHeaderInfo.h"
#include "datasource/DataSource.h"
#include "datasource/FileStream.h"
#include "dshow/AsyncReader.h"
#include "dshow/ReaderInterfaces.h"
#include "util/FailureNote.h"
#include "win32/Sync.h"

class CNetworkDataSource;

class CKVZSourceFilter : public CAsyncReader,
                         public IFileSourceFilter,
                         public IKVZSourceFilter,
                         public IKVZFailureReport,
                         public IKVZSideFileReport {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    CKVZSourceFilter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CKVZSourceFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;

    // IFileSourceFilter
    HRESULT Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    // IKVZSourceFilter
    HRESULT GetXMLData(CXMLData3* pData, int* pcbSize) override;
    HRESULT IsStreaming() override;
    HRESULT IsSMB() override;
    HRESULT IsLocal() override;
    HRESULT GetIndexFilename(BSTR* pbstrFilename, BOOL* pbDelete) override;
    HRESULT GetLocalFilename(BSTR* pbstrFilename) override;
    HRESULT Abort() override;
    HRESULT GetVideoMode(VIDEO_MODE* pMode) override;
    HRESULT Init(BOOL bClearCache, BOOL bPlayLocal, BOOL bStreaming, VIDEO_MODE videoMode, BOOL bInterviewRoomMode,
                 int nFtpMode) override;
    HRESULT InitializeLogging(LPCWSTR logPath) override;
    HRESULT GetClearCache(BOOL* pbClearCache) override;
    HRESULT GetPlayLocal(BOOL* pbPlayLocal) override;
    HRESULT GetMkvFileInfo(MkvFileInfo** ppInfo) override;
    HRESULT GetMkvStartupFilename(BSTR* pbstrFilename) override;
    HRESULT IsInterviewRoomMode() override;
    HRESULT GetFilenames(std::vector<std::wstring>* pFilenames) override;
    HRESULT GetIndexFilenames(std::vector<std::wstring>* pFilenames, BOOL* pbDelete) override;
    HRESULT GetInterviewRoomXMLData(UINT index, CXMLData3* pData) override;
    HRESULT GetInterviewRoomXMLDataCount(int* pCount) override;
    HRESULT GetInterviewRoomMkvFileInfo(UINT index, MkvFileInfo** ppInfo) override;
    HRESULT GetInterviewRoomMkvFileInfoCount(int* pCount) override;
    HRESULT GetFtpPassiveMode(int* pnMode) override;
    HRESULT GetMp4FileInfo(Mp4FileInfo* pInfo) override;
    HRESULT GetMp4IndexPoints(Mp4IndexData* pData) override;
    HRESULT GetMp4Frames(std::vector<MP4_FRAME>* pFrames) override;
    HRESULT GetMP4StartupFilename(BSTR* pbstrFilename) override;
    HRESULT GetInterviewRoomMp4FileInfo(UINT index, Mp4FileInfo** ppInfo) override;
    HRESULT GetInterviewRoomMp4FileInfoCount(int* pCount) override;

    // IKVZFailureReport
    HRESULT GetFailureReason(BSTR* pbstrReason) override;
    HRESULT GetDownloadShortfall(LONGLONG* pllReceived, LONGLONG* pllAnnounced) override;

    // IKVZSideFileReport
    HRESULT GetSideFileTrouble(int index, BSTR* pbstrText) override;

    // Why the open or the download failed, in words for the user (the
    // first reason stands until the next Load). Any thread.
    void NoteFailure(const std::wstring& reason) { m_failure.Note(reason); }
    // A side file of the recording that could not be had, told in the log
    // now and to the player once (see IKVZSideFileReport). Any thread.
    void NoteSideFileTrouble(const std::wstring& text);

    // For the data sources and the side-file readers.
    VIDEO_MODE GetVideoModeInternal();
    void SetVideoModeInternal(VIDEO_MODE mode);
    // The folder for downloaded copies and side files, with a trailing
    // separator; empty while unset.
    std::wstring FileBaseDirectory() const { return m_strFileBaseDirectory; }
    LONGLONG FileSize() const { return m_llFileSize; }
    // No side XML told where the AVI index lies: the network source finds it in the tail.
    BOOL AviIndexFromTail() const { return m_bAviIndexFromTail; }
    void SetLocalFilename(const std::wstring& name) { m_strLocalFilename = name; }
    // A network recording's cache copy holds its index where the recording
    // has it (before the download, the parts the open fetched): the
    // splitter and the indexer read it there, as from a local recording.
    void SetIndexInsideRecording(const std::wstring& cacheCopy) { m_strIndexFilename = cacheCopy; }
    void SetMkvStartupFilename(const std::wstring& name) { m_strMkvStartupFilename = name; }
    void SetMP4StartupFilename(const std::wstring& name) { m_strMP4StartupFilename = name; }
    MkvFileInfo& MkvInfo() { return m_MkvFileInfo; }
    Mp4FileInfo& Mp4Info() { return m_Mp4FileInfo; }
    Mp4IndexData& Mp4IndexPoints() { return m_Mp4IndexPoints; }
    std::vector<MP4_FRAME>& Mp4Frames() { return m_vecMp4Frames; }
    std::vector<MkvFileInfo>& InterviewRoomMkvInfos() { return m_vecInterviewRoomMkvFileInfo; }
    std::vector<Mp4FileInfo>& InterviewRoomMp4Infos() { return m_vecInterviewRoomMp4FileInfo; }

    // AVI recordings (sidefiles/AviHeaders.cpp).
    BOOL ReadAviHeaders(const std::string& path);
    // The same from bytes of the recording read at their offsets, of which
    // the header walk reads the first `walkEnd` bytes at most.
    BOOL ReadAviHeaders(const avi::AviReadAt& readAt, std::uint64_t walkEnd);
    // An index position without a size takes the rest of the file after the chunk header.
    void CompleteAviIndexSize();
    BOOL UpdateAviIndex(const char* szFileName, LONGLONG llRecordingSize, LONGLONG* pllIndexSize,
                        LONGLONG* pllIndexOffset);

    // The side XML of the recording (sidefiles/ReadXMLData.cpp).
    BOOL ReadXMLData(VIDEO_MODE mode);

    HRESULT InitFileBaseDirectoryPath();
    // The index names of a local recording (sidefiles/AuxiliaryFiles.cpp).
    BOOL RetrieveAuxiliaryFiles();
    BOOL UseShareSideFilesInPlace(CNetworkDataSource& network, VIDEO_MODE mode);
    // Tells a side file of `recording` that is there but does not read; true when it does not.
    bool NoteUnreadableSideFile(const std::wstring& recording, const std::wstring& sideFile, const std::wstring& host,
                                const wchar_t* lost);

private:
    // The headers' values in the side-XML record, and the mode they give.
    void TakeAviHeaders(const avi::AviHeaderInfo& info);
    HRESULT SetFile(LPCWSTR pszFileName);
    HRESULT OpenRecording(const std::wstring& namePart, HRESULT* pRecorded);
    // HTTP, HTTPS, FTP and share recordings (KVZSourceFilterNetwork.cpp).
    HRESULT OpenNetworkRecording(const std::wstring& name, const std::wstring& namePart, const GUID& subtype,
                                 HRESULT* pRecorded);
    HRESULT OpenNetworkSource(const std::wstring& name, const std::wstring& namePart, const GUID& subtype,
                              HRESULT* pRecorded);
    void DiscardFetchedFiles();
    // Every open once the size is known: refuses a recording too short to be
    // one, reads the side XML and settles the video mode (and where the AVI
    // index lies); `pRecorded` as in SetFile.
    HRESULT TakeRecordingFacts(const GUID& subtype, LONGLONG* pllStart, DWORD* pdwLength, HRESULT* pRecorded);
    HRESULT SettleVideoMode(const GUID& subtype, LONGLONG* pllStart, DWORD* pdwLength);
    void ResetForLoad();
    void DestroyDataSource();
    // The data source is replaced only by the loading thread, and only
    // through these: Abort comes from another thread and takes its own
    // reference under a short lock, so it neither waits behind a Load nor
    // reaches a source the Load has let go.
    void SetDataSource(std::shared_ptr<CDataSource> source);
    std::shared_ptr<CDataSource> CurrentDataSource() const;

    BOOL m_bFtpPassiveMode = FALSE;
    std::wstring m_strVttFilename;
    std::wstring m_pszFileName;  // the name without its parameter part or an address's query; empty before a Load
    std::vector<CXMLData3> m_vecInterviewRoomXMLData;
    std::vector<std::wstring> m_vecFilenames;
    std::vector<std::wstring> m_vecIndexFilenames;
    int m_nFilenameCount = 0;
    CFileStream m_FileStream;
    std::shared_ptr<CDataSource> m_pDataSource;
    mutable std::mutex m_csDataSource;  // guards m_pDataSource only, never held across a call into it
    CXMLData3 m_XMLData{};
    BOOL m_bSMB = FALSE;
    BOOL m_bLocal = FALSE;
    BOOL m_bStreaming = FALSE;
    BOOL m_bXMLDataValid = FALSE;
    BOOL m_bDeleteIndexFiles = FALSE;
    BOOL m_bClearCache = FALSE;
    BOOL m_bPlayLocal = FALSE;
    BOOL m_bInitialized = FALSE;
    BOOL m_bAviIndexFromTail = FALSE;
    BOOL m_bWindowsXP = FALSE;
    BOOL m_bInterviewRoomMode = FALSE;
    std::wstring m_strFileName;  // as Load received it, parameters included; never logged
    std::wstring m_strIndexFilename;
    std::wstring m_strLocalFilename;
    std::wstring m_strMkvStartupFilename;
    std::wstring m_strMP4StartupFilename;
    std::wstring m_strFileBaseDirectory;
    LONGLONG m_llFileSize = -1;
    CCritSec m_csVideoMode;
    VIDEO_MODE m_videoMode = UNDEF_VIDEO_MODE;
    MkvFileInfo m_MkvFileInfo;
    std::vector<MkvFileInfo> m_vecInterviewRoomMkvFileInfo;
    Mp4FileInfo m_Mp4FileInfo;
    std::vector<Mp4FileInfo> m_vecInterviewRoomMp4FileInfo;
    Mp4IndexData m_Mp4IndexPoints;
    std::vector<MP4_FRAME> m_vecMp4Frames;
    // Work buffer of the AVI index search, allocated on first use.
    std::vector<BYTE> m_AviTailBuffer;
    CFailureNote m_failure;
    mutable std::mutex m_csSideFileTrouble;
    std::vector<std::wstring> m_sideFileTrouble;
};

// The size of the window at the end of a recording in which the AVI index is looked for.
constexpr LONGLONG kAviTailSize = 3072000;

// Offset of the first occurrence of the 4-byte pattern in data[0..length), or -1.
int IndexOfBytes(const char* data, int length, const char* pattern);

// Index-file extension of each video mode (0 to 12).
extern const wchar_t* const kIndexFileExtensions[13];
