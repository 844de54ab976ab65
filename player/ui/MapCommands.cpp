// The main dialog's side of the map window.
#include <QScreen>

#include "MapperDlg.h"
#include "PlayerApp.h"
#include "PlayerDlg.h"
#include "VideoWindow.h"

namespace playerui {

// Made hidden when the player starts, without its browser: the web engine
// takes about a second to start, which goes after the first picture (so the
// first map after Map-It does not wait for it, nor the first picture).
void CKVZPlayerDlg::CreateMapWindow() {
    if (m_app.m_cmdLineArgs.m_nMapper == 0 || m_pMapperDlg) return;
    m_pMapperDlg = new CMapperDlg(m_mapLocation, ReadMapBaseUrl(m_app.m_bstrIniPath), m_app.m_bstrIniPath, this);
    static_cast<CVideoWindow*>(m_videoWindow)->OnFirstPicture([map = m_pMapperDlg] {
        if (map) map->StartBrowser();
    });
}

bool CKVZPlayerDlg::MapItAvailable() {
    return m_pGraphManager && m_pGraphManager->IsOpen() && !Opening() &&
           ContainerOf(VideoMode()) == Container::Kvz && !(m_pMapperDlg && m_pMapperDlg->isVisible());
}

void CKVZPlayerDlg::OnViewMapIt() {
    CreateMapWindow();
    if (!m_pMapperDlg) return;
    if (!m_bMapPlaced) {
        m_pMapperDlg->move(MapWindowPlace(frameGeometry(), m_pMapperDlg->frameGeometry().size(),
                                          screen() ? screen()->availableGeometry() : QRect()));
        m_bMapPlaced = true;
    }
    m_pMapperDlg->ShowLocation();
}

void CKVZPlayerDlg::UpdateMapLocation(MapPosition position) {
    m_mapLocation.Set(std::move(position));
    if (m_pMapperDlg) m_pMapperDlg->OnNewLocation();
}

void CKVZPlayerDlg::WithdrawMapLocation() {
    m_mapLocation.Withdraw();
    if (m_pMapperDlg) m_pMapperDlg->OnLocationWithdrawn();
}

}  // namespace playerui
