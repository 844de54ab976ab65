#include "PlaybackStateStore.h"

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
    m_events->VideoModeChanged(previous, mode);
    return playerMode;
}

}  // namespace playergraph
