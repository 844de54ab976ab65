// The seek index of RurOv AVI recordings: the AVI 1.0 "idx1" table, from a
// ".idx1" side file or from inside the recording, with a 90 kHz time
// synthesised for every chunk from its place in its stream.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "RecordArray.h"
#include "avi/AviFormat.h"
#include "log/FILELog.h"
#include "win32/Errors.h"

namespace {
constexpr DWORD kErrorInvalidIndex = 1413;  // ERROR_INVALID_INDEX
const HRESULT kInvalidIndex = HRESULT_FROM_WIN32(kErrorInvalidIndex);
constexpr ULONG kKeyFrame = avi::kIdx1KeyFrame;
constexpr size_t kEntrySize = avi::kIdx1EntrySize;
constexpr LONGLONG kProbeSize = 1024;

bool ReadEntry(std::FILE* f, avi::AviIdx1Entry* e) {
    BYTE raw[kEntrySize];
    if (std::fread(raw, 1, kEntrySize, f) != kEntrySize) return false;
    *e = avi::DecodeIdx1Entry(raw);
    return true;
}

// Video 1 is stream 00, as the table's first entry says; "dc" chunks of any
// other stream (a second video stream) are not its pictures.
bool IsVideo(const avi::AviIdx1Entry& e) { return avi::StreamNumber(e.ckid) == 0 && avi::IsVideoChunk(e.ckid); }

int HexDigit(char c) { return c < 'A' ? c - '0' : c - 'A' + 10; }

// "00dc" or "01wb": the first entry of the table.
bool IsFirstEntry(const BYTE* p) {
    int stream = HexDigit(static_cast<char>(p[0])) * 16 + HexDigit(static_cast<char>(p[1]));
    return (stream == 0 && p[2] == 'd' && p[3] == 'c') || (stream == 1 && p[2] == 'w' && p[3] == 'b');
}

// A time computed in double precision, kept as 32-bit ticks; values that no
// 32-bit time can hold (from absurd parameters) are refused by the caller.
bool ToTicks(double value, ULONG* ticks) {
    if (!std::isfinite(value) || value < 0 || value > static_cast<double>(std::numeric_limits<ULONG>::max()))
        return false;
    *ticks = static_cast<ULONG>(value);
    return true;
}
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
    if (!FileSize(path, &fileSize) || fileSize < static_cast<LONGLONG>(kEntrySize)) return kInvalidIndex;
    if (llIndexOffset < 0 || llIndexOffset > fileSize - 8) return kInvalidIndex;
    if (llIndexOffset != 0 && !SeekTo(file.get(), llIndexOffset)) return E_FAIL;
    BYTE head[8];
    if (std::fread(head, 1, 4, file.get()) != 4 || std::memcmp(head, "idx1", 4) != 0) return kInvalidIndex;

    // Probe what exists after the id, at most 1 KB, for the first entry.
    LONGLONG probeSize = std::min(kProbeSize, fileSize - llIndexOffset - 4);
    std::vector<BYTE> probe(static_cast<size_t>(probeSize));
    if (std::fread(probe.data(), 1, probe.size(), file.get()) != probe.size()) return E_FAIL;
    LONGLONG p = -1;
    for (LONGLONG i = 0; i + 4 <= probeSize; ++i) {
        if (IsFirstEntry(probe.data() + i)) {
            p = i;
            break;
        }
    }
    if (p < 0) return kInvalidIndex;
    LONGLONG start = llIndexOffset + 4 + p;
    // The table ends where its chunk says, or where the caller says, and never past
    // the file: bytes after it (an OpenDML index, other chunks) are not entries.
    LONGLONG end = fileSize;
    if (p >= 4) end = std::min(end, llIndexOffset + 8 + static_cast<LONGLONG>(avi::Le32(probe.data())));
    if (llIndexSize > 8) end = std::min(end, llIndexOffset + llIndexSize);
    LONGLONG count = end > start ? (end - start) / static_cast<LONGLONG>(kEntrySize) : 0;

    if (!SeekTo(file.get(), start)) return E_FAIL;
    LONGLONG audioCount = 0;
    avi::AviIdx1Entry e{};
    for (LONGLONG j = 0; j < count; ++j) {
        if (!ReadEntry(file.get(), &e)) return E_FAIL;
        if (avi::IsAudioChunk(e.ckid)) ++audioCount;
    }

    if (!(m_dVideoFrameRate > 0) || !std::isfinite(m_dVideoFrameRate)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndex() - Invalid video frame rate, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    ULONG videoStart = 0, frameDuration = 0, audioStart = 0, audioDuration = 0;
    if (!ToTicks(m_lVideoStart * 10000.0 * 9.0 / m_dVideoFrameRate + 0.5, &videoStart) ||
        !ToTicks(90000.0 / m_dVideoFrameRate + 0.5, &frameDuration)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndex() - Invalid video parameters, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    bool audioTimed = false;
    if (audioCount > 0 && m_lAudioScale != 0 && m_lAudioLength != 0) {
        double rate = (static_cast<double>(m_lAudioRate) / m_lAudioScale) * static_cast<double>(audioCount) /
                      m_lAudioLength;
        audioTimed = rate > 0 && ToTicks(m_lAudioStart * 10000.0 * 9.0 / rate + 0.5, &audioStart) &&
                     ToTicks(90000.0 / rate + 0.5, &audioDuration);
    }
    if (audioCount > 0 && !audioTimed) {
        // Without usable audio parameters the audio chunks get no times and no index.
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndex() - Invalid audio parameters, audio is not indexed";
        audioStart = audioDuration = 0;
    }

    m_work[VIDEO_STREAM1].maxPayload = 0;
    m_work[AUDIO_STREAM1].maxPayload = 0;
    m_AviChunks.clear();
    if (!SeekTo(file.get(), start)) return E_FAIL;
    ULONG v = 0, a = 0;
    INDEX_ENTRY lastVideo, lastAudio;
    bool anyVideo = false, anyAudio = false;
    for (LONGLONG j = 0; j < count; ++j) {
        if (!ReadEntry(file.get(), &e)) return E_FAIL;
        if (e.dwSize == 0) continue;
        bool video = IsVideo(e);
        ULONG t = video ? videoStart + v * frameDuration : audioStart + a * audioDuration;
        LONGLONG offset = llMoviOffset + e.dwOffset;
        AVI_CHUNK_INFO chunk{};
        chunk.ulIndex = static_cast<ULONG>(j);
        chunk.bKey = (e.dwFlags & kKeyFrame) ? VARIANT_TRUE : VARIANT_FALSE;
        chunk.streamType = video ? VIDEO_STREAM1 : AUDIO_STREAM1;
        chunk.ulStreamIndex = video ? v : a;
        chunk.ulCTS = t;
        chunk.llMediaTime = static_cast<LONGLONG>(t * 1000.0 / 9.0 + 0.5);
        chunk.ulOffset = static_cast<ULONG>(llMoviOffset) + e.dwOffset;
        chunk.ulSize = e.dwSize;
        m_AviChunks.push_back(chunk);
        INDEX_ENTRY entry{e.dwFlags, t, static_cast<ULONGLONG>(offset), video ? v : a, e.dwSize};
        if (video) {
            auto& w = m_work[VIDEO_STREAM1];
            w.maxPayload = std::max<INT>(w.maxPayload, static_cast<INT>(std::min<ULONG>(e.dwSize, INT32_MAX)));
            lastVideo = entry;
            anyVideo = true;
            if (e.dwFlags & kKeyFrame) AddIndexEntry(VIDEO_STREAM1, entry);
            ++v;
        } else if (avi::IsAudioChunk(e.ckid)) {
            auto& w = m_work[AUDIO_STREAM1];
            entry.ulType |= kKeyFrame;
            w.maxPayload = std::max<INT>(w.maxPayload, static_cast<INT>(std::min<ULONG>(e.dwSize, INT32_MAX)));
            lastAudio = entry;
            anyAudio = true;
            if (audioTimed) AddIndexEntry(AUDIO_STREAM1, entry);
            ++a;
        }
    }
    file.reset();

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
