// The seek index of RurOv AVI recordings: the RurOv index builder reads the
// "idx1" table (a ".idx1" side file or inside the recording); the indexer
// object checks the request, applies the result and completes its records.
#include <utility>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "RecordArray.h"
#include "RurOvIndexBuilder.h"
#include "log/FILELog.h"
#include "win32/Errors.h"

namespace {
constexpr DWORD kErrorInvalidIndex = 1413;  // ERROR_INVALID_INDEX
const HRESULT kInvalidIndex = HRESULT_FROM_WIN32(kErrorInvalidIndex);
}  // namespace

HRESULT CKVZIndexer::SetRurOvParameters(double dVideoFrameRate, LONG lVideoStart, LONG lAudioScale, LONG lAudioRate,
                                        LONG lAudioLength, LONG lAudioStart) {
    m_dVideoFrameRate = dVideoFrameRate == 29.0 ? 30000.0 / 1001.0 : dVideoFrameRate;
    m_lVideoStart = lVideoStart;
    m_lAudioScale = lAudioScale;
    m_lAudioRate = lAudioRate;
    m_lAudioLength = lAudioLength;
    m_lAudioStart = lAudioStart;
    return S_OK;
}

HRESULT CKVZIndexer::LoadRurOvIndexFile(BSTR bstrIndexFile, VARIANT_BOOL, LONGLONG llContentLength,
                                        LONGLONG llMoviOffset, IDX_VIDEO_MODE idxVideoMode, LONGLONG llIndexOffset,
                                        LONGLONG llIndexSize) {
    FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadRurOvIndexFile(ENTERING)";
    m_llContentLength = llContentLength;
    std::string name = Utf8Path(bstrIndexFile);
    if (name.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndexFile() - Filename has zero length, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (ContainerOf(idxVideoMode) != Container::RurOv) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndexFile() - Invalid video mode: "
                            << IdxVideoModeName(idxVideoMode);
        return E_INVALIDARG;
    }
    if (!FileExists(name)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndexFile() - Index filename does not exist, File: " << name;
        return E_INVALIDARG;
    }
    if (!EndsWithNoCase(name, ".idx1") && !EndsWithNoCase(name, ".avi")) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndexFile() - Invalid RurOv index file: " << name;
        return E_INVALIDARG;
    }
    m_idxVideoMode = idxVideoMode;
    ClearIndex(true);
    HRESULT hr = LoadRurOvIndex(name, llMoviOffset, llIndexOffset, llIndexSize);
    if (SUCCEEDED(hr)) Fire_OnIndexLoaded(GetIndexedDuration(), VARIANT_TRUE);
    FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadRurOvIndexFile(EXITING)";
    return hr;
}

HRESULT CKVZIndexer::LoadRurOvIndex(const std::string& path, LONGLONG llMoviOffset, LONGLONG llIndexOffset,
                                    LONGLONG llIndexSize) {
    FilePtr file = OpenForReading(path);
    if (!file) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndex() - _wfopen() Failed, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    LONGLONG fileSize = 0;
    if (!FileSize(path, &fileSize)) return kInvalidIndex;
    const RurOvParameters parameters{m_dVideoFrameRate, m_lVideoStart, m_lAudioScale,
                                     m_lAudioRate,      m_lAudioLength, m_lAudioStart};
    RurOvIndex index;
    const HRESULT hr = CRurOvIndexBuilder(parameters).Build(file.get(), fileSize,
                                                            {llMoviOffset, llIndexOffset, llIndexSize}, &index);
    file.reset();
    // A table read partway still replaces the earlier chunk list, as far as it was read.
    if (index.begun) {
        m_work[VIDEO_STREAM1].maxPayload = index.maxVideoPayload;
        m_work[AUDIO_STREAM1].maxPayload = index.maxAudioPayload;
        m_AviChunks = std::move(index.chunks);
        for (const auto& entry : index.videoKeys) AddIndexEntry(VIDEO_STREAM1, entry);
        for (const auto& entry : index.audio) AddIndexEntry(AUDIO_STREAM1, entry);
    }
    if (FAILED(hr)) return hr;
    const INDEX_ENTRY& lastVideo = index.lastVideo;
    const INDEX_ENTRY& lastAudio = index.lastAudio;
    const bool anyVideo = index.anyVideo, anyAudio = index.anyAudio;
    const ULONG frameDuration = index.frameDuration, audioDuration = index.audioDuration;

    INDEX_ENTRY firstVideoKey, lastVideoKey, firstAudio;
    bool haveVideoKey = false, haveAudio = false;
    {
        std::lock_guard lock(m_csIndex);
        if (!m_IndexEntries[VIDEO_STREAM1].empty()) {
            haveVideoKey = true;
            firstVideoKey = *m_IndexEntries[VIDEO_STREAM1].front();
            lastVideoKey = *m_IndexEntries[VIDEO_STREAM1].back();
        }
        if (!m_IndexEntries[AUDIO_STREAM1].empty()) {
            haveAudio = true;
            firstAudio = *m_IndexEntries[AUDIO_STREAM1].front();
        }
    }
    for (int s : {VIDEO_STREAM1, AUDIO_STREAM1}) m_work[s].configDataSize = 0;
    if (haveVideoKey && anyVideo) {
        auto& w = m_work[VIDEO_STREAM1];
        w.firstSampleCTS = firstVideoKey.ulTimeCTS;
        w.firstSampleOffset = static_cast<LONGLONG>(firstVideoKey.ullOffset);
        w.initialDelta = w.lastDelta = frameDuration;
        w.prevSampleCTS = lastVideo.ulTimeCTS;
        w.lastSampleOffset = static_cast<LONGLONG>(lastVideo.ullOffset);
        w.lastKeyCTS = lastVideoKey.ulTimeCTS;
        w.lastKeyOffset = static_cast<LONGLONG>(lastVideoKey.ullOffset);
        w.lastFlags = 0;
        m_llLastVideoChunkEnd = static_cast<LONGLONG>(lastVideo.ullOffset) + lastVideo.ulChunkSize;
    }
    if (haveAudio && anyAudio) {
        auto& w = m_work[AUDIO_STREAM1];
        w.firstSampleCTS = firstAudio.ulTimeCTS;
        w.firstSampleOffset = static_cast<LONGLONG>(firstAudio.ullOffset);
        w.initialDelta = w.lastDelta = audioDuration;
        w.prevSampleCTS = w.lastKeyCTS = lastAudio.ulTimeCTS;
        w.lastSampleOffset = w.lastKeyOffset = static_cast<LONGLONG>(lastAudio.ullOffset);
        w.lastFlags = 0;
        m_llLastAudioChunkEnd = static_cast<LONGLONG>(lastAudio.ullOffset) + lastAudio.ulChunkSize;
    }
    return UpdateStreamInfo(VARIANT_TRUE, VARIANT_TRUE);
}

HRESULT CKVZIndexer::GetAviChunkInfo(SAFEARRAY** AviChunkInfo) {
    if (!AviChunkInfo) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetAviChunkInfo(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    return MakeRecordArray(GUID_AVI_CHUNK_INFO, m_AviChunks.data(), m_AviChunks.size(), sizeof(AVI_CHUNK_INFO),
                           AviChunkInfo, "GetAviChunkInfo");
}
