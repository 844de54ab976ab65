// What differs between the containers in the splitter's indexer code, one
// class per container (KVZ, RurOv AVI, Matroska, MP4): where the index comes
// from and how the stream records are taken from it, and how a frame step
// gets the frames around a time. IndexFormatOf chooses the class once per
// set-up, from the video mode; nothing else here tests the mode's container.
//
// The formats hold no state of their own: what a set-up finds is kept by the
// splitter's indexer object, which they reach through IIndexSetup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IKVZIndexer.h"
#include "IndexerHost.h"
#include "VideoMode.h"
#include "dshow/ReaderInterfaces.h"

// The steps of a set-up that every container shares, and the state a set-up
// leaves behind, on the splitter's indexer object.
// The last key frame a side index lists: its byte in the media file, its
// time from the first key frame listed (100 ns), and the time its record
// gives on the recording's own clock (KVZ: 90 kHz, as its box gives it),
// which places it among the frames of a set's other files.
struct ListedKeyFrame {
    LONGLONG offset = 0;
    REFERENCE_TIME time = 0;
    std::uint32_t clock = 0;
};

// The last Video 1 key frame a KVZ ".idx" side file lists, with its time from
// the first it lists (the 32-bit clock followed across its wrap; a record
// whose time runs back is left out); none without the file or such a record.
std::optional<ListedKeyFrame> LastListedKeyFrame(const std::wstring& indexFile);

class IIndexSetup {
public:
    virtual IIndexerHost& Host() = 0;
    virtual IKVZIndexer* Indexer() const = 0;
    // The source reached over HTTP, HTTPS or FTP, or over a share.
    virtual BOOL IsStreaming() const = 0;
    virtual BOOL IsSmbSource() const = 0;
    virtual DWORD SourceFilterCookie() const = 0;
    // The index file the source named (it may be the recording itself).
    virtual void SetIndexFilename(std::wstring name) = 0;
    virtual const std::wstring& IndexFilename() const = 0;
    virtual void SetAsyncIndexFilename(std::wstring name) = 0;
    virtual HRESULT StartIndexing(BOOL bAsynchronous) = 0;
    // A download is indexed from its copy in the cache, not from its URL.
    virtual bool IndexesDownloadCopy() const = 0;
    // Generation from the recording or its complete download copy; E_PENDING
    // when nothing was started.
    virtual HRESULT GenerateFromCurrentFile(const char* name, const wchar_t* extension,
                                            IFileSourceFilter* pIFileSourceFilter) = 0;
    // Deletes an index side file only when it is a temporary download.
    virtual void DeleteIndexSideFile(const std::wstring& file) = 0;
    // The index files of an interview-room set, as the source names them,
    // then the set's index loaded from them (a failed load is logged for `op`).
    virtual void TakeSetIndexFilenames() = 0;
    virtual HRESULT LoadSetIndex(VIDEO_MODE mode, const char* op) = 0;
    // The stream records from the indexer, checked, and the duration from them.
    virtual HRESULT LoadStreamInfo() = 0;
    virtual HRESULT ValidateStreamsAndSetDuration() = 0;
    virtual LONGLONG UpdateStreamEndTimes() = 0;
    virtual void SetOriginAndStartTimes() = 0;
    // The AVI chunks of a RurOv recording, sorted by media time then stream.
    virtual void SetAviChunks(std::vector<AVI_CHUNK_INFO> chunks) = 0;
    // The last key frame the side index lists, where the file may end before
    // it (cut short, or a download that may end short): to tell what is missing.
    virtual void SetListedPastTheEnd(ListedKeyFrame last) = 0;

protected:
    ~IIndexSetup() = default;
};

// One frame-list question to the indexer: the frames before (or after) t,
// in the format's own clock.
struct FrameListRequest {
    bool previous = true;
    bool interviewRoom = false;
    long video = 0;                   // 0 or 1
    LONGLONG t = 0;                   // 90 kHz
    REFERENCE_TIME rtClockTime = 0;   // the time asked on the recording's clock (the origin's), 100 ns
    std::wstring indexFilename;
};

class CIndexFormat {
public:
    virtual ~CIndexFormat() = default;

    // --- Set-up, once the indexer is held ---
    // A single recording, or the files of an interview-room set.
    virtual HRESULT SetUp(IIndexSetup& setup, bool set, IFileSourceFilter* pIFileSourceFilter,
                          IAsyncReader* pAsyncReader) const = 0;
    // The set-up's name in the log lines.
    virtual const char* SetUpName(bool set) const = 0;
    // The first media byte comes from the stream records the set-up took.
    virtual bool TakesFirstMediaOffset() const { return false; }

    // --- Frame steps ---
    // A step answered from the chunk list the set-up kept, without the
    // indexer; `durations` is the list's frame-duration cache for the
    // direction. E_UNEXPECTED for a format without such a list.
    virtual bool StepsOverChunkList() const { return false; }
    virtual HRESULT StepOverChunks(bool previous, const std::vector<AVI_CHUNK_INFO>& chunks, REFERENCE_TIME rtMediaTime,
                                   FrameDurationMap* durations, REFERENCE_TIME* frameTime, REFERENCE_TIME* duration) const;
    // Each camera has its own frame lists, in the recorder's clock counted
    // from the origin stream's start.
    virtual bool ListsPerCamera() const { return false; }
    // The indexer's frame list for the request; `call` names the indexer
    // method for the failure log.
    virtual HRESULT AskFrames(IKVZIndexer& indexer, const FrameListRequest& request, SAFEARRAY** frames,
                              const char** call) const;
    // The container's name in the frame-step log lines.
    virtual const char* ListName() const = 0;
};

// The format of a video mode's container; null for a mode outside the known ones.
const CIndexFormat* IndexFormatOf(VIDEO_MODE mode);

// The four formats (each in its own file).
const CIndexFormat& KvzIndexFormat();
const CIndexFormat& RurOvIndexFormat();
const CIndexFormat& MkvIndexFormat();
const CIndexFormat& Mp4IndexFormat();
