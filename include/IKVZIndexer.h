// The recording indexer's class and interfaces (library KVZIndexer.so). One
// indexer per splitter: it loads or builds the frame index of a recording and
// answers questions about stream times, index entries and the frames around a
// time. Only plain records, BSTRs, SAFEARRAYs and HRESULTs cross.
#pragma once

#include <cstddef>

#include "VideoMode.h"
#include "com/Dispatch.h"
#include "com/SafeArray.h"

struct IAsyncReader;  // the source filter's output pin reader (dshow/ReaderInterfaces.h)

BP_DEFINE_GUID(CLSID_KVZIndexer, 0x0948D03F, 0xD14E, 0x4E4A, 0xA1, 0x55, 0x3E, 0xA6, 0xEB, 0xE1, 0xA8, 0xC6);
BP_DEFINE_GUID(IID_IKVZIndexer, 0xF8C2B0BF, 0x0BF9, 0x4D37, 0xAA, 0x60, 0xEC, 0x7D, 0x09, 0x04, 0x98, 0x25);
BP_DEFINE_GUID(DIID__IKVZIndexerEvents, 0x9BFBFF9C, 0x1019, 0x450C, 0xBC, 0x34, 0x3F, 0xCA, 0x83, 0x4D, 0x0E, 0x14);
BP_DEFINE_GUID(LIBID_KVZIndexerLib, 0xD056F0C0, 0xC182, 0x4D82, 0xA4, 0xCE, 0xEF, 0x3C, 0x4D, 0xBC, 0x77, 0xE4);

BP_DEFINE_GUID(GUID_VIDEO_STREAM, 0xF33ED879, 0x3EFE, 0x418E, 0xB9, 0xF0, 0xBD, 0x40, 0xED, 0x8B, 0xEB, 0xB4);
BP_DEFINE_GUID(GUID_STREAM_TYPE, 0x61A7B3B9, 0xC80F, 0x4150, 0x94, 0xCA, 0xF6, 0x1F, 0xD5, 0x1D, 0xD5, 0xA2);
BP_DEFINE_GUID(GUID_IDX_VIDEO_MODE, 0xD1B13407, 0x27B7, 0x4999, 0x9C, 0xD5, 0x64, 0x55, 0x6E, 0x4B, 0xA0, 0x36);
BP_DEFINE_GUID(GUID_STREAM_INFO, 0xAF583F09, 0xDEE5, 0x4D75, 0xB2, 0xDF, 0xA0, 0x94, 0x1E, 0x25, 0xE1, 0x0F);
BP_DEFINE_GUID(GUID_FRAME_INFO, 0x541B5B5B, 0x0439, 0x4EF1, 0x91, 0xF1, 0xFE, 0xEF, 0x3F, 0x85, 0x2D, 0xEB);
BP_DEFINE_GUID(GUID_AVI_CHUNK_INFO, 0x7D07BE4D, 0xCF81, 0x4F20, 0xB9, 0x8E, 0x01, 0xC2, 0x19, 0x3E, 0x36, 0x53);

enum VIDEO_STREAM { VIDEO_UNDEF = -1, VIDEO1 = 0, VIDEO2 = 1 };

// The same values as VIDEO_MODE; the indexer's log texts name them by these enumerators.
enum IDX_VIDEO_MODE {
    IDX_KVZ_VIDEO_MODE = 0,
    IDX_KVZ_HD_VIDEO_MODE = 1,
    IDX_RUROV2_VIDEO_MODE = 2,
    IDX_RUROV3_SD_VIDEO_MODE = 3,
    IDX_RUROV3_HD_VIDEO_MODE = 4,
    IDX_RUROV4_SD_VIDEO_MODE = 5,
    IDX_RUROV4_HD_VIDEO_MODE = 6,
    IDX_RUROV4_FHD_VIDEO_MODE = 7,
    IDX_ZRT3_SD_VIDEO_MODE = 8,
    IDX_ZRT3_HD_VIDEO_MODE = 9,
    IDX_MP4_SD_VIDEO_MODE = 10,
    IDX_MP4_HD_VIDEO_MODE = 11,
    IDX_MP4_FHD_VIDEO_MODE = 12,
    IDX_UNDEF_VIDEO_MODE = 13,
};

// Per-stream record, four of them indexed by STREAM_TYPE 0..3. CTS fields are
// 90 kHz ticks, rt fields 100 ns, offsets byte positions in the media file.
struct alignas(8) STREAM_INFO {
    STREAM_TYPE streamType;
    ULONG ulFirstCTS;
    ULONG ulStartCTS;
    ULONG ulLastMinus1CTS;
    ULONG ulLastMinus2CTS;
    ULONG ulLastCTS;
    ULONG ulLastIFrameCTS;
    ULONG ulLastFlag;
    LONGLONG llFirstCTS;
    LONGLONG llStartCTS;
    LONGLONG llLastMinus1CTS;
    LONGLONG llLastMinus2CTS;
    LONGLONG llLastCTS;
    LONGLONG llLastIFrameCTS;
    LONGLONG llFirstOffset;
    LONGLONG llStartOffset;
    LONGLONG llLastOffset;
    LONGLONG llLastIFrameOffset;
    LONGLONG rtInitialFrameDuration;
    LONGLONG rtFinalFrameDuration;
    LONGLONG rtDuration;
    INT nConfigDataSize;
    INT nMaxPacketSize;
    ULONG ulFrameRateNum;
    ULONG ulFrameRateDen;
    ULONG ulSampleNumSinceSeek;
    BYTE pPPSBuffer[256];
    BYTE pConfigData[328];
};
static_assert(sizeof(STREAM_INFO) == 744);
static_assert(offsetof(STREAM_INFO, llFirstCTS) == 32);
static_assert(offsetof(STREAM_INFO, nConfigDataSize) == 136);
static_assert(offsetof(STREAM_INFO, pPPSBuffer) == 156);
static_assert(offsetof(STREAM_INFO, pConfigData) == 412);

// One element of a frame list: a frame's time and the distance to the next, 90 kHz.
struct FRAME_INFO {
    LONGLONG llFrameTimeCTS;
    LONGLONG llFrameDurationCTS;
};
static_assert(sizeof(FRAME_INFO) == 16);

// One non-empty chunk an AVI's idx1 or OpenDML indexes list, with its
// synthesised time.
struct alignas(8) AVI_CHUNK_INFO {
    ULONG ulIndex;
    VARIANT_BOOL bKey;
    STREAM_TYPE streamType;
    ULONG ulStreamIndex;
    LONGLONG llMediaTime;
    ULONG ulCTS;
    ULONG ulOffset;  // of the chunk's header: its low 32 bits
    ULONG ulSize;
    // The high 32 bits of the offset, in what was the record's alignment gap:
    // an OpenDML recording runs past 4 GB.
    ULONG ulOffsetHigh;
};
static_assert(sizeof(AVI_CHUNK_INFO) == 40);
static_assert(offsetof(AVI_CHUNK_INFO, streamType) == 8);
static_assert(offsetof(AVI_CHUNK_INFO, llMediaTime) == 16);
static_assert(offsetof(AVI_CHUNK_INFO, ulSize) == 32);
static_assert(offsetof(AVI_CHUNK_INFO, ulOffsetHigh) == 36);

// The file position of the chunk's header.
inline ULONGLONG AviChunkOffset(const AVI_CHUNK_INFO& chunk) {
    return (ULONGLONG(chunk.ulOffsetHigh) << 32) | chunk.ulOffset;
}

// LoadIndex's answer for a KVZ side index that does not fit the recording:
// its entries inside the file do not name the key boxes there (another
// recording's index, or this one's from before its file was replaced), they
// run back through the file or the clock (damaged), or they stop well before
// the recording's last key frame (an index from before the file grew).
// Nothing is loaded; the recording's own bytes are its index, and what such
// an index lists past the end is no cut.
constexpr HRESULT KVZ_E_INDEX_DOES_NOT_FIT = static_cast<HRESULT>(0x80070585);  // ERROR_INVALID_INDEX

// DISPIDs of IKVZIndexer: the position of the method in the interface.
enum KVZIndexerDispId : DISPID {
    DISPID_KVZINDEXER_LOADINDEX = 1,
    DISPID_KVZINDEXER_GENERATEINDEX,
    DISPID_KVZINDEXER_GETNEARESTTIMEENTRY,
    DISPID_KVZINDEXER_GETDURATION,
    DISPID_KVZINDEXER_GETSTREAMTIMES,
    DISPID_KVZINDEXER_GETNEARESTPOSENTRY,
    DISPID_KVZINDEXER_GETNEARESTTRACEPOINTENTRY,
    DISPID_KVZINDEXER_GETTRACEPOINTS,
    DISPID_KVZINDEXER_GETMAXFILELENGTH,
    DISPID_KVZINDEXER_RESETINDEXER,
    DISPID_KVZINDEXER_ABORT,
    DISPID_KVZINDEXER_GETSTREAMINFO,
    DISPID_KVZINDEXER_PARSESTREAMSTOPTIMESFROMFILE,
    DISPID_KVZINDEXER_PARSESTARTTIMESFROMREADER,
    DISPID_KVZINDEXER_GETEFFECTIVELENGTH,
    DISPID_KVZINDEXER_SETRUROVPARAMETERS,
    DISPID_KVZINDEXER_SETMKVPARAMETERS,
    DISPID_KVZINDEXER_LOADRUROVINDEXFILE,
    DISPID_KVZINDEXER_GETUPDATEDMKVTRACKVALUES,
    DISPID_KVZINDEXER_SETUPDATEDMKVTRACKVALUES,
    DISPID_KVZINDEXER_INITIALIZELOGGING,
    DISPID_KVZINDEXER_GETPREVIOUSKVZFRAMES,
    DISPID_KVZINDEXER_GETPREVIOUSMKVFRAMES,
    DISPID_KVZINDEXER_LOADINTERVIEWROOMINDEX,
    DISPID_KVZINDEXER_GETINTERVIEWROOMFILESTARTTIMES,
    DISPID_KVZINDEXER_GETPREVIOUSINTERVIEWROOMKVZFRAMES,
    DISPID_KVZINDEXER_SETSOURCEFILTERINTERFACECOOKIE,
    DISPID_KVZINDEXER_GETAVICHUNKINFO,
    DISPID_KVZINDEXER_GETPREVIOUSINTERVIEWROOMMKVFRAMES,
    DISPID_KVZINDEXER_GETNEXTKVZFRAMES,
    DISPID_KVZINDEXER_GETNEXTMKVFRAMES,
    DISPID_KVZINDEXER_GETNEXTINTERVIEWROOMKVZFRAMES,
    DISPID_KVZINDEXER_GETNEXTINTERVIEWROOMMKVFRAMES,
    DISPID_KVZINDEXER_GETPREVIOUSMP4FRAMES,
    DISPID_KVZINDEXER_GETPREVIOUSINTERVIEWROOMMP4FRAMES,
    DISPID_KVZINDEXER_GETNEXTMP4FRAMES,
    DISPID_KVZINDEXER_GETNEXTINTERVIEWROOMMP4FRAMES,
    DISPID_KVZINDEXER_SETMP4PARAMETERS,
    DISPID_KVZINDEXER_GETUPDATEDMP4TRACKVALUES,
    DISPID_KVZINDEXER_SETUPDATEDMP4TRACKVALUES,
};

// Events of _IKVZIndexerEvents. Arguments travel in declaration order:
// OnIndexLoaded gives argument 0 = VT_I8 duration, argument 1 = VT_BOOL result.
// OnIndexFailed (argument 0 = VT_I4 HRESULT) ends a background generation that
// stopped on an error: without it the splitter would wait for an index that
// never comes.
enum KVZIndexerEventDispId : DISPID {
    DISPID_KVZINDEXEREVENTS_ONINDEXCREATED = 1,
    DISPID_KVZINDEXEREVENTS_ONINDEXSAVED = 2,
    DISPID_KVZINDEXEREVENTS_ONINDEXLOADED = 3,
    DISPID_KVZINDEXEREVENTS_ONSTREAMINDEXED = 4,
    DISPID_KVZINDEXEREVENTS_ONINDEXFAILED = 5,
};

struct IKVZIndexer : public IDispatch {
    virtual HRESULT LoadIndex(BSTR bstrIndexFile, VARIANT_BOOL bStreaming, LONGLONG llContentLength,
                              LONGLONG llMoviOffset, IDX_VIDEO_MODE idxVideoMode) = 0;
    virtual HRESULT GenerateIndex(BSTR bstrMediaFile, VARIANT_BOOL bSync, IDX_VIDEO_MODE idxVideoMode) = 0;
    virtual HRESULT GetNearestTimeEntry(VIDEO_STREAM videoStream, LONGLONG ulDesiredCTS, LONGLONG* pCTS,
                                        ULONGLONG* pOffset) = 0;
    virtual HRESULT GetDuration(VIDEO_STREAM videoStream, LONGLONG* pDuration) = 0;
    virtual HRESULT GetStreamTimes(VIDEO_STREAM videoStream, LONGLONG* pStart, LONGLONG* pStop, LONGLONG* pDuration,
                                   LONGLONG* pOffset) = 0;
    virtual HRESULT GetNearestPosEntry(VIDEO_STREAM videoStream, ULONGLONG ullDesiredPos, ULONGLONG* pReturnPos,
                                       LONGLONG* pTimeValue) = 0;
    virtual HRESULT GetNearestTracePointEntry(LONGLONG llDesiredCTS, LONGLONG* pCTS, ULONGLONG* pOffset) = 0;
    virtual HRESULT GetTracePoints(SAFEARRAY** TracePoints) = 0;
    virtual HRESULT GetMaxFileLength(ULONGLONG* pMaxFileLength) = 0;
    // Stops a background build and waits for it before clearing. A listener
    // may call it from inside an index event (the build has then done its
    // work); GenerateIndex from inside an event of the same indexer is
    // refused with E_UNEXPECTED, as it would wait for the build it runs in.
    virtual HRESULT ResetIndexer(VARIANT_BOOL bClearStreamInfo) = 0;
    virtual HRESULT Abort() = 0;
    virtual HRESULT GetStreamInfo(STREAM_INFO* pStreamInfo) = 0;  // an array of four
    virtual HRESULT ParseStreamStopTimesFromFile(BSTR bstrMediaFile, LONGLONG llContentLength) = 0;
    virtual HRESULT ParseStartTimesFromReader(IAsyncReader* pIAsyncReader) = 0;
    virtual HRESULT GetEffectiveLength(LONGLONG* pEffectiveLength) = 0;
    virtual HRESULT SetRurOvParameters(double dVideoFrameRate, LONG lVideoStart, LONG lAudioScale, LONG lAudioRate,
                                       LONG lAudioLength, LONG lAudioStart) = 0;
    virtual HRESULT SetMKVParameters(BSTR bstrMkvStartupFilename, double dSegmentDuration) = 0;
    virtual HRESULT LoadRurOvIndexFile(BSTR bstrIndexFile, VARIANT_BOOL bStreaming, LONGLONG llContentLength,
                                       LONGLONG llMoviOffset, IDX_VIDEO_MODE idxVideoMode, LONGLONG llIndexOffset,
                                       LONGLONG llIndexSize) = 0;
    virtual HRESULT GetUpdatedMKVTrackValues(STREAM_TYPE streamType, double* pFinalFrameTimestamp,
                                             LONGLONG* pFinalFrameOffset, double* pFinalFrameMinus1Timestamp,
                                             LONGLONG* pFinalFrameMinus1Offset, double* pFinalIFrameTimestamp,
                                             LONGLONG* pFinalIFrameOffset) = 0;
    virtual HRESULT SetUpdatedMKVTrackValues(STREAM_TYPE streamType, double dFinalFrameTimestamp,
                                             LONGLONG llFinalFrameOffset, double dFinalFrameMinus1Timestamp,
                                             LONGLONG llFinalFrameMinus1Offset, double dFinalIFrameTimestamp,
                                             LONGLONG llFinalIFrameOffset) = 0;
    virtual HRESULT InitializeLogging(BSTR bstrLogFilename) = 0;
    virtual HRESULT GetPreviousKVZFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                         SAFEARRAY** PrevFrames) = 0;
    virtual HRESULT GetPreviousMKVFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                         SAFEARRAY** PrevFrames) = 0;
    virtual HRESULT LoadInterviewRoomIndex(SAFEARRAY* IndexFiles, VARIANT_BOOL bStreaming, LONGLONG llContentLength,
                                           IDX_VIDEO_MODE idxVideoMode) = 0;
    virtual HRESULT GetInterviewRoomFileStartTimes(SAFEARRAY** StartTimes) = 0;
    virtual HRESULT GetPreviousInterviewRoomKVZFrames(LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                                      SAFEARRAY** PrevFrames) = 0;
    virtual HRESULT SetSourceFilterInterfaceCookie(ULONG ulSourceFilterInterfaceCookie) = 0;
    virtual HRESULT GetAviChunkInfo(SAFEARRAY** AviChunkInfo) = 0;
    virtual HRESULT GetPreviousInterviewRoomMKVFrames(LONGLONG llMediaTimeCTS, SAFEARRAY** PrevFrames) = 0;
    virtual HRESULT GetNextKVZFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                     SAFEARRAY** NextFrames) = 0;
    virtual HRESULT GetNextMKVFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                     SAFEARRAY** NextFrames) = 0;
    virtual HRESULT GetNextInterviewRoomKVZFrames(LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                                  SAFEARRAY** NextFrames) = 0;
    virtual HRESULT GetNextInterviewRoomMKVFrames(LONGLONG llMediaTimeCTS, SAFEARRAY** NextFrames) = 0;
    virtual HRESULT GetPreviousMP4Frames(LONGLONG llMediaTimeDS, SAFEARRAY** PrevFrames) = 0;
    virtual HRESULT GetPreviousInterviewRoomMP4Frames(LONGLONG llMediaTimeCTS, SAFEARRAY** PrevFrames) = 0;
    virtual HRESULT GetNextMP4Frames(LONGLONG llMediaTimeDS, SAFEARRAY** NextFrames) = 0;
    virtual HRESULT GetNextInterviewRoomMP4Frames(LONGLONG llMediaTimeCTS, SAFEARRAY** NextFrames) = 0;
    virtual HRESULT SetMP4Parameters(BSTR bstrMP4StartupFilename, double dSegmentDuration) = 0;
    virtual HRESULT GetUpdatedMp4TrackValues(STREAM_TYPE streamType, double* pFinalFrameTimestamp,
                                             LONGLONG* pFinalFrameOffset, double* pFinalFrameMinus1Timestamp,
                                             LONGLONG* pFinalFrameMinus1Offset, double* pFinalIFrameTimestamp,
                                             LONGLONG* pFinalIFrameOffset) = 0;
    virtual HRESULT SetUpdatedMp4TrackValues(STREAM_TYPE streamType, double dFinalFrameTimestamp,
                                             LONGLONG llFinalFrameOffset, double dFinalFrameMinus1Timestamp,
                                             LONGLONG llFinalFrameMinus1Offset, double dFinalIFrameTimestamp,
                                             LONGLONG llFinalIFrameOffset) = 0;
};
