// A container reader's host for tests: the file records and the playback
// values live in plain fields a test sets and reads; the source's bytes are
// a string. Nothing is indexed (S_FALSE). The stream records are the
// reader's own: a test seeds them as the index set-up does
// (SetIndexedStream) and reads them back from the reader.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ContainerReaderHost.h"
#include "IKVZSourceFilter.h"
#include "StubSourceFilter.h"

namespace readertest {

// A frame as the reader handed it over.
struct DeliveredFrame {
    int stream;
    REFERENCE_TIME start, duration;
    DWORD flags;
    std::string bytes;
};

class FakeReaderHost : public IContainerReaderHost {
public:
    // --- Opening ---
    HRESULT InitializeIndexer(IFileSourceFilter*) override { return S_FALSE; }
    HRESULT UpdateMkvStartUpData() override { return S_OK; }
    LONGLONG IndexedFirstMediaOffset() const override { return 0; }
    std::vector<AVI_CHUNK_INFO> IndexedAviChunks() const override { return {}; }
    bool IndexedStreamEnd(int, REFERENCE_TIME*, REFERENCE_TIME*) const override { return false; }
    LONGLONG FileLength() const override { return LONGLONG(bytes.size()); }
    // The index's one entry: Video 1's first frame at `firstVideoByte`.
    HRESULT IndexedTimeEntry(VIDEO_STREAM, LONGLONG, LONGLONG* pEntryTime, ULONGLONG* pEntryOffset) override {
        if (firstVideoByte < 0) return E_UNEXPECTED;
        *pEntryTime = 0;
        *pEntryOffset = ULONGLONG(firstVideoByte);
        return S_OK;
    }

    // --- The recording's description ---
    MkvFileInfo MkvFileRecord() const override { return mkv; }
    Mp4FileInfo Mp4FileRecord() const override { return mp4; }
    HRESULT SetMp4FileInfo(const Mp4FileInfo* pInfo) override {
        mp4 = *pInfo;
        return S_OK;
    }
    CXMLData3 RecorderRecord() const override { return CXMLData3{}; }
    VIDEO_MODE GetCurrentVideoMode() override { return mode; }

    // --- Media times ---
    void DurationChanged(REFERENCE_TIME rt) override { durationsHeard.push_back(rt); }
    int GetCurrentStreamIndex() override { return 0; }

    // --- Frames: every stream delivers; each frame is kept ---
    bool Delivers(int stream) override { return stream >= 0 && stream < kSplitterMediaStreamCount; }
    std::int32_t DeliverFrame(const BYTE* data, DWORD size, REFERENCE_TIME start, DWORD flags, int stream,
                              REFERENCE_TIME frameDuration) override {
        frames.push_back({stream, start, frameDuration, flags, std::string(reinterpret_cast<const char*>(data), size)});
        return 0;
    }

    // --- Streaming ---
    REFERENCE_TIME GetMediaPosition() override { return 0; }
    BOOL AudioEnabled() const override { return TRUE; }
    BOOL IsFlushing() override { return FALSE; }
    HRESULT GetInputLength(LONGLONG* pTotal, LONGLONG* pAvailable) override {
        *pTotal = *pAvailable = LONGLONG(bytes.size());
        return S_OK;
    }
    HRESULT SyncReadInput(LONGLONG position, LONG length, BYTE* pBuffer) override {
        if (position < 0 || length < 0 || size_t(position) + size_t(length) > bytes.size()) return S_FALSE;
        std::memcpy(pBuffer, bytes.data() + position, size_t(length));
        return S_OK;
    }
    void AddFrameRate(int, int, REFERENCE_TIME) override {}
    bool LastVideo1Start(REFERENCE_TIME*) override { return false; }
    void SetSecondStreamStart(REFERENCE_TIME) override {}
    void AddMetaData(const CKVZMetaData&, REFERENCE_TIME, int) override {}

    void CountDamagedFrame(int stream, LONGLONG where) override { damaged.emplace_back(stream, where); }

    VIDEO_MODE mode = UNDEF_VIDEO_MODE;
    std::string bytes;
    MkvFileInfo mkv;
    Mp4FileInfo mp4;
    std::vector<REFERENCE_TIME> durationsHeard;
    std::vector<DeliveredFrame> frames;
    LONGLONG firstVideoByte = -1;
    std::vector<std::pair<int, LONGLONG>> damaged;
};

// The source's account of a single recording (not a set) as a reader's Open
// takes it: the MP4 file record and frame table; nothing else is known.
class FakeDescription final : public bptest::StubSourceFilter {
public:
    Mp4FileInfo mp4;
    std::vector<MP4_FRAME> frames;

    // Not reference counted and not queried: the test owns it.
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetMp4FileInfo(Mp4FileInfo* p) override {
        *p = mp4;
        return S_OK;
    }
    HRESULT GetMp4Frames(std::vector<MP4_FRAME>* p) override {
        *p = frames;
        return S_OK;
    }
    HRESULT GetIndexFilename(BSTR* p, BOOL* pDelete) override {
        *p = nullptr;
        *pDelete = FALSE;
        return S_FALSE;
    }
    HRESULT GetLocalFilename(BSTR* p) override {
        *p = nullptr;
        return S_FALSE;
    }
    HRESULT GetFilenames(std::vector<std::wstring>*) override { return E_UNEXPECTED; }
    HRESULT GetInterviewRoomMkvFileInfo(UINT, MkvFileInfo**) override { return E_UNEXPECTED; }
};

}  // namespace readertest
