// Volume, the audible channels and the picture settings of each camera.
//
// In KVZ recordings the first audio stream carries the first wireless
// microphone on its left channel and the in-car microphone on its right; the
// second stream carries the second wireless microphone.
#include <cmath>

#include "FilterGraphManager.h"
#include "GraphText.h"
#include "GraphLog.h"

namespace playergraph {

namespace {

constexpr LONG kSilence = -10000;
constexpr LONG kLeftOnly = -10000;
constexpr LONG kRightOnly = 10000;

// The renderer applies each call at the next buffer the sound device takes
// (21-32 ms): the channel is chosen while the sound is silent or before it is
// raised, so no buffer plays a microphone that is off at the level of one
// that is on.
void SetChannels(IBasicAudio* audio, bool audible, LONG level, LONG balance) {
    if (!audible) {
        audio->put_Volume(kSilence);
        return;
    }
    audio->put_Balance(balance);
    audio->put_Volume(level);
}

}  // namespace

LONG CFilterGraphManager::RendererVolume(int volume) {
    if (volume <= 0) return kSilence;
    return LONG(2000.0 * std::log10(double(volume) / 100.0) + 0.5);
}

// A mono first stream carries the first microphone alone: with it off,
// the in-car switch would play it on the right speaker under the in-car
// microphone's name.
BOOL CFilterGraphManager::InCarChannelEnabled() const { return m_bInCarAudioEnabled && !m_bFirstSoundMono; }

HRESULT CFilterGraphManager::SetVolume(int volume) {
    if (!AudioDevice()) return S_FALSE;
    if (unsigned(volume) > 100u) return E_INVALIDARG;
    m_nVolume = volume;
    const LONG level = RendererVolume(volume);
    if (m_pIBasicAudio1 && (m_bMicrophone1Enabled || InCarChannelEnabled())) {
        const HRESULT hr = m_pIBasicAudio1->put_Volume(level);
        if (FAILED(hr)) return hr;
    }
    if (m_pIBasicAudio2 && m_bMicrophone2Enabled) {
        const HRESULT hr = m_pIBasicAudio2->put_Volume(level);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void CFilterGraphManager::SetMicrophone1Enabled(BOOL enabled) {
    if (!AudioDevice()) return;
    m_bMicrophone1Enabled = enabled;
    if (unsigned(m_nVolume) > 100u || !m_pIBasicAudio1) return;
    const LONG level = RendererVolume(m_nVolume);
    IBasicAudio* audio = m_pIBasicAudio1.Get();
    if (ContainerOf(m_state.VideoMode()) != Container::Kvz) {
        audio->put_Balance(0);
        audio->put_Volume(enabled ? level : kSilence);
        return;
    }
    const BOOL inCar = InCarChannelEnabled();
    SetChannels(audio, enabled || inCar, level, enabled && inCar ? 0 : enabled ? kLeftOnly : kRightOnly);
}

void CFilterGraphManager::SetInCarAudioEnabled(BOOL enabled) {
    if (!AudioDevice()) return;
    m_bInCarAudioEnabled = enabled;
    if (unsigned(m_nVolume) > 100u || !m_pIBasicAudio1) return;
    const LONG level = RendererVolume(m_nVolume);
    IBasicAudio* audio = m_pIBasicAudio1.Get();
    const BOOL inCar = InCarChannelEnabled();
    SetChannels(audio, m_bMicrophone1Enabled || inCar, level,
                inCar && m_bMicrophone1Enabled ? 0 : inCar ? kRightOnly : kLeftOnly);
}

void CFilterGraphManager::SetMicrophone2Enabled(BOOL enabled) {
    if (!AudioDevice()) return;
    m_bMicrophone2Enabled = enabled;
    if (unsigned(m_nVolume) > 100u || !m_pIBasicAudio2) return;
    m_pIBasicAudio2->put_Balance(kLeftOnly);
    m_pIBasicAudio2->put_Volume(enabled ? RendererVolume(m_nVolume) : kSilence);
}

HRESULT CFilterGraphManager::SetVideoProcAmp(const char* name, const char* failure, LONG property, int stream,
                                             long value) {
    const std::string x = std::string("CFilterGraphManager::") + name + "(EXITING) - ";
    if (!m_pIGraphBuilder || !m_pIAMVideoProcAmp) {
        GRAPH_LOG(LOG_DEBUG) << x << "m_pIGraphBuilder or m_pIAMVideoProcAmp is NULL, returning E_FAIL";
        return E_FAIL;
    }
    int streams = 1;
    if (m_pIKVZTransformFilter) {
        streams = 0;
        m_pIKVZTransformFilter->GetStreamCount(&streams);
    }
    if (stream < 0 || stream > streams - 1) return E_INVALIDARG;
    if (static_cast<unsigned long>(value) > 100ul) {
        GRAPH_LOG(LOG_DEBUG) << x << "returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_pIKVZTransformFilter) m_pIKVZTransformFilter->SetVideoProcAmpStream(stream);
    const HRESULT hr = m_pIAMVideoProcAmp->Set(property, LONG(value), VideoProcAmp_Flags_Manual);
    if (FAILED(hr)) GRAPH_LOG(LOG_DEBUG) << failure << HexCode(hr);
    return hr;
}

HRESULT CFilterGraphManager::SetBrightness(int stream, long value) {
    return SetVideoProcAmp("SetBrightness",
                           "CFilterGraphManager::SetBrightness() - m_pIAMVideoProcAmp->Set() FAILED with hr: 0x",
                           VideoProcAmp_Brightness, stream, value);
}
HRESULT CFilterGraphManager::SetContrast(int stream, long value) {
    return SetVideoProcAmp("SetContrast",
                           "CFilterGraphManager::SetContrast(EXITING) - m_pIAMVideoProcAmp->Set() FAILED with hr: 0x",
                           VideoProcAmp_Contrast, stream, value);
}
HRESULT CFilterGraphManager::SetSaturation(int stream, long value) {
    return SetVideoProcAmp("SetSaturation",
                           "CFilterGraphManager::SetSaturation(EXITING) - m_pIAMVideoProcAmp->Set() FAILED with hr: 0x",
                           VideoProcAmp_Saturation, stream, value);
}
HRESULT CFilterGraphManager::SetGamma(int stream, long value) {
    return SetVideoProcAmp("SetGamma",
                           "CFilterGraphManager::SetGamma(EXITING) - m_pIAMVideoProcAmp->Set() FAILED with hr: 0x",
                           VideoProcAmp_Gamma, stream, value);
}

HRESULT CFilterGraphManager::ShowPictureAgain() {
    if (!m_bOpen || !m_pIMediaControl || !m_pIKVZTransformFilter) return S_FALSE;
    OAFilterState state = State_Stopped;
    HRESULT hr = WaitForSettledState(&state);
    if (FAILED(hr)) return hr;
    if (state == State_Running) return S_FALSE;
    // The picture shown lies within what can be played; a time beyond it
    // would be moved, and the reviewer's picture with it.
    const REFERENCE_TIME shown = GetCurrentMediaTime();
    if (shown < 0 || shown > GetAvailable()) return S_FALSE;
    // Showing the same picture again is no position the reviewer chose: after
    // a Stop or the end the next Play still starts from the beginning.
    const BOOL rewindOnPlay = m_bRewindOnPlay;
    hr = SetCurrentMediaTime(shown, RefreshDuration());
    m_bRewindOnPlay = rewindOnPlay;
    if (FAILED(hr))
        GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ShowPictureAgain() - the seek to " << shown
                               << " failed (0x" << HexCode(hr) << ")";
    return hr;
}

HRESULT CFilterGraphManager::ResizeVideoWindow() {
    LONG width = 0, height = 0;
    if (!m_display->IsWindow(m_hNotifyWnd) || !m_display->GetClientSize(m_hNotifyWnd, &width, &height)) return E_FAIL;
    if (!m_pIGraphBuilder) return E_NOINTERFACE;
    ComPtr<IVideoWindow> window;
    window.QueryFrom(m_pIGraphBuilder.Get(), IID_IVideoWindow);
    if (!window) return E_NOINTERFACE;
    return window->SetWindowPosition(0, 0, width, height);
}

}  // namespace playergraph
