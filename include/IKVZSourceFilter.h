// The source filter's class, its media subtypes and its own interface.
// IKVZSourceFilter hands out pointers into the filter, standard containers
// and records: callers live in the same process and are built with the same
// compiler and standard library (include paths: include/ and common/media).
#pragma once

#include <string>
#include <vector>

#include "VideoMode.h"
#include "XMLData3.h"
#include "com/Bstr.h"
#include "com/Unknown.h"
#include "mp4/Mp4Frame.h"
#include "records/MkvFileInfo.h"
#include "records/Mp4FileInfo.h"
#include "records/Mp4IndexData.h"

BP_DEFINE_GUID(CLSID_KVZSourceFilter, 0xB5D106EB, 0xFCDF, 0x4542, 0xA1, 0x25, 0x62, 0x4C, 0xF8, 0x7A, 0x92, 0x22);
BP_DEFINE_GUID(IID_IKVZSourceFilter, 0xC3C03836, 0x0BC2, 0x4A28, 0x9F, 0xEF, 0x0E, 0x8F, 0x8B, 0xCE, 0x1B, 0x0E);

// Container subtypes on MEDIATYPE_Stream (AVI uses the system's MEDIASUBTYPE_Avi).
BP_DEFINE_GUID(MEDIASUBTYPE_KVZ, 0xE984F00E, 0x1104, 0x4F64, 0xAC, 0x26, 0x91, 0x16, 0xA5, 0xDA, 0xD2, 0xE2);
BP_DEFINE_GUID(MEDIASUBTYPE_Matroska, 0x1AC0BEBD, 0x4D2B, 0x45AD, 0xBC, 0xEB, 0xF2, 0xC4, 0x1C, 0x5E, 0x37, 0x88);
BP_DEFINE_GUID(MEDIASUBTYPE_MP4, 0x08E22ADA, 0xB715, 0x45ED, 0x9D, 0x20, 0x7B, 0x87, 0x75, 0x03, 0x01, 0xD4);

struct IKVZSourceFilter : public IUnknown {
    // Copies the header metadata (*pcbSize = 7384); E_FAIL (size 0) when the recording has none.
    virtual HRESULT GetXMLData(CXMLData3* pData, int* pcbSize) = 0;
    // S_OK / S_FALSE answers.
    virtual HRESULT IsStreaming() = 0;
    virtual HRESULT IsSMB() = 0;
    virtual HRESULT IsLocal() = 0;
    // New BSTRs the caller frees (null when there is none).
    virtual HRESULT GetIndexFilename(BSTR* pbstrFilename, BOOL* pbDelete) = 0;
    virtual HRESULT GetLocalFilename(BSTR* pbstrFilename) = 0;
    // Stops pending reads and downloads; always S_OK.
    virtual HRESULT Abort() = 0;
    virtual HRESULT GetVideoMode(VIDEO_MODE* pMode) = 0;
    // Options and video mode, before Load. E_INVALIDARG for a mode outside 0-12.
    virtual HRESULT Init(BOOL bClearCache, BOOL bPlayLocal, BOOL bStreaming, VIDEO_MODE videoMode,
                         BOOL bInterviewRoomMode, int nFtpMode) = 0;
    // Logs into this file from now on (E_INVALIDARG for null, E_FAIL when it cannot be opened).
    virtual HRESULT InitializeLogging(LPCWSTR logPath) = 0;
    virtual HRESULT GetClearCache(BOOL* pbClearCache) = 0;
    virtual HRESULT GetPlayLocal(BOOL* pbPlayLocal) = 0;
    // Pointer into the filter, valid while it lives.
    virtual HRESULT GetMkvFileInfo(MkvFileInfo** ppInfo) = 0;
    virtual HRESULT GetMkvStartupFilename(BSTR* pbstrFilename) = 0;
    virtual HRESULT IsInterviewRoomMode() = 0;
    // E_UNEXPECTED while the list is empty.
    virtual HRESULT GetFilenames(std::vector<std::wstring>* pFilenames) = 0;
    virtual HRESULT GetIndexFilenames(std::vector<std::wstring>* pFilenames, BOOL* pbDelete) = 0;
    virtual HRESULT GetInterviewRoomXMLData(UINT index, CXMLData3* pData) = 0;
    virtual HRESULT GetInterviewRoomXMLDataCount(int* pCount) = 0;
    // E_UNEXPECTED for an empty list, E_INVALIDARG for an index past it.
    virtual HRESULT GetInterviewRoomMkvFileInfo(UINT index, MkvFileInfo** ppInfo) = 0;
    virtual HRESULT GetInterviewRoomMkvFileInfoCount(int* pCount) = 0;
    virtual HRESULT GetFtpPassiveMode(int* pnMode) = 0;
    virtual HRESULT GetMp4FileInfo(Mp4FileInfo* pInfo) = 0;
    // A deep copy: every index and trace point is the caller's own.
    virtual HRESULT GetMp4IndexPoints(Mp4IndexData* pData) = 0;
    virtual HRESULT GetMp4Frames(std::vector<MP4_FRAME>* pFrames) = 0;
    virtual HRESULT GetMP4StartupFilename(BSTR* pbstrFilename) = 0;
    virtual HRESULT GetInterviewRoomMp4FileInfo(UINT index, Mp4FileInfo** ppInfo) = 0;
    virtual HRESULT GetInterviewRoomMp4FileInfoCount(int* pCount) = 0;

protected:
    ~IKVZSourceFilter() = default;
};
