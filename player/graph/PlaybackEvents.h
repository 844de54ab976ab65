// The events of playback the window hears: the manager's only way to tell
// it anything. Each goes into the window's posted-message queue as one of
// the player's private messages (PlayerMessages.h); the window's handlers
// run on its own thread and read what they show from the manager (State(),
// GetCurrentMediaTime(), LastPlaybackFailure(), FileStartTimes(), the
// metadata record), so an event carries at most a few numbers.
//
// Any thread raises them: the open worker, the end-of-stream thread, the
// user-interface thread. The displays (times, metadata, marks, progress) and
// the display changing under the renderer are sent: raised on the window's
// thread they are handled before the graph goes on (a transport command
// returns with its time shown), from elsewhere they are posted. The rest are
// posted: the window takes them in turn after the command that raised them.
#pragma once

#include "GraphHostParts.h"
#include "MetadataRecord.h"
#include "PlayerMessages.h"
#include "VideoMode.h"

namespace playergraph {

class CPlaybackEvents {
public:
    explicit CPlaybackEvents(IPlayerMessageQueue* queue) : m_queue(queue) {}
    CPlaybackEvents(const CPlaybackEvents&) = delete;
    CPlaybackEvents& operator=(const CPlaybackEvents&) = delete;

    // ---- opening ----
    // How far a build got, for the splash (percent).
    void OpenProgress(int percent) { m_queue->Send(WM_OPEN_PROGRESS, WPARAM(percent), 0); }
    // The recording's mode in the playback state changed from `previous`.
    void VideoModeChanged(VIDEO_MODE previous, VIDEO_MODE mode) {
        m_queue->Post(WM_VIDEO_MODE_CHANGED, WPARAM(previous), LPARAM(mode));
    }

    // ---- the graph's state and what its filters found (their parameters as raised) ----
    void GraphStateChanged(WPARAM state, LPARAM extra) { m_queue->Post(WM_GRAPH_STATE_CHANGED, state, extra); }
    // The end of a recording stopped the graph: the times stand still.
    void StoppedAtEnd() {
        m_queue->Send(WM_GRAPH_STATE_CHANGED, 0, 0);
        TimesStill();
    }
    // The graph was closed: the times stand still at the start, and no
    // picture is shown whose record could be read.
    void Closed() {
        m_metadata.Clear();
        TimesStill();
        Time(0);
    }
    void IndexComplete(WPARAM usable, LPARAM extra) { m_queue->Post(WM_INDEX_COMPLETE, usable, extra); }
    // `time` points to the detection time, -1 when the camera has none.
    void StreamDetected(WPARAM camera, LPARAM time) { m_queue->Post(WM_STREAM_DETECTED, camera, time); }
    void StreamPlaying(WPARAM camera, LPARAM time) { m_queue->Post(WM_STREAM_PLAYING, camera, time); }
    void DisplayChanged(WPARAM p1, LPARAM p2) { m_queue->Send(WM_GRAPH_DISPLAY_CHANGED, p1, p2); }
    void DamagedFrames(WPARAM count) { m_queue->Post(WM_DAMAGED_FRAMES, count, 0); }
    // A camera's decoder could decode none of the pictures it was given.
    void PicturesUndecodable(WPARAM pictures, LPARAM camera) { m_queue->Post(WM_PICTURES_UNDECODABLE, pictures, camera); }
    // The file of a set now playing, with the low 32 bits of its start.
    void FileChanged(WPARAM index, LPARAM start) { m_queue->Post(WM_FILE_CHANGED, index, start); }

    // ---- times ----
    // The time display shows `time`; -1: the manager's current time.
    void Time(REFERENCE_TIME time) { m_queue->Send(WM_UPDATE_TIME_DISPLAY, 0, LPARAM(time)); }
    // The position moves on: the time display asks four times a second until stopped.
    void TimeTicks(bool on) { Ticks(IDT_POSITION_UPDATE, kPositionUpdateMs, on); }
    // How much of a recording still downloading can be played.
    void AvailableTime() { m_queue->Send(WM_UPDATE_AVAILABLE_TIME, 0, 0); }
    void AvailableTicks(bool on) { Ticks(IDT_AVAILABLE_UPDATE, kAvailableUpdateMs, on); }
    // The start times of a set's files (FileStartTimes()) are known.
    void FileMarks() { m_queue->Send(WM_FILE_MARKS_CHANGED, 0, 0); }

    // ---- metadata ----
    // The record of the picture shown is kept with the events that tell and
    // withdraw it, so what the manager answers (GetCurrentMetadata()) is
    // never a record the window has been told to forget.
    CMetadataRecord& CurrentMetadata() { return m_metadata; }
    const CMetadataRecord& CurrentMetadata() const { return m_metadata; }
    // The record of the picture shown, kept; then the map's position and
    // the panels. `p1`, `p2`: the record's time as the graph raised it.
    void Metadata(const CKVZMetaData& data, REFERENCE_TIME time, int value, WPARAM p1, LPARAM p2) {
        m_metadata.Set(data, time, value);
        m_queue->Send(WM_GPS_UPDATE, p1, p2);
        m_queue->Send(WM_METADATA_UPDATE, p1, p2);
    }
    // The position jumps: neither the record kept nor what the panels show
    // belongs to the picture to come, whose own record is told when it is.
    void MetadataReset() {
        m_metadata.Clear();
        m_queue->Send(WM_METADATA_RESET, 0, 0);
    }

    // ---- the end ----
    void Ended() { m_queue->Post(WM_PLAYBACK_COMPLETE, 0, 0); }
    // Reading stopped; LastPlaybackFailure() says what and when.
    void Failed() { m_queue->Post(WM_PLAYBACK_FAILED, 0, 0); }

private:
    void TimesStill() {
        TimeTicks(false);
        AvailableTicks(false);
    }
    void Ticks(UINT id, UINT milliseconds, bool on) {
        if (on)
            m_queue->StartWindowTimer(id, milliseconds);
        else
            m_queue->KillWindowTimer(id);
    }

    IPlayerMessageQueue* m_queue;  // outlives this object
    CMetadataRecord m_metadata;
};

}  // namespace playergraph
