// What a container reader is given and what it asks of the filter that owns
// it. What the filter knows of the recording when it makes the reader comes
// as plain values (ReaderSetup), what the index set-up finds comes back as
// plain values (IndexedRecording), and the playback state a block is parsed
// under comes with the block (ReaderPlayback, ContainerReader.h). The host
// is left with four small parts: the source's bytes, the places frames go,
// the events the reader raises and the index. The reader keeps its own
// stream records, origin and duration; the filter takes its own locks
// inside; nothing here hands out a lock, a flag or a reference to the
// filter's state.
#pragma once

#include <vector>

#include "DamagedFrames.h"
#include "IKVZIndexer.h"
#include "SplitterStream.h"
#include "VideoMode.h"
#include "XMLData3.h"
#include "records/MkvFileInfo.h"
#include "records/Mp4FileInfo.h"
#include "win32/Types.h"

struct CKVZMetaData;
struct IFileSourceFilter;

// What the filter knows of the recording when it makes the reader, fixed
// for the connection.
struct ReaderSetup {
    VIDEO_MODE mode = UNDEF_VIDEO_MODE;
    // The recorder's XML record (in an interview-room set the first file's):
    // the camera picture size, the firmware, the AVI index side file's size.
    CXMLData3 recorder{};
    // Where each file of a set but the last ends in the joined stream, in
    // play order; none for a single recording.
    std::vector<LONGLONG> setFileEnds{};
    // Of those, the ends of the files whose side index lists a key frame at
    // or past their end: cut there, even where their last bytes end on a
    // whole box and the next file's follow as if nothing were missing.
    std::vector<LONGLONG> setFileEndsCutByIndex{};
    // The file records the player handed the filter (Matroska, MP4).
    MkvFileInfo mkv;
    Mp4FileInfo mp4;
};

// What the index set-up found, for the reader that asked for it.
struct IndexedRecording {
    // The recording's length the set-up read.
    LONGLONG fileLength = 0;
    // The first media byte, where the index found it.
    LONGLONG firstMediaOffset = 0;
    // A RurOv recording's chunk list.
    std::vector<AVI_CHUNK_INFO> aviChunks;
    // The file records as the set-up left them (a set's are its first file's).
    MkvFileInfo mkv;
    Mp4FileInfo mp4;
    // The set-up turns the sound off when the recording has none to play.
    bool audioEnabled = true;
    // Each stream's last frame and its duration, known once the index is complete.
    bool endsKnown = false;
    REFERENCE_TIME lastFrameTime[kSplitterMediaStreamCount] = {};
    REFERENCE_TIME lastFrameDuration[kSplitterMediaStreamCount] = {};
};

// The source's bytes.
class IReaderBytes {
public:
    virtual HRESULT GetInputLength(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
    // E_UNEXPECTED with no source connected.
    virtual HRESULT SyncReadInput(LONGLONG position, LONG length, BYTE* pBuffer) = 0;

protected:
    ~IReaderBytes() = default;
};

// Where frames go: the pin of each stream connected at the last pause
// (which streams have one comes with each block, ReaderPlayback).
class IReaderFrames {
public:
    // One frame of `stream` for its pin (dropped where it has none); the
    // pin's answer. Flags: 4 key frame; 0x80 or 0x100 drop.
    virtual std::int32_t DeliverFrame(const BYTE* data, DWORD size, REFERENCE_TIME start, DWORD flags, int stream,
                                      REFERENCE_TIME duration) = 0;
    // The start of the last frame Video 1's pin took; false without that pin.
    virtual bool LastVideo1Start(REFERENCE_TIME* pStart) = 0;
    // A seek is flushing the pins: the frames parsed now belong to no segment.
    virtual BOOL IsFlushing() = 0;
    // The sound frames of `stream` handed over from now on are coded as the
    // wave format block `format` says (a WAVEFORMATEX and the configuration
    // after it: a set's next file recorded at another rate or channel
    // count); empty: as the type the stream's pin offers.
    virtual void SoundFormatInForce(int stream, std::vector<BYTE> format) = 0;
    // The pictures of camera `stream` handed over from now on are coded with
    // the parameter sets the configuration `config` holds (a set's next file
    // coded with others than the first); empty: with the stream's own.
    virtual void ParameterSetsInForce(int stream, std::vector<BYTE> config) = 0;
    // Camera `stream` has handed over its last picture while the other
    // camera's go on: its pin's stream ends there, so its decoder gives out
    // the pictures it still holds instead of waiting for the end of the file.
    virtual void CameraPicturesEnded(int stream) { (void)stream; }

protected:
    ~IReaderFrames() = default;
};

// What the reader tells as it learns it; damaged frames are counted through
// IDamagedFrames.
class IReaderEvents : public IDamagedFrames {
public:
    // The reader's duration changed to `duration`: the playback segment's
    // end follows it.
    virtual void DurationChanged(REFERENCE_TIME duration) = 0;
    // A frame-rate change met in `stream`, for its output pin's list (also
    // a pin not connected).
    virtual void AddFrameRate(int stream, int rateIndex, REFERENCE_TIME start) = 0;
    // The second camera's first frame reached the reader.
    virtual void SetSecondStreamStart(REFERENCE_TIME rtStart) = 0;
    virtual void AddMetaData(const CKVZMetaData& record, REFERENCE_TIME time, int tag) = 0;
    // Damage from input byte `from` runs to the stream's end (`to`) with
    // nothing readable after it: the rest of the recording, from media time
    // `readTo` (where what was read before it ends) to `end` (the recording's
    // end), is lost; -1 where unknown.
    virtual void DamagedToTheEnd(LONGLONG from, LONGLONG to, REFERENCE_TIME readTo, REFERENCE_TIME end) = 0;

protected:
    ~IReaderEvents() = default;
};

// What the reader asks of the index set-up beyond its plain set-up.
struct IndexRequest {
    // An MP4 recording's file record as its source gives it, which the
    // set-up starts from (null: the filter's own).
    const Mp4FileInfo* mp4Record = nullptr;
    // A Matroska recording without an index yet: its tracks' last frames
    // from the indexer.
    bool mkvLastFramesWhenUnindexed = false;
};

// The recording's index.
class IReaderIndex {
public:
    // The index of the recording the source describes (S_FALSE: none yet);
    // *pFound says what the set-up found, also when it failed.
    virtual HRESULT SetUpIndex(IFileSourceFilter* pSource, const IndexRequest& request, IndexedRecording* pFound) = 0;
    // The index's entry nearest a time (90 kHz); E_UNEXPECTED without an index.
    virtual HRESULT IndexedTimeEntry(VIDEO_STREAM stream, LONGLONG cts, LONGLONG* pEntryTime,
                                     ULONGLONG* pEntryOffset) = 0;

protected:
    ~IReaderIndex() = default;
};

class IContainerReaderHost : public IReaderBytes, public IReaderFrames, public IReaderEvents, public IReaderIndex {
protected:
    ~IContainerReaderHost() = default;
};
