// A filter stand-in for the splitter's indexer code, a source filter that
// answers from fields, and a capture of the splitter's log lines.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "IndexerHost.h"
#include "IndexerTestSupport.h"
#include "KVZEvents.h"
#include "StreamTimes.h"
#include "com/TaskMem.h"
#include "log/Output2FILE.h"
#include "win32/Strings.h"

namespace splitidxtest {

namespace fs = std::filesystem;

// Test doubles let the indexer run without a filter graph: TestHost receives what the indexer
// reports, while FakeSource and FakeFileSource supply file names and source properties. A test
// fills in their public fields, runs the set-up, then reads back records, duration, events and
// armed frames. Generation may go on in another thread, so duration and events sit behind one
// mutex and the abort flag is atomic. LogCapture redirects the process-wide log stream, and
// KvzRecording with Boxes provides recordings and the box lists that expected times are taken
// from.
struct RaisedEvent {
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
};

// Plain fields are read and written without a lock, so a test should set them before it starts the
// indexer.
class TestHost final : public IIndexerHost {
public:
    struct Record {
        STREAM_INFO info{};
        REFERENCE_TIME rtStreamStart = 0;
        REFERENCE_TIME rtStreamStop = 0;
    };

    TestHost() {
        // Marks the streams as absent: Present() and FrameStepBounds() compare this type with the
        // stream asked for.
        for (Record& r : records) r.info.streamType = UNDEF_STREAM;
    }

    VIDEO_MODE mode = KVZ_VIDEO_MODE;
    BOOL interviewRoom = FALSE;
    IKVZSourceFilter* source = nullptr;
    LONGLONG fileLength = 0;
    BOOL playLocal = FALSE;
    std::wstring baseDirectory;
    std::atomic<bool> abort{false};
    // Indexed directly by STREAM_TYPE with no range check, so just the values 0 to 3 may be
    // passed.
    Record records[4];
    BOOL audioEnabled = TRUE;
    // By default there is no AVI parser; an AVI test has to set S_OK.
    HRESULT aviParser = E_POINTER;
    LONGLONG moviOffset = 0;
    CXMLData3 xml{};
    MkvFileInfo mkv;
    Mp4FileInfo mp4;
    STREAM_TYPE current = VIDEO_STREAM1;
    bool haveParser = true;
    bool armedPrevious = false;
    FrameDurationMap armed;
    BOOL installed = FALSE;
    REFERENCE_TIME origin = 0;
    STREAM_TYPE originStream = VIDEO_STREAM1;
    int streamIndexedSignals = 0;
    // The sound the stream check left out: (track, reason) as told.
    std::vector<std::pair<int, std::wstring>> leftOutSound;
    std::vector<std::wstring> picturesLeftOut;

    VIDEO_MODE GetCurrentVideoMode() override { return mode; }
    bool InterviewRoomMode() const override { return interviewRoom != FALSE; }
    IKVZSourceFilter* GetSourceFilter() override { return source; }
    LONGLONG FileLength() const override { return fileLength; }
    BOOL IsPlayLocal() override { return playLocal; }
    std::wstring GetFileBaseDirectory() override { return baseDirectory; }
    std::wstring GetLogFilename() override { return L""; }
    bool IsAbortSignalled() override { return abort; }
    IndexedStreamRecord IndexedStream(STREAM_TYPE stream) const override {
        const Record& r = records[static_cast<int>(stream)];
        return {r.info, r.rtStreamStart, r.rtStreamStop};
    }
    void SetIndexedStream(STREAM_TYPE stream, const IndexedStreamRecord& record) override {
        Record& r = records[static_cast<int>(stream)];
        r.info = record.info;
        r.rtStreamStart = record.rtStreamStart;
        r.rtStreamStop = record.rtStreamStop;
    }
    StreamBounds FrameStepBounds(STREAM_TYPE stream) const override {
        const Record& r = records[static_cast<int>(stream)];
        // The first value says whether the stream exists. The bounds are filled in either way and
        // mean nothing when it is false.
        return {r.info.streamType == stream, r.info.llStartCTS, r.info.ulStartCTS, r.rtStreamStart, r.rtStreamStop};
    }
    // The duration grows unless forced. With 400 held, an unforced 300 returns S_OK but leaves
    // 400, while a forced 300 replaces it. Zero gives S_FALSE and a negative time E_FAIL, both
    // without a change.
    HRESULT SetDuration(REFERENCE_TIME rt, BOOL bForce) override {
        std::lock_guard lock(m_mutex);
        if (rt < 0) return E_FAIL;
        if (rt == 0) return S_FALSE;
        if (!bForce && rt < m_duration) rt = m_duration;
        m_duration = rt;
        return S_OK;
    }
    REFERENCE_TIME GetDuration() override {
        std::lock_guard lock(m_mutex);
        return m_duration;
    }
    HRESULT SetAudioEnabled(BOOL bEnabled) override {
        audioEnabled = bEnabled;
        return S_OK;
    }
    void NoteSoundLeftOut(int track, const std::wstring& reason) override {
        leftOutSound.push_back({track, reason});
    }
    void NotePicturesLeftOut(const std::wstring& text) override { picturesLeftOut.push_back(text); }
    // Events are kept in order of arrival, so back() is the latest. The lock is needed because the
    // indexer's thread may report while a test reads.
    HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({code, p1, p2});
        return S_OK;
    }
    void SignalStreamIndexed() override { ++streamIndexedSignals; }
    // The offset is written even when the result is a failure, so a caller has to go by the
    // result.
    HRESULT GetAviMoviOffset(LONGLONG* p) override {
        *p = moviOffset;
        return aviParser;
    }
    CXMLData3 GetRurOvCameraParameters() override { return xml; }
    MkvFileInfo MkvFileRecord() const override { return mkv; }
    void SetMkvFileRecord(const MkvFileInfo& info) override { mkv = info; }
    Mp4FileInfo Mp4FileRecord() const override { return mp4; }
    void SetMp4FileRecord(const Mp4FileInfo& info) override { mp4 = info; }
    STREAM_TYPE GetCurrentStream() override { return current; }
    // Without a parser the call fails and leaves the earlier armed frames in place. Otherwise the
    // new map replaces the old one instead of being merged into it.
    HRESULT ArmFrameStep(bool bPrevious, const FrameDurationMap& frames) override {
        if (!haveParser) return E_UNEXPECTED;
        armedPrevious = bPrevious;
        armed = frames;
        return S_OK;
    }
    BOOL IsInstalledLocation() override { return installed; }
    REFERENCE_TIME Origin() const override { return origin; }
    int OriginStream() const override { return originStream; }
    void SetOrigin(REFERENCE_TIME rt, int stream) override {
        origin = rt;
        originStream = static_cast<STREAM_TYPE>(stream);
    }

    // Skips the rules of SetDuration, so zero, negative or shorter values can be put in place.
    void SetDurationDirectly(LONGLONG d) {
        std::lock_guard lock(m_mutex);
        m_duration = d;
    }
    // Returns a copy made under the lock, which stays valid while further events arrive.
    std::vector<RaisedEvent> Events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    bool Present(STREAM_TYPE s) const { return records[s].info.streamType == s; }

private:
    std::mutex m_mutex;
    LONGLONG m_duration = 0;
    std::vector<RaisedEvent> m_events;
};

inline BSTR NewBstr(const fs::path& p) { return bpcom::BstrFromUtf8(p.string()); }

// The source filter of an opened recording: answers from its fields.
class FakeSource final : public bptest::StubSourceFilter {
public:
    fs::path indexFile;  // empty: the source holds none
    BOOL deleteIndex = FALSE;
    // S_FALSE means no here, yet it is a success code: these answers must be compared with S_OK,
    // as SUCCEEDED() would take both for yes. The defaults describe a local file that is not
    // streamed.
    HRESULT streaming = S_FALSE, smb = S_FALSE, local = S_OK;
    BOOL playLocalOption = FALSE;
    fs::path mkvStartup, mp4Startup;
    std::vector<std::wstring> indexFiles;
    Mp4FileInfo mp4;
    Mp4IndexData mp4Points;

    HRESULT GetXMLData(CXMLData3*, int* size) override {
        *size = 0;
        return E_FAIL;
    }
    HRESULT IsStreaming() override { return streaming; }
    HRESULT IsSMB() override { return smb; }
    HRESULT IsLocal() override { return local; }
    // Holding no index file is not an error: the result is still S_OK, with a null name. A caller
    // must test the name as well as the result.
    HRESULT GetIndexFilename(BSTR* name, BOOL* pbDelete) override {
        if (name == nullptr) return E_POINTER;
        *pbDelete = deleteIndex;
        *name = indexFile.empty() ? nullptr : NewBstr(indexFile);
        return S_OK;
    }
    HRESULT GetClearCache(BOOL* p) override {
        *p = FALSE;
        return S_OK;
    }
    HRESULT GetPlayLocal(BOOL* p) override {
        *p = playLocalOption;
        return S_OK;
    }
    HRESULT GetMkvStartupFilename(BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        *name = mkvStartup.empty() ? nullptr : NewBstr(mkvStartup);
        return S_OK;
    }
    // Unlike the single name, an empty list is a failure here, and neither output is written then.
    HRESULT GetIndexFilenames(std::vector<std::wstring>* names, BOOL* pbDelete) override {
        if (names == nullptr) return E_POINTER;
        if (indexFiles.empty()) return E_UNEXPECTED;
        *names = indexFiles;
        *pbDelete = deleteIndex;
        return S_OK;
    }
    HRESULT GetInterviewRoomXMLData(UINT, CXMLData3*) override { return E_FAIL; }
    HRESULT GetInterviewRoomXMLDataCount(int* p) override {
        *p = 0;
        return S_OK;
    }
    HRESULT GetInterviewRoomMkvFileInfo(UINT, MkvFileInfo**) override { return E_UNEXPECTED; }
    HRESULT GetInterviewRoomMkvFileInfoCount(int* p) override {
        *p = 0;
        return S_OK;
    }
    HRESULT GetMp4FileInfo(Mp4FileInfo* p) override {
        *p = mp4;
        return S_OK;
    }
    HRESULT GetMp4IndexPoints(Mp4IndexData* p) override {
        *p = mp4Points;
        return S_OK;
    }
    HRESULT GetMP4StartupFilename(BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        *name = mp4Startup.empty() ? nullptr : NewBstr(mp4Startup);
        return S_OK;
    }
    HRESULT GetInterviewRoomMp4FileInfo(UINT, Mp4FileInfo**) override { return E_UNEXPECTED; }
    HRESULT GetInterviewRoomMp4FileInfoCount(int* p) override {
        *p = 0;
        return S_OK;
    }
};

// The source filter's IFileSourceFilter: the name it was loaded with.
class FakeFileSource final : public IFileSourceFilter {
public:
    explicit FakeFileSource(fs::path file) : m_file(std::move(file)) {}
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed and Release() destroys nothing. The object lives as a local or a member
    // of the test and must outlast whoever holds a pointer to it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Load(LPCOLESTR, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE*) override {
        if (name == nullptr) return E_POINTER;
        std::wstring wide = Utf8ToWide(m_file.string());
        // The caller owns the string and frees it with CoTaskMemFree. The extra element is for the
        // terminating null, which the copy below includes.
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
        std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, copy);
        *name = copy;
        return S_OK;
    }

private:
    fs::path m_file;
};

// Sends this executable's log lines to a file for the lifetime of the object.
class LogCapture {
public:
    // m_saved is declared before the body runs, so the old stream is kept before it is replaced.
    // Captures may be nested if they end in reverse order.
    LogCapture() : m_file(std::tmpfile()), m_saved(Output2FILE::Stream()) { Output2FILE::Stream() = m_file; }
    ~LogCapture() {
        // The old stream goes back first, so that no later log line reaches a closed file. Closing
        // also removes the temporary file.
        Output2FILE::Stream() = m_saved;
        std::fclose(m_file);
    }
    std::string Text() const {
        // Buffered lines must be written out before reading, and C streams need a flush or a seek
        // when switching between writing and reading.
        std::fflush(m_file);
        std::rewind(m_file);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) text.append(buffer, n);
        // Back to the end, so that logging continues after the existing lines and the next call
        // again finds the whole text.
        std::fseek(m_file, 0, SEEK_END);
        return text;
    }
    // Searches everything logged since construction, so a match doesn't tell when the line came or
    // how often.
    bool Contains(const std::string& line) const { return Text().find(line) != std::string::npos; }

private:
    FILE* m_file;
    FILE* m_saved;
};

// A kvzgen recording made once per build, with the ffmpeg clips beside it.
inline fs::path KvzRecording(const std::string& name, const std::string& makeOptions, const std::string& kvzgenOptions) {
    // Paths are quoted for the shell, but both option strings go in bare so that it splits them:
    // "--idx --set 2" becomes three arguments. The kvzgen options follow the "--".
    return bptest::Fixture(name, "mkdir -p \"$OUT\" && KVZGEN=" +
                                     bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " +
                                     bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string()) +
                                     " --duration 4 --size 160x120 " + makeOptions + " \"$OUT/rec.kvz\" -- " + kvzgenOptions);
}

// The boxes of one stream id in file order.
inline std::vector<indexertest::ManifestBox> Boxes(const fs::path& manifest, unsigned id) {
    std::vector<indexertest::ManifestBox> boxes;
    // Boxes with flag bit 0x1 are left out too, so size(), front() and back() of the result count
    // without them. The list is empty when nothing matches, and callers that use front() or back()
    // rely on a match.
    for (const auto& b : indexertest::ReadManifest(manifest))
        if (b.kind == "box" && b.id == id && (b.flags & 0x1) == 0) boxes.push_back(b);
    return boxes;
}

}  // namespace splitidxtest
