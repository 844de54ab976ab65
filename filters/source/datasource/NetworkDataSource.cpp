#include "datasource/NetworkDataSource.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <vector>

#include "KVZSourceFilter.h"
#include "avi/AviFetchPlan.h"
#include "datasource/ContainerModes.h"
#include "datasource/MkvTailRefresh.h"
#include "datasource/SideFileRetrieval.h"
#include "dshow/EventCodes.h"
#include "log/FILELog.h"
#include "mp4/MoovLocator.h"
#include "mp4/Mp4Parser.h"
#include "win32/Strings.h"

namespace {

// Every network read and every cache write moves at most this much.
constexpr DWORD kTransferBlock = 400000;
// What is fetched of an AVI recording before its download: each round asks
// the AVI reader again (the bytes fetched give the places of the next ones),
// and every byte counts against the largest head, idx1, standard indexes and
// media after a cut idx1 its reader accepts.
constexpr int kMaxAviFetchRounds = 32;
constexpr LONGLONG kMaxAviFetchBytes = LONGLONG(avi::kMaxIdx1Size) + LONGLONG(avi::kMaxStandardIndexBytes) +
                                      LONGLONG(avi::kMaxMediaAfterCutIdx1) + 4 * LONGLONG(avi::kMaxHeaderListSize);
constexpr LONG kMkvHeadLength = 300000;
// A Matroska head must hold the first picture whole, as its parameter sets
// are read from it; an MP4 head must reach the header of its media data or
// movie box, past whatever boxes come first (a camera's profile box). A head
// that does not is fetched again this many times longer (or as long as the
// boxes read so far say), up to the cap (a camera's key picture is far smaller).
constexpr LONGLONG kHeadGrowth = 4;
constexpr LONGLONG kMaxHeadLength = 32LL * 1024 * 1024;
constexpr LONG kMp4HeadLength = 128;
constexpr LONGLONG kMkvTailMargin = 1000000;
constexpr LONGLONG kKvzTailLimit = 81920000;

void RemoveLocal(const std::wstring& path) {
    std::error_code error;
    std::filesystem::remove(WideToUtf8(path), error);
}

const char* SchemeName(NetworkScheme scheme) {
    switch (scheme) {
    case NetworkScheme::Http: return "http";
    case NetworkScheme::Https: return "https";
    case NetworkScheme::Ftp: return "ftp";
    case NetworkScheme::Unc: return "smb";
    case NetworkScheme::None: break;
    }
    return "";
}

// A query may choose the object ("?versionId=2"), so two queries of one path
// are two objects to the cache; but it may also be a download link's
// signature, which the cache's records must not keep in the clear. The
// record keeps this 64-bit FNV-1a digest of it instead.
std::string QueryFingerprint(const std::wstring& query) {
    constexpr uint64_t kOffsetBasis = 14695981039346656037ull;
    constexpr uint64_t kPrime = 1099511628211ull;
    uint64_t hash = kOffsetBasis;
    for (const char c : WideToUtf8(query)) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kPrime;
    }
    static const char hex[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<size_t>(i)] = hex[hash & 0xF];
    return text;
}

std::wstring WithoutExtension(const std::wstring& name) {
    const size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

}  // namespace

CNetworkDataSource::CNetworkDataSource(CKVZSourceFilter* pFilter, const std::wstring& name, BOOL bClearCache,
                                       BOOL bPlayLocal, uint16_t defaultPort, const char* className)
    : CDataSource(pFilter, bClearCache, bPlayLocal), m_className(className) {
    m_url = ParseNetworkName(name, defaultPort);
    for (const std::wstring& item : m_url.parameters) ParseParameter(item);
    m_strPath = m_url.objectPath;
    m_strFileName = m_url.fileName;
    m_bNameValid = m_url.valid ? TRUE : FALSE;
    if (!m_url.valid && m_url.scheme != NetworkScheme::None) {
        FILE_LOG(LOG_DEBUG) << m_className << "::URLParser() - the name has no usable server, port or file name";
    }
}

CNetworkDataSource::~CNetworkDataSource() {
    // The derived source has closed its transfer already; only the thread's
    // end is awaited here.
    m_closeRequested = true;
    if (m_thread.joinable()) m_thread.join();
}

std::string CNetworkDataSource::Log(const char* operation) const { return m_className + "::" + operation; }

void CNetworkDataSource::NotifyBuffering(LONG lStarted, LONG lComplete) {
    FILE_LOG(LOG_INFO) << Log("Buffering()") << " - EC_BUFFERING_DATA " << lStarted << ", " << lComplete;
    if (m_pFilter != nullptr) m_pFilter->NotifyEvent(EC_BUFFERING_DATA, lStarted, lComplete);
}

HRESULT CNetworkDataSource::GetActualSize(LONGLONG* pllSize) {
    if (m_llActualSize > 0) {
        FILE_LOG(LOG_INFO) << Log("GetActualSize(EXITING)") << " - Size already calculated as m_llActualSize: "
                           << m_llActualSize;
        *pllSize = m_llActualSize;
        return S_FALSE;
    }
    LONGLONG size = 0;
    std::string version;
    const HRESULT hr = QueryObject(&size, &version);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << Log("GetActualSize(EXITING)") << " - FAILED";
        return hr;
    }
    m_llActualSize = size;
    m_origin = OriginOf(m_url.objectPath, size, version);
    *pllSize = size;
    FILE_LOG(LOG_INFO) << Log("GetActualSize(EXITING)") << " - llActualSize: " << size;
    return S_OK;
}

RemoteObject CNetworkDataSource::OriginOf(const std::wstring& remotePath, LONGLONG llSize,
                                          const std::string& version) const {
    RemoteObject origin;
    origin.scheme = SchemeName(m_url.scheme);
    origin.host = WideToUtf8(m_url.host);
    origin.port = m_url.port;
    origin.path = WideToUtf8(remotePath);
    if (remotePath == m_url.objectPath && !m_url.query.empty())
        origin.path += "?query-digest=" + QueryFingerprint(m_url.query);
    origin.size = llSize;
    origin.version = version;
    return origin;
}

std::wstring CNetworkDataSource::IdentityRecord() const {
    return IdentityRecordPath(m_pFilter->FileBaseDirectory(), m_strFileName);
}

HRESULT CNetworkDataSource::FetchFile(LONGLONG llOffset, LONGLONG llLength, const std::wstring& path) {
    const std::wstring record = IdentityRecord();
    if (!m_bClearCache && IsCachedCopyOf(record, path, m_origin, llOffset, llLength)) return S_OK;
    ForgetCachedCopies(record, {path});
    RemoveLocal(path);
    if (llLength <= 0) return E_FAIL;
    const HRESULT hr = FetchRange(llOffset, llLength, path);
    // With clear_cache nothing is used again, so nothing is recorded.
    if (SUCCEEDED(hr) && !m_bClearCache) RememberCachedCopy(record, path, m_origin, llOffset, llLength);
    return hr;
}

HRESULT CNetworkDataSource::FetchHeadAndTail(VIDEO_MODE mode, const std::wstring& stem, LONGLONG llIndexOffset) {
    const Container container = ContainerOf(mode);
    std::wstring headFile;
    std::wstring tailFile;
    if (container == Container::RurOv) {
        // Without side XML the guess is the recording's last bytes, which for
        // a short recording start at its first byte.
        const bool wholeFileGuess = llIndexOffset == 0 && m_pFilter->AviIndexFromTail();
        if (llIndexOffset <= 0 && !wholeFileGuess) {
            FILE_LOG(LOG_DEBUG) << Log("Open(EXITING)") << " - Invalid RurOv Index Value";
            return E_INVALIDARG;
        }
        return FetchAviParts(stem);
    }
    if (container == Container::Matroska) {
        headFile = stem + L"_head.mkv";
        m_nHeadLength = kMkvHeadLength;
        tailFile = stem + L".idx2";
    } else if (container == Container::Mp4) {
        headFile = stem + L"_head.mp4";
        m_nHeadLength = kMp4HeadLength;
        tailFile = stem + L".idx3";
    } else {
        tailFile = stem + L"-post.kvz";
    }

    if (!headFile.empty()) {
        m_pFilter->SetLocalFilename(headFile);
        LONGLONG headLength = std::min<LONGLONG>(m_nHeadLength, m_llActualSize);
        for (;;) {
            HRESULT hr = FetchFile(0, headLength, headFile);
            if (FAILED(hr)) {
                FILE_LOG(LOG_DEBUG) << Log("Open(EXITING)") << " - DownloadHead() FAILED";
                return hr;
            }
            LONGLONG needed = 0;
            hr = UseHead(mode, headFile, &needed);
            if (FAILED(hr)) return hr;
            const LONGLONG longest = std::min(m_llActualSize, kMaxHeadLength);
            if (hr == S_OK) break;
            if (headLength >= longest) {
                if (container != Container::Mp4) break;
                FILE_LOG(LOG_DEBUG) << Log("Open(EXITING)") << " - no media data or movie box within the head";
                m_pFilter->NoteFailure(L"the MP4 container is damaged: neither its media data (mdat) nor its movie box "
                                       L"(moov) begins within its first " + std::to_wstring(headLength) + L" bytes");
                return E_FAIL;
            }
            headLength = std::min(std::max(headLength * kHeadGrowth, needed), longest);
            FILE_LOG(LOG_INFO) << Log("Open()") << " - the head ends before what the open needs of it; fetching "
                               << headLength << " bytes";
        }
    }
    if (container == Container::Kvz) {
        m_llTailLength = std::min(m_llActualSize, kKvzTailLimit);
        m_llTailOffset = m_llActualSize - m_llTailLength;
    }
    // The tail never reaches past the recording, whatever the side XML or
    // the head said.
    if (m_llTailOffset < 0 || m_llTailOffset >= m_llActualSize || m_llTailLength <= 0 ||
        m_llTailLength > m_llActualSize - m_llTailOffset) {
        FILE_LOG(LOG_DEBUG) << Log("Open(EXITING)") << " - tail range outside the recording";
        m_pFilter->NoteFailure(L"the container is damaged: its index would lie at byte " + std::to_wstring(m_llTailOffset) +
                               L", outside the recording (" + std::to_wstring(m_llActualSize) + L" bytes)");
        return E_FAIL;
    }
    m_strTailFileName = tailFile;
    HRESULT hr = FetchFile(m_llTailOffset, m_llTailLength, tailFile);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << Log("Open(EXITING)") << " - DownloadTail() Failed";
        return hr;
    }
    return UseTail(GetVideoMode());
}

HRESULT CNetworkDataSource::FetchAviParts(const std::wstring& stem) {
    const std::wstring headFile = stem + L".pre";
    const std::wstring tailFile = stem + L".idx1";
    // Both are made anew from what this open fetches, never taken from the cache.
    ForgetCachedCopies(IdentityRecord(), {headFile, tailFile});
    m_pFilter->SetLocalFilename(headFile);
    const auto failed = [&](const std::wstring& why, HRESULT hr) {
        FILE_LOG(LOG_DEBUG) << Log("Open(EXITING)") << " - " << WideToUtf8(why);
        m_pFilter->NoteFailure(why);
        return hr;
    };
    m_pFetched = std::make_unique<CFetchedRanges>();
    std::string error;
    if (!m_pFetched->Create(WideToUtf8(headFile), &error)) {
        return failed(L"the start of the recording could not be kept in the cache: " + Utf8ToWide(error), E_FAIL);
    }
    CFetchedRanges& fetched = *m_pFetched;
    const avi::AviHolds holds = [&](std::uint64_t offset, std::uint64_t length) {
        return fetched.Holds(offset, length);
    };
    const avi::AviReadAt held = [&](std::uint64_t offset, void* buffer, std::uint32_t count) {
        return fetched.Read(offset, buffer, count);
    };
    // Each range comes alone into this file, then joins the others; the name
    // is this open's own, as another open of the recording may fetch other
    // ranges beside it at the same time.
    static std::atomic<unsigned> s_rangeFiles{0};
    const std::wstring rangeFile = stem + L".range-" + std::to_wstring(getpid()) + L"-" + std::to_wstring(++s_rangeFiles);
    avi::AviFetchPlan plan;
    for (int round = 0;; ++round) {
        plan = avi::PlanAviFetch(held, holds, static_cast<std::uint64_t>(m_llActualSize));
        if (plan.status == ParseStatus::Failed) {
            return failed(L"the AVI container is damaged: " + Utf8ToWide(plan.failure), E_FAIL);
        }
        if (plan.status == ParseStatus::Ok) break;
        if (round == kMaxAviFetchRounds) {
            return failed(L"the AVI container is damaged: its headers and indexes were not all found after " +
                              std::to_wstring(kMaxAviFetchRounds) + L" fetches",
                          E_FAIL);
        }
        for (const avi::ByteRange& range : plan.ranges) {
            const std::wstring bytes = L"bytes " + std::to_wstring(range.offset) + L" to " + std::to_wstring(range.End());
            if (fetched.BytesHeld() + range.length > static_cast<std::uint64_t>(kMaxAviFetchBytes)) {
                return failed(L"the AVI container is damaged: its headers and indexes would take more than " +
                                  std::to_wstring(kMaxAviFetchBytes) + L" bytes (" + bytes + L")",
                              E_FAIL);
            }
            const HRESULT hr = FetchRange(static_cast<LONGLONG>(range.offset), static_cast<LONGLONG>(range.length),
                                          rangeFile);
            if (FAILED(hr)) {
                RemoveLocal(rangeFile);
                return failed(L"the part of the recording its headers and indexes lie in (" + bytes +
                                  L") could not be fetched",
                              hr);
            }
            const bool stored = fetched.Store(range.offset, range.length, WideToUtf8(rangeFile), &error);
            RemoveLocal(rangeFile);
            if (!stored) return failed(L"the fetched " + bytes + L" could not be kept in the cache: " + Utf8ToWide(error), E_FAIL);
        }
    }
    if (!m_pFilter->ReadAviHeaders(held, plan.headerEnd)) {
        return failed(L"the AVI container is damaged: its headers could not be read", E_FAIL);
    }
    // An index position without a size takes the rest of the file, as for a
    // local recording; the splitter and the indexer read both from the filter.
    m_pFilter->CompleteAviIndexSize();
    if (plan.hasIdx1) {
        // The idx1 chunk is the index side file as a recording's own tail.
        m_llTailOffset = static_cast<LONGLONG>(plan.idx1Position);
        m_llTailLength = static_cast<LONGLONG>(avi::kChunkHeaderSize + plan.idx1Size);
        m_strTailFileName = tailFile;
        if (!fetched.CopyOut(plan.idx1Position, static_cast<std::uint64_t>(m_llTailLength), WideToUtf8(tailFile),
                             &error)) {
            return failed(L"the recording's index (idx1) could not be kept in the cache: " + Utf8ToWide(error), E_FAIL);
        }
    }
    // Only the recording holds its OpenDML indexes, and the media after a cut
    // idx1's entries or of a movi list cut before any idx1; its cache copy
    // holds them from the start of the download (StartDownload).
    if (plan.openDml || plan.idx1Cut || plan.moviCut) m_pFilter->SetIndexInsideRecording(m_pFilter->FileBaseDirectory() + m_strFileName);
    FILE_LOG(LOG_INFO) << Log("Open()") << " - fetched " << fetched.BytesHeld() << " bytes of headers and indexes in "
                       << fetched.Ranges().size() << " parts" << (plan.openDml ? ", OpenDML indexes" : "")
                       << (plan.hasIdx1 ? ", idx1" : "") << (plan.idx1Cut ? ", an idx1 cut short" : "")
                       << (plan.moviCut ? ", a movi list cut short without idx1" : "");
    return S_OK;
}

HRESULT CNetworkDataSource::UseHead(VIDEO_MODE mode, const std::wstring& headFile, LONGLONG* pllNeeded) {
    const Container container = ContainerOf(mode);
    if (container == Container::Matroska) {
        std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_STARTUP);
        FILE_LOG(LOG_INFO) << Log("Open()") << " - CALLING MkvParser::ProcessFile(" << WideToUtf8(headFile) << ")";
        if (!parser || !ProcessMkvFile(*parser, headFile, 0, false, false)) {
            FILE_LOG(LOG_DEBUG) << Log("Open(EXITING)") << " - MkvParser::ProcessFile(" << WideToUtf8(headFile)
                                << ") FAILED";
            m_pFilter->NoteFailure(L"the Matroska container is damaged: its headers could not be read");
            return E_FAIL;
        }
        MkvFileInfo& info = m_pFilter->MkvInfo();
        info = parser->GetFileInfo();
        std::wstring refusal;
        const MatroskaTrack* video = PlayableMkvVideoTrack(info, WideToUtf8(headFile), &refusal);
        if (video == nullptr) {
            m_pFilter->NoteFailure(refusal);
            return E_FAIL;
        }
        SetVideoMode(MatroskaModeFromSize(video->m_uiPixelWidth, video->m_uiPixelHeight));
        m_pFilter->SetMkvStartupFilename(headFile);
        LONGLONG distance = 0;
        if (info.m_dDuration != 0.0 && info.m_ullCuesPosition != 0 &&
            info.m_ullCuesPosition < static_cast<uint64_t>(m_llActualSize))
            distance = m_llActualSize - static_cast<LONGLONG>(info.m_ullCuesPosition);
        m_llTailLength = std::min(distance + kMkvTailMargin, m_llActualSize);
        m_llTailOffset = m_llActualSize - m_llTailLength;
        // No parameter sets yet: the head ends inside the first picture.
        return video->m_uiFixedPrivateCodecSPSLen == 0 ? S_FALSE : S_OK;
    }
    // MP4: the head tells where the movie box lies, as the start of a file
    // of the recording's full size.
    std::unique_ptr<Mp4Parser> parser;
    CreateMp4Parser(parser, PARSING_FOR_STARTUP);
    if (!parser || !parser->Open(WideToUtf8(headFile).c_str(), {.ppsOnKeyFrames = true}, m_llActualSize)) {
        // The boxes before the media data may reach past the head: a longer
        // one lets the walk over them go on.
        std::uint64_t needed = 0;
        if (auto head = mp4::CMp4FileSource::Open(WideToUtf8(headFile))) {
            MoovLocation unused;
            LocateMoov(*head, m_llActualSize, &unused, &needed);
        }
        if (needed > 0) {
            *pllNeeded = static_cast<LONGLONG>(needed);
            return S_FALSE;
        }
        m_pFilter->NoteFailure(Mp4DamageReason(WideToUtf8(headFile), static_cast<std::uint64_t>(m_llActualSize)));
        return E_FAIL;
    }
    Mp4FileInfo& info = m_pFilter->Mp4Info();
    parser->GetFileInfo(&info);
    if (info.m_uiMoovOffset != 0) {
        m_llTailOffset = info.m_uiMoovOffset;
        m_llTailLength = static_cast<LONGLONG>(info.m_ullMoovSize);
    }
    if (m_bClearCache) RemoveLocal(headFile);
    m_pFilter->SetMP4StartupFilename(headFile.substr(0, headFile.size() - std::wcslen(L"_head.mp4")) + L".mp4");
    return S_OK;
}

HRESULT CNetworkDataSource::UseTail(VIDEO_MODE mode) {
    const Container container = ContainerOf(mode);
    if (container == Container::Matroska) {
        // Each parse of a longer tail starts again from what the head gave.
        const MkvFileInfo fromHead = m_pFilter->MkvInfo();
        const LONGLONG usualStart = m_llTailOffset;
        for (LONGLONG back = kMkvTailMargin;; back *= 2) {
            // The parse of the tail needs the tracks the head gave.
            std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_STARTUP);
            if (!parser) return S_OK;
            MkvFileInfo& info = m_pFilter->MkvInfo();
            info = fromHead;
            parser->SetFileInfo(info);
            if (RefreshMkvTail(*parser, info, m_strTailFileName, m_llTailOffset, m_llTailOffset)) return S_OK;
            // A tail that begins inside the last Cluster (of large pictures)
            // holds no Cluster start, so neither the last pictures' times and
            // places nor the length from them: the tail is fetched again from
            // further back, as far as a file on disk is searched.
            if (m_llTailOffset == 0 || usualStart - m_llTailOffset >= kMkvLongestTailSearch) return S_OK;
            const LONGLONG offset = std::max<LONGLONG>(usualStart - std::min(back, kMkvLongestTailSearch), 0);
            FILE_LOG(LOG_INFO) << Log("Open()") << " - no Cluster start in the tail from byte " << m_llTailOffset
                               << "; fetching it from byte " << offset;
            const HRESULT hr = FetchFile(offset, m_llActualSize - offset, m_strTailFileName);
            if (FAILED(hr)) {
                FILE_LOG(LOG_DEBUG) << Log("Open(EXITING)") << " - DownloadTail() Failed";
                return hr;
            }
            m_llTailOffset = offset;
            m_llTailLength = m_llActualSize - offset;
        }
    }
    if (container != Container::Mp4) return S_OK;
    std::unique_ptr<Mp4Parser> parser;
    CreateMp4Parser(parser, PARSING_FOR_INDEXING);
    const bool parsed = parser && parser->Open(WideToUtf8(m_strTailFileName).c_str(), {.ppsOnKeyFrames = true}, 0);
    const std::string noVideo = parser && !parsed ? parser->NoVideoReason() : std::string();
    if (parsed) {
        Mp4FileInfo& info = m_pFilter->Mp4Info();
        parser->GetFileInfo(&info);
        parser->GetIndexPoints(&m_pFilter->Mp4IndexPoints());
        parser->GetFrames(&m_pFilter->Mp4Frames());
        // A fetched ".vtt" that is not WebVTT, or damaged, is told as a
        // side file the server gave but that does not read.
        m_pFilter->NoteSideFileTrouble(VttReadTroubleText(m_strFileName, SideFileName(m_strFileName, L".vtt"), Host(),
                                                          parser->VttTrouble(),
                                                          m_pFilter->Mp4IndexPoints().m_vecTracePoints.size()));
    }
    parser.reset();
    // The trace points were read with the tail; with clear_cache neither
    // stays (the download buffer's own clean-up does not know the ".vtt").
    if (m_bClearCache) {
        RemoveLocal(m_strTailFileName);
        RemoveLocal(SideFileName(m_strTailFileName, L".vtt"));
    }
    if (!parsed) {
        m_pFilter->NoteFailure(!noVideo.empty() ? Utf8ToWide(noVideo)
                                                : L"the MP4 container is damaged: its movie box (moov, at byte " +
                                                      std::to_wstring(m_llTailOffset) + L") could not be read");
        return E_FAIL;
    }
    const Mp4FileInfo& info = m_pFilter->Mp4Info();
    const auto video = info.m_mapTracks.find(0);
    if (video == info.m_mapTracks.end() || !video->second) {
        m_pFilter->NoteFailure(L"it has no playable H.264 video track");
        return E_FAIL;
    }
    std::wstring refusal;
    const VIDEO_MODE found = Mp4TrackMode(*video->second, WideToUtf8(m_url.objectPath), &refusal);
    if (found == UNDEF_VIDEO_MODE) {
        m_pFilter->NoteFailure(refusal);
        return E_FAIL;
    }
    SetVideoMode(found);
    return S_OK;
}

HRESULT CNetworkDataSource::Open(LPCWSTR, BOOL bXMLFileReady, LONGLONG llIndexOffset, DWORD ulIndexSize) {
    FILE_LOG(LOG_INFO) << Log("Open(ENTERING)") << " - URL: " << WideToUtf8(m_url.objectPath)
                       << ", bXMLFileReady: " << bXMLFileReady << ", llIndexOffset: " << llIndexOffset
                       << ", ulIndexSize: " << ulIndexSize;
    const VIDEO_MODE mode = GetVideoMode();
    if (mode == UNDEF_VIDEO_MODE) return E_UNEXPECTED;
    if (!m_bNameValid) return E_INVALIDARG;
    if (m_llActualSize <= 0) {
        FILE_LOG(LOG_DEBUG) << Log("Open(EXITING)") << " - m_llActualSize <= 0, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    const std::wstring base = m_pFilter->FileBaseDirectory();
    if (base.empty()) return E_FAIL;
    const std::wstring stem = base + WithoutExtension(m_strFileName);
    HRESULT hr = FetchHeadAndTail(mode, stem, llIndexOffset);
    if (SUCCEEDED(hr)) hr = StartDownload(GetVideoMode());
    FILE_LOG(LOG_INFO) << Log("Open(EXITING)");
    return hr;
}

HRESULT CNetworkDataSource::StartDownload(VIDEO_MODE mode) {
    HRESULT hr = StartFullTransfer();
    if (FAILED(hr)) return hr;
    // The copy is rewritten from its first byte on. The download thread
    // records it when complete, with the names settled here.
    m_strIdentityRecord = IdentityRecord();
    m_strCopyPath = m_pFilter->FileBaseDirectory() + m_strFileName;
    ForgetCachedCopies(m_strIdentityRecord, {m_strCopyPath});
    m_pDataSourceBuffer = std::make_unique<CDiskDataSourceBuffer>(m_bClearCache, m_bPlayLocal);
    if (!m_pDataSourceBuffer->Open(m_llActualSize, m_strFileName, m_pFilter->FileBaseDirectory(), mode)) {
        FILE_LOG(LOG_DEBUG) << Log("Open()") << " - m_pDataSourceBuffer->Open() Failed";
        m_pFilter->NoteFailure(L"the copy of the recording could not be made at " + m_strCopyPath + L": " +
                               Utf8ToWide(m_pDataSourceBuffer->OpenFailure()));
        return E_FAIL;
    }
    if (m_pFetched && !m_pDataSourceBuffer->Preload(*m_pFetched)) {
        FILE_LOG(LOG_DEBUG) << Log("Open()") << " - m_pDataSourceBuffer->Preload() Failed";
        m_pFilter->NoteFailure(L"the headers and indexes fetched before the download could not be copied into " +
                               m_strCopyPath);
        return E_FAIL;
    }
    m_llEndPosition = m_llActualSize;
    {
        std::lock_guard lock(m_writeLock);
        m_firstBlockWritten = false;
        m_downloadEnded = false;
        m_strNothingCame.clear();
    }
    // A close requested meanwhile (Abort during the open) stands: the thread
    // then stops before its first block.
    m_thread = std::thread([this] {
        Buffering();
        std::lock_guard lock(m_writeLock);
        m_downloadEnded = true;
        m_writeEvent.notify_all();
    });
    std::unique_lock lock(m_writeLock);
    m_writeEvent.wait_for(lock, std::chrono::milliseconds(FirstBlockWaitMs()),
                          [this] { return m_firstBlockWritten || m_downloadEnded; });
    if (!m_firstBlockWritten) {
        // A download that ended at once is told by why it ended, not as a wait.
        if (m_downloadEnded && !m_strNothingCame.empty()) {
            FILE_LOG(LOG_DEBUG) << Log("Open()") << " - the download ended before its first block";
            m_pFilter->NoteFailure(m_strNothingCame);
            return E_FAIL;
        }
        FILE_LOG(LOG_DEBUG) << Log("Open()") << " - WaitForSingleObject() Timed Out";
        m_pFilter->NoteFailure(L"the server sent no part of the recording within " +
                               std::to_wstring(FirstBlockWaitMs() / 1000) + L" s");
        return E_FAIL;
    }
    return S_OK;
}

BOOL CNetworkDataSource::Buffering() {
    FILE_LOG(LOG_INFO) << Log("Buffering(ENTERING)");
    NotifyBuffering(0, 0);
    std::vector<BYTE> block(kTransferBlock);
    LONGLONG readTotal = 0;
    LONGLONG writtenTotal = 0;
    bool failed = false;
    // More bytes than the recording had when its size was asked: it changed
    // on the server, and nothing past that size belongs to what was opened.
    bool grew = false;
    // Why a block could not be written into the cache copy (a full disk):
    // the download stops there, as every later block would land in its place.
    std::wstring writeFailure;
    while (!m_closeRequested) {
        DWORD got = 0;
        std::string errorText;
        if (!ReadFullTransfer(block.data(), kTransferBlock, &got, &errorText)) {
            if (!m_closeRequested) {
                FILE_LOG(LOG_WARNING) << Log("Buffering()") << " - read FAILED with Error: " << errorText;
            }
            failed = true;
            break;
        }
        if (got == 0) break;
        if (got > m_llActualSize - readTotal) {
            grew = true;
            got = static_cast<DWORD>(m_llActualSize - readTotal);
        }
        const DWORD written = m_pDataSourceBuffer->Write(block.data(), got);
        if (written != got) {
            writeFailure = L"the downloaded recording could not be written into its copy " + m_strCopyPath + L": " +
                           Utf8ToWide(m_pDataSourceBuffer->WriteFailure());
            FILE_LOG(LOG_WARNING) << Log("Buffering()") << " - " << WideToUtf8(writeFailure);
            break;
        }
        if (written > 0) {
            writtenTotal += written;
            std::lock_guard lock(m_writeLock);
            m_firstBlockWritten = true;
            m_writeEvent.notify_all();
        }
        readTotal += got;
        if (grew) break;
    }
    if (m_closeRequested) {
        FILE_LOG(LOG_INFO) << Log("Buffering(EXITING)") << " - Close Event Detected, Returning FALSE";
        return FALSE;
    }
    if (readTotal == 0) {
        std::wstring reason = !writeFailure.empty()
                                  ? writeFailure
                                  : L"the download ended before any of the recording came: " +
                                        (failed ? BrokenTransferReason() : EndedEarlyReason(0));
        std::lock_guard lock(m_writeLock);
        m_strNothingCame = std::move(reason);
        FILE_LOG(LOG_WARNING) << Log("Buffering(EXITING)") << " - returning FALSE";
        return FALSE;
    }
    if (!grew && readTotal == writtenTotal && writtenTotal == m_llActualSize) {
        m_pDataSourceBuffer->SetComplete();
        // A later open of the recording may have made its own copy under the
        // name meanwhile: this download's origin is not that copy's.
        if (!m_bClearCache && m_pDataSourceBuffer->HoldsItsPath())
            RememberCachedCopy(m_strIdentityRecord, m_strCopyPath, m_origin, 0, m_llActualSize);
        NotifyBuffering(1, 1);
        FILE_LOG(LOG_INFO) << Log("Buffering(EXITING)") << " - returning TRUE";
        return TRUE;
    }
    if (!m_bIndexFileRetrieved) NotifyBuffering(1, 0);
    // A body that ended without a failure but short still is one.
    std::wstring reason = failed ? BrokenTransferReason() : EndedEarlyReason(writtenTotal);
    if (!writeFailure.empty()) reason = writeFailure;
    if (grew) {
        reason = L"the recording changed on the server while it downloaded: it grew past the " +
                 std::to_wstring(m_llActualSize) + L" bytes it had when it was opened";
    }
    EndShort(writtenTotal, reason);
    FILE_LOG(LOG_WARNING) << Log("Buffering(EXITING)") << " - returning FALSE";
    return FALSE;
}

void CNetworkDataSource::EndShort(LONGLONG llReceived, const std::wstring& reason) {
    if (m_pDataSourceBuffer) m_pDataSourceBuffer->EndAt(llReceived);
    m_llReceivedAtEnd = llReceived;
    m_endedShort = true;
    FILE_LOG(LOG_WARNING) << Log("Buffering()") << " - the download ended at byte " << llReceived << " of "
                          << m_llActualSize << ": " << WideToUtf8(reason);
    if (m_pFilter == nullptr) return;
    m_pFilter->NoteFailure(reason);
    m_pFilter->NotifyEvent(EC_ERRORABORT, KVZ_E_DOWNLOAD_ENDED_SHORT, 0);
}

bool CNetworkDataSource::EndedShort(LONGLONG* pllReceived) const {
    if (!m_endedShort) return false;
    *pllReceived = m_llReceivedAtEnd;
    return true;
}

void CNetworkDataSource::Abort() {
    m_closeRequested = true;
    CancelFullTransfer();
}

void CNetworkDataSource::StopDownload() {
    // The transfer is cancelled so that the thread cannot stay blocked in a
    // read.
    m_closeRequested = true;
    CancelFullTransfer();
    if (m_thread.joinable()) m_thread.join();
}

void CNetworkDataSource::Close() {
    FILE_LOG(LOG_INFO) << Log("Close(ENTERING)");
    // Nothing the thread uses is released before it has ended.
    StopDownload();
    ReleaseFullTransfer();
    m_pDataSourceBuffer.reset();
    FILE_LOG(LOG_INFO) << Log("Close(EXITING)");
}

DWORD CNetworkDataSource::Read(BYTE* pBuffer, DWORD dwCount) {
    return m_pDataSourceBuffer ? m_pDataSourceBuffer->Read(pBuffer, dwCount) : 0;
}

BOOL CNetworkDataSource::IsEndOfData() {
    return m_pDataSourceBuffer ? (m_pDataSourceBuffer->GetPos() >= m_llEndPosition ? TRUE : FALSE) : TRUE;
}

BOOL CNetworkDataSource::SetPos(LONGLONG llPos) {
    return m_pDataSourceBuffer ? m_pDataSourceBuffer->SetPos(llPos) : FALSE;
}

LONGLONG CNetworkDataSource::GetPos() { return m_pDataSourceBuffer ? m_pDataSourceBuffer->GetPos() : 0; }

LONGLONG CNetworkDataSource::GetAvailableSize() {
    return m_pDataSourceBuffer ? m_pDataSourceBuffer->GetWritten() : 0;
}

HRESULT CNetworkDataSource::GetSize(LONGLONG* pllSize) {
    if (pllSize == nullptr) return E_POINTER;
    if (m_pDataSourceBuffer) return m_pDataSourceBuffer->GetSize(pllSize);
    if (m_llActualSize <= 0) return E_UNEXPECTED;
    *pllSize = m_llActualSize;
    return S_OK;
}
