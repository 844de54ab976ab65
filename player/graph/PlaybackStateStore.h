// The graph manager's playback state: one value under one lock. Each call
// reads or writes it whole or field by field under that lock; a changed
// video mode is told as an event after the lock is let go.
#pragma once

#include <mutex>
#include <vector>

#include "PlaybackEvents.h"
#include "PlaybackState.h"

namespace playergraph {

class CPlaybackStateStore {
public:
    explicit CPlaybackStateStore(CPlaybackEvents* events) : m_events(events) {}
    CPlaybackStateStore(const CPlaybackStateStore&) = delete;
    CPlaybackStateStore& operator=(const CPlaybackStateStore&) = delete;

    PlaybackState State() const;
    // Takes over the state a replaced manager held.
    void Restore(const PlaybackState& state);
    VIDEO_MODE VideoMode() const { return State().videoMode; }
    // The mode a recording is expected in, before its build reads its own.
    void ExpectVideoMode(VIDEO_MODE mode) { Set(&PlaybackState::videoMode, mode); }
    // Derives the player mode from the video mode and the streaming flag
    // and stores both; returns the player mode (the stored one, unchanged,
    // for a mode that has none).
    BREVANT_MODE SetVideoMode(VIDEO_MODE mode, BOOL streaming);
    // The player mode becomes the streaming one of the video mode held
    // (nothing changes for a mode that has none); the mode stays.
    void TakeStreamingPlayerMode();
    BREVANT_MODE PlayerMode() const { return State().playerMode; }
    BOOL IndexComplete() const { return State().indexComplete; }
    void SetIndexComplete(BOOL complete) { Set(&PlaybackState::indexComplete, complete); }
    void SetPlayState(int state) { ExchangePlayState(state); }
    // Stores `state`, returns the one it replaced.
    int ExchangePlayState(int state);
    void SetAutoPaused(BOOL paused) { Set(&PlaybackState::autoPaused, paused); }
    // The graph's own report of its state (FILTER_STATE): stopped and
    // running also end a pause for want of data.
    void FollowGraphState(int graphState);
    // The end of a recording shows as stopped at once, while the graph waits
    // out its grace time; a resume within it that changed nothing of the
    // play state (a seek) puts back the state before the end.
    struct EndMark {
        int before = kPlayStopped;
        unsigned writes = 0;
    };
    EndMark StopAtEnd();
    void ResumeAfterEnd(const EndMark& mark);
    void SetLocalFile(BOOL local) { Set(&PlaybackState::localFile, local); }
    void SetStreaming(BOOL streaming) { Set(&PlaybackState::streaming, streaming); }
    BOOL Streaming() const { return State().streaming; }
    void SetStartCTS(int startCts) { Set(&PlaybackState::startCts, startCts); }
    void SetAudioStream1(BOOL present) { Set(&PlaybackState::audioStream1, present); }
    void SetAudioStream2(BOOL present) { Set(&PlaybackState::audioStream2, present); }
    BOOL AudioStream2() const { return State().audioStream2; }
    // Per camera (0 or 1): its pictures are interlaced.
    void SetDeinterlace(size_t camera, BOOL interlaced) {
        Set(camera == 0 ? &PlaybackState::deinterlace1 : &PlaybackState::deinterlace2, interlaced);
    }
    BOOL Deinterlace(size_t camera) const {
        const PlaybackState state = State();
        return camera == 0 ? state.deinterlace1 : state.deinterlace2;
    }

    // Where each file of a set starts (empty without a set); copies in and out.
    void SetFileStartTimes(std::vector<REFERENCE_TIME> starts) {
        std::lock_guard lock(m_lock);
        m_fileStartTimes = std::move(starts);
    }
    std::vector<REFERENCE_TIME> FileStartTimes() const {
        std::lock_guard lock(m_lock);
        return m_fileStartTimes;
    }

private:
    template <typename T> void Set(T PlaybackState::*field, T value) {
        std::lock_guard lock(m_lock);
        m_state.*field = value;
    }

    CPlaybackEvents* m_events;  // the manager's; outlives this object
    mutable std::mutex m_lock;
    PlaybackState m_state;
    unsigned m_playStateWrites = 0;  // how often the play state was written
    // Beside the value, under the same lock: State() copies stay cheap.
    std::vector<REFERENCE_TIME> m_fileStartTimes;
};

}  // namespace playergraph
