// The main dialog's side of the map window.
#include "MapperDlg.h"
#include "PlayerApp.h"
#include "PlayerDlg.h"

namespace playerui {

// Made hidden when the player starts: the web engine takes about a second
// to start, which would otherwise delay the first map after Map-It.
void CKVZPlayerDlg::CreateMapWindow() {
    if (m_app.m_cmdLineArgs.m_nMapper == 0 || m_pMapperDlg) return;
    m_pMapperDlg = new CMapperDlg(m_mapLocation, ReadMapBaseUrl(m_app.m_bstrIniPath), m_app.m_bstrIniPath, this);
}

void CKVZPlayerDlg::OnViewMapIt() {
    CreateMapWindow();
    if (m_pMapperDlg) m_pMapperDlg->ShowLocation();
}

void CKVZPlayerDlg::UpdateMapLocation(MapPosition position) {
    m_mapLocation.Set(std::move(position));
    if (m_pMapperDlg) m_pMapperDlg->OnNewLocation();
}

}  // namespace playerui
