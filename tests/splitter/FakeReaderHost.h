// A container reader's host for tests: the mode and the file records a
// reader is made with live in plain fields a test sets and reads; the
// source's bytes are a string. Nothing is indexed (S_FALSE). The stream
// records are the reader's own: a test seeds them as the index set-up does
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

// A sound format the reader told, and how many frames it had handed over then.
struct ToldSoundFormat {
    int stream;
    size_t framesBefore;
    std::vector<BYTE> format;
};

class FakeReaderHost : public IContainerReaderHost {
public:
    // What the filter makes a reader with: the mode, a set's file ends and
    // the file records set here.
    ReaderSetup Setup() const { return {.mode = mode, .setFileEnds = setFileEnds, .mkv = mkv, .mp4 = mp4}; }

    // --- Bytes ---
    HRESULT GetInputLength(LONGLONG* pTotal, LONGLONG* pAvailable) override {
        *pTotal = *pAvailable = LONGLONG(bytes.size());
        return S_OK;
    }
    HRESULT SyncReadInput(LONGLONG position, LONG length, BYTE* pBuffer) override {
        if (position < 0 || length < 0 || size_t(position) + size_t(length) > bytes.size()) return S_FALSE;
        std::memcpy(pBuffer, bytes.data() + position, size_t(length));
        return S_OK;
    }

    // --- Frames: each frame is kept ---
    std::int32_t DeliverFrame(const BYTE* data, DWORD size, REFERENCE_TIME start, DWORD flags, int stream,
                              REFERENCE_TIME frameDuration) override {
        frames.push_back({stream, start, frameDuration, flags, std::string(reinterpret_cast<const char*>(data), size)});
        return 0;
    }
    bool LastVideo1Start(REFERENCE_TIME*) override { return false; }
    BOOL IsFlushing() override { return FALSE; }
    void SoundFormatInForce(int stream, std::vector<BYTE> format) override {
        soundFormats.push_back({stream, frames.size(), std::move(format)});
    }
    void ParameterSetsInForce(int stream, std::vector<BYTE> config) override {
        parameterSets.push_back({stream, frames.size(), std::move(config)});
    }

    // --- Events ---
    void DurationChanged(REFERENCE_TIME rt) override { durationsHeard.push_back(rt); }
    void AddFrameRate(int, int, REFERENCE_TIME) override {}
    void SetSecondStreamStart(REFERENCE_TIME) override {}
    void AddMetaData(const CKVZMetaData&, REFERENCE_TIME, int) override {}
    void DamagedToTheEnd(LONGLONG from, LONGLONG to, REFERENCE_TIME readTo, REFERENCE_TIME end) override {
        damagedToTheEnd.push_back({from, to, readTo, end});
    }
    void CountDamagedFrame(int stream, LONGLONG where) override { damaged.emplace_back(stream, where); }

    // --- The index: none yet; the file records as they are, the chunk list a test gives ---
    HRESULT SetUpIndex(IFileSourceFilter*, const IndexRequest& request, IndexedRecording* pFound) override {
        if (request.mp4Record != nullptr) mp4 = *request.mp4Record;
        pFound->fileLength = LONGLONG(bytes.size());
        pFound->aviChunks = aviChunks;
        pFound->mkv = mkv;
        pFound->mp4 = mp4;
        return S_FALSE;
    }
    // The index's one entry: Video 1's first frame at `firstVideoByte`.
    HRESULT IndexedTimeEntry(VIDEO_STREAM, LONGLONG, LONGLONG* pEntryTime, ULONGLONG* pEntryOffset) override {
        if (firstVideoByte < 0) return E_UNEXPECTED;
        *pEntryTime = 0;
        *pEntryOffset = ULONGLONG(firstVideoByte);
        return S_OK;
    }

    VIDEO_MODE mode = UNDEF_VIDEO_MODE;
    std::string bytes;
    MkvFileInfo mkv;
    Mp4FileInfo mp4;
    std::vector<AVI_CHUNK_INFO> aviChunks;
    std::vector<REFERENCE_TIME> durationsHeard;
    std::vector<DeliveredFrame> frames;
    std::vector<ToldSoundFormat> soundFormats;
    std::vector<ToldSoundFormat> parameterSets;  // the configuration in `format`
    std::vector<LONGLONG> setFileEnds;
    LONGLONG firstVideoByte = -1;
    std::vector<std::pair<int, LONGLONG>> damaged;
    struct DamageToTheEnd {
        LONGLONG from, to;
        REFERENCE_TIME readTo, end;
    };
    std::vector<DamageToTheEnd> damagedToTheEnd;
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
