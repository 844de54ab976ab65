// The RurOv parameters the splitter hands over before the index is loaded,
// and the AVI chunk list it reads back; the index itself is the RurOv index
// builder's.
#include "KVZIndexer.h"
#include "RecordArray.h"
#include "log/FILELog.h"

HRESULT CKVZIndexer::SetRurOvParameters(double dVideoFrameRate, LONG lVideoStart, LONG lAudioScale, LONG lAudioRate,
                                        LONG lAudioLength, LONG lAudioStart) {
    m_rurOv.parameters = {dVideoFrameRate == 29.0 ? 30000.0 / 1001.0 : dVideoFrameRate,
                          lVideoStart,
                          lAudioScale,
                          lAudioRate,
                          lAudioLength,
                          lAudioStart};
    return S_OK;
}

HRESULT CKVZIndexer::GetAviChunkInfo(SAFEARRAY** AviChunkInfo) {
    if (!AviChunkInfo) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetAviChunkInfo(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    return MakeRecordArray(GUID_AVI_CHUNK_INFO, m_rurOv.chunks.data(), m_rurOv.chunks.size(), sizeof(AVI_CHUNK_INFO),
                           AviChunkInfo, "GetAviChunkInfo");
}
