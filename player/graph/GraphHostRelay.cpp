#include "GraphHostRelay.h"

#include <utility>

#include "FilterGraphManager.h"

namespace playergraph {

CGraphHostRelay::CGraphHostRelay(IGraphManagerHost& host) : m_owner(std::this_thread::get_id()), m_host(&host) {}

void CGraphHostRelay::Detach() {
    std::lock_guard lock(m_lock);
    m_host = nullptr;
}

bool CGraphHostRelay::Attached() {
    std::lock_guard lock(m_lock);
    return m_host != nullptr;
}

template <typename R, typename Call> R CGraphHostRelay::Forward(R detached, Call&& call) {
    if (std::this_thread::get_id() == m_owner)
        return m_host ? std::forward<Call>(call)(*m_host) : detached;
    std::lock_guard lock(m_lock);
    return m_host ? std::forward<Call>(call)(*m_host) : detached;
}

template <typename Call> void CGraphHostRelay::Forward(Call&& call) {
    Forward(0, [&call](IGraphManagerHost& host) {
        call(host);
        return 0;
    });
}

// A detached relay answers as a host with no recording, no window and no
// options would: nothing is found, nothing is enabled, nothing is shown.
GraphAppSettings CGraphHostRelay::AppSettings() {
    return Forward(GraphAppSettings{}, [](IGraphManagerHost& h) { return h.AppSettings(); });
}
void CGraphHostRelay::SetSplashProgress(int percent) {
    Forward([&](IGraphManagerHost& h) { h.SetSplashProgress(percent); });
}
VIDEO_MODE CGraphHostRelay::VideoMode() {
    return Forward(UNDEF_VIDEO_MODE, [](IGraphManagerHost& h) { return h.VideoMode(); });
}
BREVANT_MODE CGraphHostRelay::SetVideoMode(VIDEO_MODE mode, BOOL streaming) {
    return Forward(BREVANT_MODE_UNDEF, [&](IGraphManagerHost& h) { return h.SetVideoMode(mode, streaming); });
}
BREVANT_MODE CGraphHostRelay::GetBrevantMode() {
    return Forward(BREVANT_MODE_UNDEF, [](IGraphManagerHost& h) { return h.GetBrevantMode(); });
}
BOOL CGraphHostRelay::IndexComplete() {
    return Forward(BOOL{FALSE}, [](IGraphManagerHost& h) { return h.IndexComplete(); });
}
void CGraphHostRelay::SetIndexComplete(BOOL complete) {
    Forward([&](IGraphManagerHost& h) { h.SetIndexComplete(complete); });
}
void CGraphHostRelay::SetPlayState(int state) {
    Forward([&](IGraphManagerHost& h) { h.SetPlayState(state); });
}
void CGraphHostRelay::SetAutoPaused(BOOL paused) {
    Forward([&](IGraphManagerHost& h) { h.SetAutoPaused(paused); });
}
BOOL CGraphHostRelay::ClearCache() {
    return Forward(BOOL{FALSE}, [](IGraphManagerHost& h) { return h.ClearCache(); });
}
BOOL CGraphHostRelay::PlayLocal() {
    return Forward(BOOL{FALSE}, [](IGraphManagerHost& h) { return h.PlayLocal(); });
}
BOOL CGraphHostRelay::AudioDevice() {
    return Forward(BOOL{FALSE}, [](IGraphManagerHost& h) { return h.AudioDevice(); });
}
void CGraphHostRelay::SetLocalFile(BOOL local) {
    Forward([&](IGraphManagerHost& h) { h.SetLocalFile(local); });
}
void CGraphHostRelay::SetStreaming(BOOL streaming) {
    Forward([&](IGraphManagerHost& h) { h.SetStreaming(streaming); });
}
BOOL CGraphHostRelay::Streaming() {
    return Forward(BOOL{FALSE}, [](IGraphManagerHost& h) { return h.Streaming(); });
}
void CGraphHostRelay::SetStartCTS(int startCts) {
    Forward([&](IGraphManagerHost& h) { h.SetStartCTS(startCts); });
}
void CGraphHostRelay::SetAudioStream1(BOOL present) {
    Forward([&](IGraphManagerHost& h) { h.SetAudioStream1(present); });
}
void CGraphHostRelay::SetAudioStream2(BOOL present) {
    Forward([&](IGraphManagerHost& h) { h.SetAudioStream2(present); });
}
BOOL CGraphHostRelay::AudioStream2() {
    return Forward(BOOL{FALSE}, [](IGraphManagerHost& h) { return h.AudioStream2(); });
}
void CGraphHostRelay::SetDeinterlace1(BOOL interlaced) {
    Forward([&](IGraphManagerHost& h) { h.SetDeinterlace1(interlaced); });
}
BOOL CGraphHostRelay::Deinterlace1() {
    return Forward(BOOL{FALSE}, [](IGraphManagerHost& h) { return h.Deinterlace1(); });
}
void CGraphHostRelay::SetDeinterlace2(BOOL interlaced) {
    Forward([&](IGraphManagerHost& h) { h.SetDeinterlace2(interlaced); });
}
BOOL CGraphHostRelay::Deinterlace2() {
    return Forward(BOOL{FALSE}, [](IGraphManagerHost& h) { return h.Deinterlace2(); });
}
void CGraphHostRelay::PostToDialog(UINT msg, WPARAM wParam, LPARAM lParam) {
    Forward([&](IGraphManagerHost& h) { h.PostToDialog(msg, wParam, lParam); });
}
void CGraphHostRelay::SendToDialog(UINT msg, WPARAM wParam, LPARAM lParam) {
    Forward([&](IGraphManagerHost& h) { h.SendToDialog(msg, wParam, lParam); });
}
bool CGraphHostRelay::DialogTimerRunning(UINT id) {
    return Forward(false, [&](IGraphManagerHost& h) { return h.DialogTimerRunning(id); });
}
void CGraphHostRelay::StartDialogTimer(UINT id, UINT milliseconds) {
    Forward([&](IGraphManagerHost& h) { h.StartDialogTimer(id, milliseconds); });
}
void CGraphHostRelay::KillDialogTimer(UINT id) {
    Forward([&](IGraphManagerHost& h) { h.KillDialogTimer(id); });
}
HANDLE CGraphHostRelay::ResumeEvent() {
    return Forward(HANDLE{nullptr}, [](IGraphManagerHost& h) { return h.ResumeEvent(); });
}
void CGraphHostRelay::UpdateTimeDisplay(REFERENCE_TIME time) {
    Forward([&](IGraphManagerHost& h) { h.UpdateTimeDisplay(time); });
}
void CGraphHostRelay::UpdateAvailableTime() {
    Forward([](IGraphManagerHost& h) { h.UpdateAvailableTime(); });
}
void CGraphHostRelay::UpdateFileStartMarks(const std::vector<REFERENCE_TIME>& startTimes) {
    Forward([&](IGraphManagerHost& h) { h.UpdateFileStartMarks(startTimes); });
}
void CGraphHostRelay::ResetMetadataDisplay() {
    Forward([](IGraphManagerHost& h) { h.ResetMetadataDisplay(); });
}
bool CGraphHostRelay::IsWindow(HWND window) {
    return Forward(false, [&](IGraphManagerHost& h) { return h.IsWindow(window); });
}
bool CGraphHostRelay::GetClientSize(HWND window, LONG* width, LONG* height) {
    return Forward(false, [&](IGraphManagerHost& h) { return h.GetClientSize(window, width, height); });
}

namespace {

struct HostedBundle {
    explicit HostedBundle(IGraphManagerHost& host) : relay(host), manager(&relay) {}
    CGraphHostRelay relay;
    CFilterGraphManager manager;  // declared last: destroyed before its relay
};

}  // namespace

HostedGraphManager MakeHostedGraphManager(IGraphManagerHost& host) {
    auto bundle = std::make_shared<HostedBundle>(host);
    return {std::shared_ptr<CFilterGraphManager>(bundle, &bundle->manager),
            std::shared_ptr<CGraphHostRelay>(bundle, &bundle->relay)};
}

}  // namespace playergraph
