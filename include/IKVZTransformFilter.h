// The transform filter's class, its own interface IKVZTransformFilter, the
// player and picture-in-picture modes it takes, and the picture-adjustment
// interface IAMVideoProcAmp it serves beside it.
#pragma once

#include "KVZMetaData.h"
#include "com/SafeArray.h"
#include "com/Unknown.h"
#include "dshow/Formats.h"

BP_DEFINE_GUID(CLSID_KVZTransformFilter, 0xBF495F6A, 0xF361, 0x4FDE, 0x85, 0xAF, 0x4A, 0xBF, 0xFA, 0x09, 0x0C, 0x66);
BP_DEFINE_GUID(IID_IKVZTransformFilter, 0xFB113FE2, 0x9D8F, 0x48B8, 0xB2, 0x3F, 0x41, 0xBD, 0xF9, 0x9B, 0x7F, 0x74);

// The player's mode: the container family and whether the recording streams.
enum BREVANT_MODE {
    KVZ_MODE = 0,
    KVZ_HD_MODE,
    STREAMING_RUROV2_MODE,
    NON_STREAMING_RUROV2_MODE,
    STREAMING_RUROV3_HD_MODE,
    NON_STREAMING_RUROV3_HD_MODE,
    STREAMING_RUROV3_SD_MODE,
    NON_STREAMING_RUROV3_SD_MODE,
    STREAMING_RUROV4_FHD_MODE,
    NON_STREAMING_RUROV4_FHD_MODE,
    STREAMING_RUROV4_HD_MODE,
    NON_STREAMING_RUROV4_HD_MODE,
    STREAMING_RUROV4_SD_MODE,
    NON_STREAMING_RUROV4_SD_MODE,
    STREAMING_ZRT3_SD_MODE,
    NON_STREAMING_ZRT3_SD_MODE,
    STREAMING_ZRT3_HD_MODE,
    NON_STREAMING_ZRT3_HD_MODE,
    STREAMING_MP4_SD_MODE,
    NON_STREAMING_MP4_SD_MODE,
    STREAMING_MP4_HD_MODE,
    NON_STREAMING_MP4_HD_MODE,
    STREAMING_MP4_FHD_MODE,
    NON_STREAMING_MP4_FHD_MODE,
    BREVANT_MODE_UNDEF  // 24
};

// Where the second picture is drawn inside the first, and how large.
enum PIP_MODE {
    PIP_OFF = 0,
    PIP_TOP_LEFT_LARGE,
    PIP_TOP_LEFT_SMALL,
    PIP_TOP_RIGHT_LARGE,
    PIP_TOP_RIGHT_SMALL,
    PIP_BOTTOM_LEFT_LARGE,
    PIP_BOTTOM_LEFT_SMALL,
    PIP_BOTTOM_RIGHT_LARGE,
    PIP_BOTTOM_RIGHT_SMALL
};

struct IKVZTransformFilter : public IUnknown {
    // Media start of the picture output last.
    virtual HRESULT GetCurrentMediaTime(REFERENCE_TIME* prtTime) = 0;
    // Samples without media times get time + (media time - base time); drops the stored metadata.
    virtual HRESULT SetMediaTime(REFERENCE_TIME rtMediaTime, REFERENCE_TIME rtBaseTime) = 0;
    // The picture output last as one CoTaskMemAlloc block: BITMAPINFOHEADER + 24-bit BGR rows.
    virtual HRESULT GetCurrentImage(BITMAPINFOHEADER** ppImage, REFERENCE_TIME* prtTime, BOOL bReverseRows) = 0;
    virtual HRESULT SetActiveStream(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, int nInput) = 0;
    virtual HRESULT GetActiveStream(int* pnInput, REFERENCE_TIME* prtStart) = 0;
    virtual HRESULT SetSecondStreamStartTime(REFERENCE_TIME rtStart) = 0;
    virtual HRESULT SetDualStreamFlag(BOOL bDualStream) = 0;
    virtual HRESULT SetBrevantMode(BREVANT_MODE mode) = 0;
    virtual HRESULT SetStreamTimeRange(int nInput, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) = 0;
    virtual HRESULT SetPictureInPictureMode(PIP_MODE mode) = 0;
    virtual HRESULT GetPictureInPictureMode(PIP_MODE* pMode) = 0;
    // The input that IAMVideoProcAmp's Set and Get address (0 or 1).
    virtual HRESULT SetVideoProcAmpStream(int nInput) = 0;
    virtual HRESULT GetStreamCount(int* pnCount) = 0;
    virtual HRESULT SetUsingEnhancedVideoRenderer(BOOL bUsing) = 0;
    virtual HRESULT InitializeLogging(LPCWSTR pszLogPath) = 0;
    // Keeps a copy of the record under its time (the first record of a time stays).
    virtual HRESULT AddMetaData(const CKVZMetaData* pData, const REFERENCE_TIME* prtTime, const int* pnTag) = 0;
    // Takes the record of exactly this time out of the filter; E_FAIL when none.
    virtual HRESULT GetMetaData(REFERENCE_TIME rtTime, CKVZMetaData* pData, REFERENCE_TIME* prtTime, int* pnTag) = 0;
    virtual HRESULT SetStreamDetectionTime(int nInput, BOOL bRearm, REFERENCE_TIME rtTime) = 0;
    // One VT_I8 start time (100 ns) per file of an interview-room set.
    virtual HRESULT SetInterviewRoomModeFileStartTimes(SAFEARRAY* psaStartTimes) = 0;
    virtual HRESULT GetOutputVideoDimensions(int* pnWidth, int* pnHeight) = 0;
    // TRUE: the next picture to be shown after each seek is held back (not
    // output, its metadata not told, the current time and the snapshot
    // unchanged); a flush drops it. FALSE: a held picture goes on as any
    // other, and pictures pass again.
    virtual HRESULT HoldStepPictures(BOOL bHold) = 0;
    // The media start of the picture held back, waiting up to dwWaitMs for
    // one: S_OK with it, S_FALSE while none is held.
    virtual HRESULT GetHeldPicture(DWORD dwWaitMs, REFERENCE_TIME* prtTime) = 0;

protected:
    ~IKVZTransformFilter() = default;
};

// The picture-adjustment interface of video filters, with its published id.
BP_DEFINE_GUID(IID_IAMVideoProcAmp, 0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

enum VideoProcAmpProperty {
    VideoProcAmp_Brightness = 0,
    VideoProcAmp_Contrast,
    VideoProcAmp_Hue,
    VideoProcAmp_Saturation,
    VideoProcAmp_Sharpness,
    VideoProcAmp_Gamma,
    VideoProcAmp_ColorEnable,
    VideoProcAmp_WhiteBalance,
    VideoProcAmp_BacklightCompensation,
    VideoProcAmp_Gain
};

enum VideoProcAmpFlags { VideoProcAmp_Flags_Auto = 0x0001, VideoProcAmp_Flags_Manual = 0x0002 };

struct IAMVideoProcAmp : public IUnknown {
    virtual HRESULT GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                             LONG* pCapsFlags) = 0;
    virtual HRESULT Set(LONG Property, LONG lValue, LONG Flags) = 0;
    virtual HRESULT Get(LONG Property, LONG* lValue, LONG* Flags) = 0;

protected:
    ~IAMVideoProcAmp() = default;
};
