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
BOOL CGraphHostRelay::ClearCache() {
    return Forward(BOOL{FALSE}, [](IGraphManagerHost& h) { return h.ClearCache(); });
}
BOOL CGraphHostRelay::PlayLocal() {
    return Forward(BOOL{FALSE}, [](IGraphManagerHost& h) { return h.PlayLocal(); });
}
BOOL CGraphHostRelay::AudioDevice() {
    return Forward(BOOL{FALSE}, [](IGraphManagerHost& h) { return h.AudioDevice(); });
}
void CGraphHostRelay::VideoModeChanged(VIDEO_MODE previous, VIDEO_MODE mode) {
    Forward([&](IGraphManagerHost& h) { h.VideoModeChanged(previous, mode); });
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
