// A container reader's host for tests: the stream records, the file records
// and the playback values live in plain fields a test sets and reads; the
// source's bytes are a string. Nothing is indexed (S_FALSE).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ContainerReaderHost.h"

namespace readertest {

class FakeReaderHost : public IContainerReaderHost {
public:
    FakeReaderHost() {
        for (SPLITTER_STREAM& record : records) InitStreamRecord(record);
    }

    // --- Opening ---
    HRESULT InitializeIndexer(IFileSourceFilter*) override { return S_FALSE; }
    HRESULT UpdateMkvStartUpData() override { return S_OK; }
    LONGLONG IndexedFirstMediaOffset() const override { return 0; }
    std::vector<AVI_CHUNK_INFO> IndexedAviChunks() const override { return {}; }
    bool IndexedStreamEnd(int, REFERENCE_TIME*, REFERENCE_TIME*) const override { return false; }
    bool InterviewRoomMode() const override { return false; }
    std::vector<std::wstring> RecordingFilenames() const override { return {}; }
    LONGLONG FileLength() const override { return LONGLONG(bytes.size()); }
    // The index's one entry: Video 1's first frame at `firstVideoByte`.
    HRESULT IndexedTimeEntry(VIDEO_STREAM, LONGLONG, LONGLONG* pEntryTime, ULONGLONG* pEntryOffset) override {
        if (firstVideoByte < 0) return E_UNEXPECTED;
        *pEntryTime = 0;
        *pEntryOffset = ULONGLONG(firstVideoByte);
        return S_OK;
    }
    std::wstring LocalFilePath() const override { return {}; }

    // --- The recording's description ---
    MkvFileInfo MkvFileRecord() const override { return mkv; }
    Mp4FileInfo Mp4FileRecord() const override { return mp4; }
    HRESULT SetMp4FileInfo(const Mp4FileInfo* pInfo) override {
        mp4 = *pInfo;
        return S_OK;
    }
    void RecordedPictureSize(int* pWidth, int* pHeight) const override {
        *pWidth = 0;
        *pHeight = 0;
    }
    LONGLONG AviIndexSideFileSize() const override { return 0; }
    void SetStreamResolution(int) override {}
    VIDEO_MODE GetCurrentVideoMode() override { return mode; }
    int GetRecorderType() override { return 0; }
    int GetFirmwareNumber() override { return 0; }

    // --- Media times ---
    HRESULT SetDuration(REFERENCE_TIME rt, BOOL) override {
        duration = rt;
        return S_OK;
    }
    REFERENCE_TIME GetDuration() override { return duration; }
    REFERENCE_TIME Origin() const override { return origin; }
    void SetOrigin(REFERENCE_TIME rtOrigin, int) override { origin = rtOrigin; }
    int GetCurrentStreamIndex() override { return 0; }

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

    // --- Stream records ---
    SPLITTER_STREAM StreamRecord(int stream) const override { return records[size_t(stream)]; }
    void SetStreamFrameRate(int stream, ULONG num, ULONG den) override {
        records[size_t(stream)].ulFrameRateNum = num;
        records[size_t(stream)].ulFrameRateDen = den;
    }
    void SetStreamVideoFormat(int stream, const kvzparse::SEQ_HEADER& seq, INT width, INT height) override {
        records[size_t(stream)].seqHeader = seq;
        records[size_t(stream)].nPictureWidth = width;
        records[size_t(stream)].nPictureHeight = height;
    }
    void SetStreamAudioFormat(int stream, const WAVEFORMATEX& format, const BYTE* config, INT configSize) override {
        SPLITTER_STREAM& record = records[size_t(stream)];
        record.waveFormat = format;
        record.nAudioConfigSize = std::clamp<INT>(configSize, 0, INT(sizeof(record.audioConfig)));
        std::memmove(record.audioConfig, config, size_t(record.nAudioConfigSize));
    }
    void SetStreamConfigData(int stream, const BYTE* data, INT size) override {
        SPLITTER_STREAM& record = records[size_t(stream)];
        record.nConfigDataSize = std::clamp<INT>(size, 0, INT(sizeof(record.pConfigData)));
        std::memmove(record.pConfigData, data, size_t(record.nConfigDataSize));
    }
    void SetStreamTimes(int stream, REFERENCE_TIME start, REFERENCE_TIME stop) override {
        records[size_t(stream)].rtStreamStart = start;
        records[size_t(stream)].rtStreamStop = stop;
    }
    REFERENCE_TIME LastFrameDuration(int stream) const override { return records[size_t(stream)].rtLastFrameDuration; }
    void SetLastFrameDuration(int stream, REFERENCE_TIME d) override {
        records[size_t(stream)].rtLastFrameDuration = d;
    }

    void CountDamagedFrame(int stream, LONGLONG where) override { damaged.emplace_back(stream, where); }

    VIDEO_MODE mode = UNDEF_VIDEO_MODE;
    std::string bytes;
    MkvFileInfo mkv;
    Mp4FileInfo mp4;
    SPLITTER_STREAM records[kSplitterStreamCount];
    REFERENCE_TIME duration = 0, origin = 0;
    LONGLONG firstVideoByte = -1;
    std::vector<std::pair<int, LONGLONG>> damaged;
};

}  // namespace readertest
