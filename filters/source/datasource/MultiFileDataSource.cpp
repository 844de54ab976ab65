/*
 * Presents a list of local files as one continuous byte stream and prepares the set for playback.
 * Construction opens and measures the files in order, and the measured sizes turn a position in
 * the set into a file and an offset within it. Reads, seeks and the span checks share one current
 * part and each handle's own file pointer, so code that moves them must put them back before
 * playback reads. OpenFiles needs the video mode set beforehand; it then parses every Matroska or
 * MP4 file, or checks a KVZ set for files out of order or overlapping.
 */
#include "datasource/MultiFileDataSource.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

#include "KVZSourceFilter.h"
#include "datasource/ContainerModes.h"
#include "datasource/MkvTailRefresh.h"
#include "datasource/TextHelpers.h"
#include "log/FILELog.h"
#include "mp4/Mp4Parser.h"
#include "util/FailureWords.h"
#include "win32/FileApi.h"
#include "win32/LastError.h"

CMultiFileDataSource::CMultiFileDataSource(CKVZSourceFilter* pFilter, const std::vector<std::wstring>& files,
                                           BOOL bClearCache, BOOL bPlayLocal)
    : CDataSource(pFilter, bClearCache, bPlayLocal) {
    if (files.empty()) {
        FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::CMultiFileDataSource(EXITING) - vecFiles.size() is zero";
    }
    // Every handle starts invalid, so OpenPart can tell a file not yet opened and the destructor
    // closes just those that were.
    m_vecHandles.assign(files.size(), INVALID_HANDLE_VALUE);
    for (size_t i = 0; i < files.size(); ++i) {
        // The name goes in before the open because OpenPart checks its index against m_vecFiles.
        // The size follows only on success, so a failure leaves one more name than sizes: if the
        // second of three files fails, there are two names and one size, and AllPartsMeasured is
        // false.
        m_vecFiles.push_back(files[i]);
        LARGE_INTEGER size{};
        if (!OpenPart(static_cast<int>(i)) || !GetFileSizeEx(m_vecHandles[i], &size)) {
            // The set stays incomplete; GetSize and OpenFiles then refuse it.
            m_nUnopenedPart = static_cast<int>(i);
            // Taken before the log line, as any later system call may replace the thread's last
            // error.
            m_dwUnopenedError = GetLastError();
            FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::CMultiFileDataSource(EXITING) - OpenPart() FAILED";
            break;
        }
        m_llTotalLength += size.QuadPart;
        m_vecPartSizes.push_back(static_cast<ULONGLONG>(size.QuadPart));
    }
    if (!files.empty()) m_pFilter->SetLocalFilename(files.front());
    m_bNameValid = TRUE;
}

CMultiFileDataSource::~CMultiFileDataSource() {
    for (HANDLE handle : m_vecHandles) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
}

HRESULT CMultiFileDataSource::Open(LPCWSTR, BOOL, LONGLONG, DWORD) { return E_INVALIDARG; }

// A system code of 0 becomes E_FAIL, because HRESULT_FROM_WIN32(0) is S_OK and would report the
// failed part as opened. Code 2, for example, gives 0x80070002.
HRESULT CMultiFileDataSource::UnopenedPartCode() const {
    if (m_nUnopenedPart < 0) return S_OK;
    return m_dwUnopenedError != 0 ? HRESULT_FROM_WIN32(m_dwUnopenedError) : E_FAIL;
}

std::wstring CMultiFileDataSource::UnopenedPartReason() const {
    if (m_nUnopenedPart < 0) return {};
    return L"the file " + m_vecFiles[static_cast<size_t>(m_nUnopenedPart)] + L" of the set could not be opened: " +
           failuretext::FailureWords(UnopenedPartCode());
}

// Makes a part current, opening its file on first use and keeping the handle for the life of the
// object. The file pointer is not touched: a part used before is still where its last read or seek
// left it, so callers that need a certain place must seek. On failure the current part stays as it
// was.
BOOL CMultiFileDataSource::OpenPart(int index) {
    if (index == m_nCurrentPart) return TRUE;
    if (index < 0 || static_cast<size_t>(index) >= m_vecFiles.size()) return FALSE;
    HANDLE& handle = m_vecHandles[static_cast<size_t>(index)];
    if (handle == INVALID_HANDLE_VALUE) {
        // Full sharing lets other programs go on writing, renaming or deleting the file while the
        // set holds it open.
        handle = CreateFileW(m_vecFiles[static_cast<size_t>(index)].c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
        if (handle == INVALID_HANDLE_VALUE) return FALSE;
    }
    m_nCurrentPart = index;
    return TRUE;
}

// Fills the buffer across file borders. With parts of 100 and 50 bytes and the position at 90, a
// read of 30 takes 10 bytes from the first part and 20 from the second, and GetPos then gives 120.
// Fewer bytes than asked come back at the end of the set.
DWORD CMultiFileDataSource::Read(BYTE* pBuffer, DWORD dwCount) {
    if (m_nCurrentPart < 0 || m_vecHandles[static_cast<size_t>(m_nCurrentPart)] == INVALID_HANDLE_VALUE) {
        FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::Read(EXITING) - m_hFile == INVALID_HANDLE_VALUE";
        return 0;
    }
    DWORD total = 0;
    while (total < dwCount) {
        DWORD got = 0;
        if (!ReadFile(m_vecHandles[static_cast<size_t>(m_nCurrentPart)], pBuffer + total, dwCount - total, &got,
                      nullptr)) {
            return total;
        }
        total += got;
        // A read that ends exactly at a part's end stays on that part. GetPos gives the same value
        // as for the start of the next one, and the next Read finds no bytes here and moves on.
        if (total == dwCount) break;
        // This part is exhausted: go on at the start of the next one.
        const int next = m_nCurrentPart + 1;
        if (static_cast<size_t>(next) >= m_vecFiles.size()) break;
        if (!OpenPart(next)) {
            FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::Read(EXITING) - OpenPart(" << next << ") FAILED";
            return 0;
        }
        LARGE_INTEGER zero{};
        // The next part may have been read before, so its pointer is put back to its first byte.
        if (!SetFilePointerEx(m_vecHandles[static_cast<size_t>(next)], zero, nullptr, FILE_BEGIN)) return total;
    }
    return total;
}

// Walks the parts, adding up their sizes, until one ends after the wanted position. A set that is
// not fully measured is refused, since the starts of its parts are not all known.
BOOL CMultiFileDataSource::SetPos(LONGLONG llPos) {
    if (llPos < 0 || !AllPartsMeasured()) return FALSE;
    LONGLONG partStart = 0;
    for (size_t i = 0; i < m_vecPartSizes.size(); ++i) {
        const LONGLONG partEnd = partStart + static_cast<LONGLONG>(m_vecPartSizes[i]);
        // The strict comparison puts a border position at the start of the following part and
        // skips empty files. With sizes 100, 0 and 50, position 100 lands on byte 0 of the third
        // part, and 150 matches none and gives FALSE.
        if (partEnd > llPos) {
            if (!OpenPart(static_cast<int>(i))) {
                FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::SetPos(EXITING) - OpenPart(" << i << ") FAILED";
                return FALSE;
            }
            LARGE_INTEGER distance{};
            distance.QuadPart = llPos - partStart;
            LARGE_INTEGER reached{};
            if (!SetFilePointerEx(m_vecHandles[i], distance, &reached, FILE_BEGIN)) return FALSE;
            return reached.QuadPart == distance.QuadPart;
        }
        partStart = partEnd;
    }
    return FALSE;
}

// Adds the sizes of the parts before the current one to that part's file pointer. At the end of
// the last part this equals the total length, which IsEndOfData compares it with. A failure gives
// 0, the same value as the start of the set.
LONGLONG CMultiFileDataSource::GetPos() {
    if (m_nCurrentPart < 0) return 0;
    const size_t current = static_cast<size_t>(m_nCurrentPart);
    if (m_vecHandles[current] == INVALID_HANDLE_VALUE) return 0;
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    // Moving by zero from the current place only reports the pointer.
    if (!SetFilePointerEx(m_vecHandles[current], zero, &position, FILE_CURRENT)) return 0;
    LONGLONG before = 0;
    for (size_t i = 0; i < current && i < m_vecPartSizes.size(); ++i) before += static_cast<LONGLONG>(m_vecPartSizes[i]);
    return before + position.QuadPart;
}

// Local files need no waiting, so the whole set counts as available; an incomplete or empty one
// gives 0.
LONGLONG CMultiFileDataSource::GetAvailableSize() {
    LONGLONG size = 0;
    if (FAILED(GetSize(&size))) return 0;
    return size;
}

HRESULT CMultiFileDataSource::GetSize(LONGLONG* pllSize) {
    if (pllSize == nullptr) return E_POINTER;
    // A set of nothing but empty files is refused here too, even when each was opened and
    // measured.
    if (m_llTotalLength <= 0) {
        FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::GetSize(EXITING) - m_llTotalLength is zero";
        return E_UNEXPECTED;
    }
    // A part that could not be opened or measured would shift every later position.
    if (!AllPartsMeasured()) {
        FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::GetSize(EXITING) - not every file of the set could be opened";
        return E_UNEXPECTED;
    }
    *pllSize = m_llTotalLength;
    return S_OK;
}

HRESULT CMultiFileDataSource::OpenFiles() {
    const VIDEO_MODE mode = GetVideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::OpenFiles(EXITING) - videoMode == UNDEF_VIDEO_MODE";
        return E_UNEXPECTED;
    }
    if (m_vecFiles.empty()) {
        FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::OpenFiles(EXITING) - m_vecFiles.size() is zero";
        return E_UNEXPECTED;
    }
    if (!AllPartsMeasured()) {
        FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::OpenFiles(EXITING) - not every file of the set could be opened";
        return E_FAIL;
    }
    // The constructor leaves the last part it opened current, so the first is chosen again before
    // anything reads.
    if (!OpenPart(0)) {
        FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::OpenFiles(EXITING) - OpenPart(0) FAILED";
        return E_FAIL;
    }
    // The container is taken from the mode as it stands on entry; the Matroska and MP4 parses then
    // replace that mode with the one found in the first file.
    const Container container = ContainerOf(mode);
    if (container == Container::Matroska) return ParseMatroskaSet();
    if (container == Container::Mp4) return ParseMp4Set();
    if (container == Container::Kvz) return RefuseOverlappingKvzFiles();
    return S_OK;
}

// Makes the part current and moves its pointer, so the stream position is lost and the caller has
// to restore it. The result is empty when the part cannot be opened or positioned, and shorter
// than asked when the file ends or a read fails.
std::vector<BYTE> CMultiFileDataSource::ReadPartBytes(size_t index, LONGLONG offset, size_t length) {
    std::vector<BYTE> bytes;
    if (!OpenPart(static_cast<int>(index))) return bytes;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    if (!SetFilePointerEx(m_vecHandles[index], distance, nullptr, FILE_BEGIN)) return bytes;
    bytes.resize(length);
    size_t total = 0;
    while (total < length) {
        DWORD got = 0;
        if (!ReadFile(m_vecHandles[index], bytes.data() + total, static_cast<DWORD>(length - total), &got, nullptr) ||
            got == 0) {
            break;
        }
        total += got;
    }
    // Cuts off the zero bytes that no read filled, so a search cannot take them for file content.
    bytes.resize(total);
    return bytes;
}

CMultiFileDataSource::KvzSpans CMultiFileDataSource::KvzFileSpans(size_t index) {
    // Two of the largest boxes: a whole picture box starts among them
    // wherever they are cut from the file.
    constexpr ULONGLONG kSearchBytes = kvz::kCutSearchBytes;
    const ULONGLONG size = m_vecPartSizes[index];
    // In a file shorter than the search length, head and tail are the same bytes: the length is
    // the whole size and the tail starts at 0.
    const size_t length = static_cast<size_t>(std::min(size, kSearchBytes));
    const std::vector<BYTE> head = ReadPartBytes(index, 0, length);
    const std::vector<BYTE> tail = ReadPartBytes(index, static_cast<LONGLONG>(size - length), length);
    KvzSpans spans;
    for (size_t camera = 0; camera < spans.size(); ++camera) {
        const auto stream = static_cast<std::uint16_t>(camera == 0 ? kvz::kVideo1 : kvz::kVideo2);
        const kvz::PictureTimes begins = kvz::PictureTimesIn(head.data(), head.size(), stream);
        const kvz::PictureTimes ends = kvz::PictureTimesIn(tail.data(), tail.size(), stream);
        // A span needs its start from the head and its end from the tail. A camera seen in one of
        // them only is logged and left out; one seen in neither is left out without a message, as
        // in a recording with a single camera.
        if (begins.found && ends.found) {
            spans[camera] = {true, begins.first, ends.last};
        } else if (begins.found || ends.found) {
            FILE_LOG(LOG_WARNING) << "CMultiFileDataSource::OpenFiles() - no picture of camera " << camera + 1
                                  << " found in the " << (begins.found ? "last" : "first") << " " << length
                                  << " bytes of " << Narrow(m_vecFiles[index])
                                  << ": whether that camera overlaps itself in the set's files is not checked";
        }
    }
    return spans;
}

// The files of a KVZ set keep their own recording clock, and the parse
// orders each block of bytes by time: a file whose camera starts before that
// camera's part of the file before it ends would have its pictures mixed
// with that file's, and a seek into the overlap would land in either. Such a
// set is refused; sets whose files touch or leave gaps play as they are. Each
// camera is compared with itself only: one camera's last pictures may lie
// after the other's first pictures of the next file without any mixing. A
// file that starts earlier than the one before it counts as a turn of the
// 32-bit clock later, as the set's start times count it, so only a start
// inside the previous file's span (measured forward from its start) is an
// overlap.
//
// The parse puts a camera's time below that camera's first time in the set
// a turn of the clock later, and no other time: a file listed after one that
// it lies before on that clock would have its pictures played among that
// file's, or the set would run back in time. Such a set is refused too.
HRESULT CMultiFileDataSource::RefuseOverlappingKvzFiles() {
    // Used only for the seconds in the failure text; the comparisons stay in whole ticks.
    constexpr double kTicksPerSecond = 90000.0;
    constexpr std::uint64_t kClockTurn = std::uint64_t{1} << 32;
    KvzSpans previous = KvzFileSpans(0);
    std::array<std::optional<std::uint32_t>, 2> setFirst;
    // Widens a 32-bit time to 64 bits so that times after a turn of the clock sort later. With a
    // first time of 4294967000, a time of 204 becomes 4294967500. The camera's setFirst must hold
    // a value before this is called.
    const auto onSetClock = [&](size_t camera, std::uint32_t time) {
        return time < *setFirst[camera] ? time + kClockTurn : std::uint64_t{time};
    };
    for (size_t camera = 0; camera < previous.size(); ++camera)
        if (previous[camera].found) setFirst[camera] = previous[camera].first;
    for (size_t i = 1; i < m_vecFiles.size(); ++i) {
        const KvzSpans current = KvzFileSpans(i);
        for (size_t camera = 0; camera < current.size(); ++camera) {
            const kvz::PictureTimes& before = previous[camera];
            const kvz::PictureTimes& after = current[camera];
            // A camera that first appears in a later file takes its first time in the set from
            // there.
            if (after.found && !setFirst[camera]) setFirst[camera] = after.first;
            if (!before.found || !after.found) continue;
            // With a first time of 1000 in the set, a file starting at 500000 after one starting
            // at 900000 is refused. One starting at 500 passes, as it counts a turn later.
            if (onSetClock(camera, after.first) < onSetClock(camera, before.first)) {
                FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::OpenFiles(EXITING) - " << Narrow(m_vecFiles[i])
                                    << " lies before " << Narrow(m_vecFiles[i - 1]) << " (camera " << camera + 1
                                    << ")";
                m_pFilter->NoteFailure(L"the files " + m_vecFiles[i - 1] + L" and " + m_vecFiles[i] +
                                       L" of the set are listed out of recording order (the second lies before the "
                                       L"first on the set's recording clock): they cannot be played as one "
                                       L"recording in this order; list the files in the order they were recorded");
                return E_FAIL;
            }
            // Both differences are unsigned and wrap, so they hold across a turn of the clock. A
            // span from 4294967000 to 704 is 1000 ticks long; a next file starting at 204 is 500
            // ticks into it and overlaps, while one starting at 1704 is 2000 ticks on and does
            // not.
            const std::uint32_t length = before.last - before.first;
            const std::uint32_t into = after.first - before.first;
            // Equality passes, so files that just touch are accepted, and a span of a single
            // picture, with length 0, overlaps nothing.
            if (into >= length) continue;
            const auto seconds = [&](std::uint32_t ticks) {
                // The largest 32-bit tick count prints as 47721.859 s, well within the buffer. For
                // example, 450000 ticks print as 5.000 s.
                wchar_t text[32];
                std::swprintf(text, std::size(text), L"%.3f s", ticks / kTicksPerSecond);
                return std::wstring(text);
            };
            FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::OpenFiles(EXITING) - " << Narrow(m_vecFiles[i])
                                << " starts inside " << Narrow(m_vecFiles[i - 1]) << " (camera " << camera + 1 << ")";
            m_pFilter->NoteFailure(L"the files " + m_vecFiles[i - 1] + L" and " + m_vecFiles[i] +
                                   L" of the set overlap in recording time (the second starts " + seconds(into) +
                                   L" after the first begins, before the first ends at " + seconds(length) +
                                   L"): they cannot be played as one recording; open each file on its own");
            return E_FAIL;
        }
        // Each file is compared with its direct neighbour, while setFirst carries the clock's
        // start through the whole set.
        previous = current;
    }
    // Reading heads and tails left the last file current and moved the pointers, so the stream
    // goes back to its first byte.
    if (!OpenPart(0) || !SetPos(0)) return E_FAIL;
    return S_OK;
}

HRESULT CMultiFileDataSource::ParseMatroskaSet() {
    for (size_t i = 0; i < m_vecFiles.size(); ++i) {
        const std::wstring& name = m_vecFiles[i];
        // Each file gets its own parser, so no tracks or positions carry over from the file
        // before. The same one then serves the tail parse, which needs the tracks it has just
        // read.
        std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_STARTUP);
        FILE_LOG(LOG_INFO) << "CMultiFileDataSource::Open() - CALLING MkvParser::ProcessFile(" << Narrow(name) << ")";
        if (!ProcessMkvFile(*parser, name, 0, false, false)) {
            FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::Open(EXITING) - MkvParser::ProcessFile(" << Narrow(name)
                                << ") FAILED";
            m_pFilter->NoteFailure(L"the Matroska container of " + name + L" is damaged: its headers could not be read");
            return E_FAIL;
        }
        MkvFileInfo info = parser->GetFileInfo();
        // The first file alone decides whether the set is playable and which video mode it has.
        if (i == 0) {
            std::wstring refusal;
            const MatroskaTrack* video = PlayableMkvVideoTrack(info, Narrow(name), &refusal);
            if (video == nullptr) {
                m_pFilter->NoteFailure(refusal);
                FILE_LOG(LOG_DEBUG) << "CMultiFileDataSource::Open(EXITING) - no playable video track in "
                                    << Narrow(name);
                return E_FAIL;
            }
            SetVideoMode(MatroskaModeFromSize(video->m_uiPixelWidth, video->m_uiPixelHeight));
        }
        // Each file's tail lies before its own end, not the set's.
        const LONGLONG fileSize = static_cast<LONGLONG>(m_vecPartSizes[i]);
        // The result is not checked: when no last picture is found, the file's record is still
        // kept and the open goes on.
        RefreshMkvTail(*parser, info, name, MkvTailStart(fileSize, info.m_ullCuesPosition));
        // Records are appended in the order of the files. A later failure leaves those already
        // added in the filter.
        m_pFilter->InterviewRoomMkvInfos().push_back(info);
    }
    return S_OK;
}

HRESULT CMultiFileDataSource::ParseMp4Set() {
    for (size_t i = 0; i < m_vecFiles.size(); ++i) {
        std::unique_ptr<Mp4Parser> parser;
        CreateMp4Parser(parser, PARSING_FOR_INDEXING);
        const std::string name = Narrow(m_vecFiles[i]);
        // The measured size of this one file is passed, not the length of the set.
        if (!parser->Open(name.c_str(), {.ppsOnKeyFrames = true}, static_cast<std::int64_t>(m_vecPartSizes[i]))) {
            return E_FAIL;
        }
        Mp4FileInfo info;
        parser->GetFileInfo(&info);
        if (i == 0) {
            // The video is looked up under key 0, and an entry holding no track is refused like a
            // missing one. As with Matroska, only the first file is examined and sets the mode for
            // all.
            const auto video = info.m_mapTracks.find(0);
            if (video == info.m_mapTracks.end() || !video->second) return E_FAIL;
            std::wstring refusal;
            const VIDEO_MODE mode = Mp4TrackMode(*video->second, name, &refusal);
            if (mode == UNDEF_VIDEO_MODE) {
                m_pFilter->NoteFailure(refusal);
                return E_FAIL;
            }
            SetVideoMode(mode);
        }
        m_pFilter->InterviewRoomMp4Infos().push_back(info);
    }
    return S_OK;
}
