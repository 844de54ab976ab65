/*
 * Keeps one PlaybackState value behind one mutex, so a reader gets a whole copy and writers on
 * different threads cannot mix their changes. Commands, graph reports and the end of a recording
 * each raise a write counter along with the play state; an end mark remembers that count, which
 * later shows whether the play state was written in between. Restore() and ResumeAfterEnd() leave
 * the counter alone.
 */
#include "PlaybackStateStore.h"

#include <utility>

#include "dshow/FilterInterfaces.h"

#include "GraphLog.h"
#include "PlayerModes.h"
#include "VideoModeNames.h"

namespace playergraph {

PlaybackState CPlaybackStateStore::State() const {
    std::lock_guard lock(m_lock);
    return m_state;
}

void CPlaybackStateStore::Restore(const PlaybackState& state) {
    std::lock_guard lock(m_lock);
    m_state = state;
}

int CPlaybackStateStore::ExchangePlayState(int state) {
    std::lock_guard lock(m_lock);
    // Counted even when the value stays the same, so a command given after StopAtEnd() makes that
    // end mark stale.
    ++m_playStateWrites;
    return std::exchange(m_state.playState, state);
}

void CPlaybackStateStore::FollowGraphState(int graphState) {
    std::lock_guard lock(m_lock);
    switch (graphState) {
        case State_Stopped:
            m_state.playState = kPlayStopped;
            m_state.autoPaused = FALSE;
            break;
        case State_Paused:
            // autoPaused is left as it is: PauseForData() sets it before pausing, and the graph's
            // report of that pause must not erase it.
            m_state.playState = kPlayPaused;
            break;
        case State_Running:
            m_state.playState = kPlayPlaying;
            m_state.autoPaused = FALSE;
            break;
        default:
            // An unknown state changes nothing and is not counted, so an end mark stays valid.
            return;
    }
    ++m_playStateWrites;
}

CPlaybackStateStore::EndMark CPlaybackStateStore::StopAtEnd() {
    std::lock_guard lock(m_lock);
    // Braced initialisers run left to right: the old state is read, then the raised count is
    // stored. After 7 writes the mark holds 8 and matches until the next counted write.
    const EndMark mark{m_state.playState, ++m_playStateWrites};
    m_state.playState = kPlayStopped;
    m_state.autoPaused = FALSE;
    return mark;
}

void CPlaybackStateStore::ResumeAfterEnd(const EndMark& mark) {
    std::lock_guard lock(m_lock);
    if (m_playStateWrites == mark.writes) m_state.playState = mark.before;
}

void CPlaybackStateStore::TakeStreamingPlayerMode() {
    std::lock_guard lock(m_lock);
    const BREVANT_MODE playerMode = PlayerModeFor(m_state.videoMode, TRUE);
    if (playerMode != BREVANT_MODE_UNDEF) m_state.playerMode = playerMode;
}

BREVANT_MODE CPlaybackStateStore::SetVideoMode(VIDEO_MODE mode, BOOL streaming) {
    const BREVANT_MODE playerMode = PlayerModeFor(mode, streaming);
    VIDEO_MODE previous = UNDEF_VIDEO_MODE;
    {
        std::lock_guard lock(m_lock);
        if (playerMode == BREVANT_MODE_UNDEF) {
            GRAPH_LOG(LOG_DEBUG) << "CKVZPlayerDlg::SetVideoMode(EXITING) - Invalid player mode: "
                                 << VideoModeName(mode, "UNKNOWN");
            return m_state.playerMode;
        }
        previous = m_state.videoMode;
        m_state.playerMode = playerMode;
        m_state.videoMode = mode;
    }
    // m_lock is not recursive: raising the event under it would deadlock if anything reached from
    // here on this thread called State().
    m_events->VideoModeChanged(previous, mode);
    return playerMode;
}

}  // namespace playergraph
