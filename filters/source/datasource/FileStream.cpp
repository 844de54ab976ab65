/*
 * Passes stream calls on to a data source it is given, turning a failed seek or a missing source
 * into empty reads.
 */
#include "datasource/FileStream.h"

HRESULT CFileStream::SetPointer(LONGLONG llPos) {
    if (m_pDataSource == nullptr) return E_UNEXPECTED;
    // A refused position, such as -1, still returns S_OK; the failure shows in Read, which
    // delivers 0 bytes until a later seek succeeds or SetDataSource resets the flag.
    m_bPositionValid = llPos >= 0 && m_pDataSource->SetPos(llPos);
    return S_OK;
}

HRESULT CFileStream::Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL, LPDWORD pdwBytesRead) {
    if (pdwBytesRead == nullptr) return E_POINTER;
    *pdwBytesRead = 0;
    if (m_pDataSource == nullptr || !m_bPositionValid) return S_OK;
    const DWORD got = m_pDataSource->Read(pbBuffer, dwBytesToRead);
    // A source never reports more than was asked for; anything else is a failure, not data.
    *pdwBytesRead = got <= dwBytesToRead ? got : 0;
    return S_OK;
}

LONGLONG CFileStream::Size(LONGLONG* pSizeAvailable) {
    CAutoLock lock(&m_csLock);
    if (pSizeAvailable == nullptr || m_pDataSource == nullptr) return 0;
    *pSizeAvailable = m_pDataSource->GetAvailableSize();
    LONGLONG size = 0;
    if (FAILED(m_pDataSource->GetSize(&size))) return 0;
    return size;
}

HRESULT CFileStream::SetDataSource(CDataSource* pDataSource) {
    CAutoLock lock(&m_csLock);
    m_pDataSource = pDataSource;
    m_bPositionValid = true;
    return S_OK;
}
