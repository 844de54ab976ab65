// The main dialog's side of the map window.
#include "MapWnd.h"
#include "PlayerApp.h"
#include "PlayerDlg.h"

namespace playerui {

void CKVZPlayerDlg::OnViewMapIt() {
    if (m_app.m_cmdLineArgs.m_nMapper == 0) return;
    if (!m_pMapperDlg)
        m_pMapperDlg = new CMapperDlg(m_mapLocation, ReadMapBaseUrl(m_app.m_bstrIniPath), m_app.m_bstrIniPath, this);
    m_pMapperDlg->ShowLocation();
}

void CKVZPlayerDlg::UpdateMapLocation(MapPosition position) {
    m_mapLocation.Set(std::move(position));
    if (m_pMapperDlg) m_pMapperDlg->OnNewLocation();
}

}  // namespace playerui
