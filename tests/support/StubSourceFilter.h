// A source filter for tests that answers only what a test gives it: every
// call is "not implemented" unless a fake overrides it, and the recording is
// a local, single, downloaded-nowhere file. Fakes of the source derive from
// it so that each names only the calls its area reads.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "IKVZSourceFilter.h"

namespace bptest {

class StubSourceFilter : public IKVZSourceFilter {
public:
    virtual ~StubSourceFilter() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IKVZSourceFilter) {
            *ppv = static_cast<IKVZSourceFilter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Counted only so that a holder can be checked; the test owns the object.
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }

    HRESULT GetXMLData(CXMLData3*, int*) override { return E_NOTIMPL; }
    HRESULT IsStreaming() override { return S_FALSE; }
    HRESULT IsSMB() override { return S_FALSE; }
    HRESULT IsLocal() override { return S_OK; }
    HRESULT GetIndexFilename(BSTR*, BOOL*) override { return E_NOTIMPL; }
    HRESULT GetLocalFilename(BSTR*) override { return E_NOTIMPL; }
    HRESULT Abort() override { return S_OK; }
    HRESULT GetVideoMode(VIDEO_MODE*) override { return E_NOTIMPL; }
    HRESULT Init(BOOL, BOOL, BOOL, VIDEO_MODE, BOOL, int) override { return E_NOTIMPL; }
    HRESULT InitializeLogging(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT GetClearCache(BOOL*) override { return E_NOTIMPL; }
    HRESULT GetPlayLocal(BOOL*) override { return E_NOTIMPL; }
    HRESULT GetMkvFileInfo(MkvFileInfo**) override { return E_NOTIMPL; }
    HRESULT GetMkvStartupFilename(BSTR*) override { return E_NOTIMPL; }
    HRESULT IsInterviewRoomMode() override { return S_FALSE; }
    HRESULT GetFilenames(std::vector<std::wstring>*) override { return E_NOTIMPL; }
    HRESULT GetIndexFilenames(std::vector<std::wstring>*, BOOL*) override { return E_NOTIMPL; }
    HRESULT GetInterviewRoomXMLData(UINT, CXMLData3*) override { return E_NOTIMPL; }
    HRESULT GetInterviewRoomXMLDataCount(int*) override { return E_NOTIMPL; }
    HRESULT GetInterviewRoomMkvFileInfo(UINT, MkvFileInfo**) override { return E_NOTIMPL; }
    HRESULT GetInterviewRoomMkvFileInfoCount(int*) override { return E_NOTIMPL; }
    HRESULT GetFtpPassiveMode(int*) override { return E_NOTIMPL; }
    HRESULT GetMp4FileInfo(Mp4FileInfo*) override { return E_NOTIMPL; }
    HRESULT GetMp4IndexPoints(Mp4IndexData*) override { return E_NOTIMPL; }
    HRESULT GetMp4Frames(std::vector<MP4_FRAME>*) override { return E_NOTIMPL; }
    HRESULT GetMP4StartupFilename(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetInterviewRoomMp4FileInfo(UINT, Mp4FileInfo**) override { return E_NOTIMPL; }
    HRESULT GetInterviewRoomMp4FileInfoCount(int*) override { return E_NOTIMPL; }

private:
    std::atomic<ULONG> m_refs{1};
};

}  // namespace bptest
