// The index of a KVZ recording: its ".idx" side file with the tail of the
// recording (or of its "-post.kvz" continuation) read for where each stream
// ends, or a scan of the whole recording; and the start- and stop-time scans
// the splitter asks for while it opens the recording.
#pragma once

#include <array>
#include <atomic>
#include <string>

#include "IndexBuilder.h"
#include "IndexStore.h"

// The start of a recording that may still be arriving (the source's reader).
class IGrowingSource {
public:
    virtual ~IGrowingSource() = default;
    virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
    // S_FALSE: fewer bytes than asked for are there yet.
    virtual HRESULT SyncRead(LONGLONG pos, LONG length, BYTE* buffer) = 0;
};

class CKvzIndexBuilder final : public IIndexBuilder {
public:
    // `partOfSet`: the recording is a file of an interview-room set, whose
    // content length is the joined content's. The store and the abort flag
    // must outlive the builder.
    CKvzIndexBuilder(IndexStore& store, const std::atomic<bool>& abort, bool partOfSet)
        : m_store(store), m_abort(abort), m_partOfSet(partOfSet) {}

    bool IndexFileFits(const std::string& name) const override { return IndexFileNamedFor(name, ".idx"); }
    HRESULT LoadIndex(const IndexRequest& request, IndexOutcome* outcome) override;
    HRESULT GenerateIndex(const IndexRequest& request, IndexOutcome* outcome) override;
    const char* GenerationStep() const override { return "PerformKVZIndexGeneration"; }

    // The first key boxes of each stream, from the head of the recording.
    HRESULT ParseStartTimes(IGrowingSource& source);
    // The last boxes of each stream, from the tail of the local file
    // `mediaName` (its ".kvz" twin) of a content `contentLength` bytes long.
    HRESULT ParseStopTimes(const std::string& mediaName, LONGLONG contentLength);
    // The earliest first key-box time of the two cameras (100 ns) of a local file.
    HRESULT ParseStartTime(const std::string& path, LONGLONG size, LONGLONG* pStart);
    // The streams' ends from the tail of the recording `name` (its ".kvz" twin or "-post.kvz").
    HRESULT AdjustDuration(const std::string& name);
    // The ends of the streams a set's file before the last holds, from its
    // bytes at `start` on: read before the last file's tail, which then gives
    // the streams it records their own.
    HRESULT ReadEndsOfEarlierFile(const std::string& media, LONGLONG size, LONGLONG start) {
        return ParseDuration(media, size, start);
    }
    // After the entries and the tail: the stream records' ends, and the load event.
    HRESULT CompleteRecords(IndexOutcome* outcome);

private:
    // Each sound stream's latest sample offset before a tail scan.
    using SoundSeen = std::array<LONGLONG, 4>;
    bool Aborted() const { return m_abort.load(); }
    // Marks the sound streams as not found yet; the offsets they had.
    SoundSeen MarkSoundUnseen();
    void RestoreUnseenSound(const SoundSeen& before);
    // A present sound stream the tail scan (from `tailStart`) found none of
    // is looked for again from `from`.
    void FindSoundEndingBeforeTheTail(const std::string& media, LONGLONG size, LONGLONG from, LONGLONG tailStart,
                                      const SoundSeen& before);
    HRESULT LoadRecords(const std::string& path, bool* pAborted);
    // A load stopped by Abort: logged, and E_ABORT (no event).
    HRESULT LoadAborted();
    // Whether a camera's last key box, as the tail scan found it, lies
    // further past the index's last entry than its entries lie apart.
    bool EndsBeforeTheRecording(const std::string& name);
    // Whether the recording holds a trace box after the last record the index
    // lists, a trace point the index lacks.
    bool LacksALateTracePoint(const std::string& name);
    // Whether each camera's loaded entries run forward through the file and the clock.
    bool EntriesRunForward(const std::string& name);
    // Whether the loaded entries name their boxes in the recording `name`'s ".kvz" twin.
    bool EntriesNameTheirBoxes(const std::string& name);
    HRESULT ParseDuration(const std::string& path, LONGLONG size, LONGLONG start);

    IndexStore& m_store;
    const std::atomic<bool>& m_abort;
    bool m_partOfSet;
    // The last AdjustDuration read the tail of the recording's own file (not
    // of a continuation), so the working values hold offsets in that file.
    bool m_tailOfMedia = false;
};
