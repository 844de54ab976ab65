// RurOv AVI recordings: their headers stand in for the camera-parameter XML,
// and the index chunk is cut out of a downloaded tail.
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "KVZSourceFilter.h"
#include "avi/AviFormat.h"
#include "log/FILELog.h"
#include "sidefiles/AviHeaderReader.h"
#include "win32/Paths.h"
#include "win32/Strings.h"

namespace {

// Picks the mode from the picture size and the number of audio channels. 640x480 decides alone,
// before the audio is looked at. For the other sizes two channels mean a RUROV3 mode and one or
// none a RUROV4 mode: 1280x720 with one channel gives RUROV4_HD_VIDEO_MODE. A combination not
// listed, such as 1920x1080 in stereo, keeps the current mode.
VIDEO_MODE RurOvModeOf(const AviHeaderInfo& info, VIDEO_MODE current) {
    const auto is = [&](std::uint32_t w, std::uint32_t h) { return info.width == w && info.height == h; };
    if (is(640, 480)) return RUROV2_VIDEO_MODE;
    if (info.audioChannels > 2) return current;
    const bool stereo = info.audioChannels == 2;
    if (is(848, 480)) return stereo ? RUROV3_SD_VIDEO_MODE : RUROV4_SD_VIDEO_MODE;
    if (is(1280, 720)) return stereo ? RUROV3_HD_VIDEO_MODE : RUROV4_HD_VIDEO_MODE;
    if (is(1920, 1080) && !stereo) return RUROV4_FHD_VIDEO_MODE;
    return current;
}

// Saturates instead of dropping the high bits: a plain cast would turn 4294967312 into 16, a
// plausible but wrong position, where this gives 4294967295.
std::uint32_t Clamp32(std::uint64_t value) {
    return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(value);
}

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

}  // namespace

// Returns the first match from the front, or -1. Four bytes are compared whatever the pattern's
// length, so the pattern must have at least four; data shorter than that never matches.
int IndexOfBytes(const char* data, int length, const char* pattern) {
    if (data == nullptr || pattern == nullptr || length <= 0) return -1;
    for (int start = 0; start + 4 <= length; ++start) {
        if (std::memcmp(data + start, pattern, 4) == 0) return start;
    }
    return -1;
}

// On failure the record and the mode stay as they were, since the headers are first read into a
// local.
BOOL CKVZSourceFilter::ReadAviHeaders(const std::string& path) {
    if (path.empty() || !PathFileExistsA(path.c_str())) return FALSE;
    AviHeaderInfo info;
    avi::CutIdx1 cut;
    if (!ReadAviFileHeaders(path, &info, &cut)) return FALSE;
    // An index cut short plays by its whole entries and the movi list after
    // them; the splitter tells the cut.
    if (cut.fileSize != 0) {
        FILE_LOG(LOG_WARNING) << "CKVZSourceFilter::ReadAviHeaders() - " << path << ": " << avi::CutIdx1Notice(cut);
    }
    TakeAviHeaders(info);
    return TRUE;
}

// The same for bytes that come through a callback instead of a named file. No CutIdx1 is passed,
// so a cut index is not logged on this path.
BOOL CKVZSourceFilter::ReadAviHeaders(const avi::AviReadAt& readAt, std::uint64_t walkEnd) {
    AviHeaderInfo info;
    if (!ReadAviHeaderInfo(readAt, walkEnd, &info)) return FALSE;
    TakeAviHeaders(info);
    return TRUE;
}

// Overwrites only the fields the headers supply and leaves the rest of the record alone. The
// picture size goes to index 1, where the XML readers put the size of the first channel.
void CKVZSourceFilter::TakeAviHeaders(const AviHeaderInfo& info) {
    m_XMLData.dFrameRate = info.framesPerSecond;
    m_XMLData.nVideoStart = info.videoStart;
    m_XMLData.nAviIdx = Clamp32(info.indexPosition);
    m_XMLData.nAviIdxSize = Clamp32(info.indexSize);
    m_XMLData.nAudioScale = info.audioScale;
    m_XMLData.nAudioRate = info.audioRate;
    m_XMLData.nAudioStart = info.audioStart;
    m_XMLData.nAudioLength = info.audioLength;
    m_XMLData.nWidth[1] = static_cast<std::int32_t>(Clamp32(info.width));
    m_XMLData.nHeight[1] = static_cast<std::int32_t>(Clamp32(info.height));
    SetVideoModeInternal(RurOvModeOf(info, GetVideoModeInternal()));
    m_bXMLDataValid = TRUE;
}

// Fills in the size of an index whose position alone is known, taking it to run to the end of the
// file. The 8 bytes are the chunk's header: with a file of 10000 bytes and the index at 9000, the
// size is 992. A size already known is kept, and a result that is not positive leaves it 0.
void CKVZSourceFilter::CompleteAviIndexSize() {
    if (m_XMLData.nAviIdx == 0 || m_XMLData.nAviIdxSize != 0) return;
    const LONGLONG size = m_llFileSize - static_cast<LONGLONG>(m_XMLData.nAviIdx) - 8;
    if (size > 0) m_XMLData.nAviIdxSize = Clamp32(static_cast<std::uint64_t>(size));
}

// On entry the file holds the end of the recording; on success it holds just the index chunk,
// header included, and the record has the chunk's place in the whole recording.
BOOL CKVZSourceFilter::UpdateAviIndex(const char* szFileName, LONGLONG llRecordingSize, LONGLONG* pllIndexSize,
                                      LONGLONG* pllIndexOffset) {
    if (szFileName == nullptr) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::UpdateAviIndex(EXITING) - szFileName is NULL";
        return FALSE;
    }
    // A dot counts as an extension only after the last slash: "a/tail.avi" gives "a/tail.tmp", but
    // "a.b/tail" gives "a.b/tail.tmp".
    const std::string tailName = szFileName;
    const size_t dot = tailName.find_last_of('.');
    const size_t slash = tailName.find_last_of('/');
    const std::string tempName =
        ((dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? tailName.substr(0, dot)
                                                                                   : tailName) +
        ".tmp";

    FilePtr input(std::fopen(szFileName, "rb"), &std::fclose);
    if (!input || fseeko(input.get(), 0, SEEK_END) != 0) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::UpdateAviIndex(EXITING) - IndexOfBytes() FAILED";
        return FALSE;
    }
    const LONGLONG size = ftello(input.get());
    // Only the last kAviTailSize bytes are searched, so a match is relative to start, which has to
    // be added back for a file position.
    const LONGLONG start = size > kAviTailSize ? size - kAviTailSize : 0;
    if (m_AviTailBuffer.empty()) m_AviTailBuffer.resize(static_cast<size_t>(kAviTailSize));
    size_t got = 0;
    if (size > 0 && fseeko(input.get(), start, SEEK_SET) == 0) {
        got = std::fread(m_AviTailBuffer.data(), 1, static_cast<size_t>(size - start), input.get());
    }

    // The index is the last chunk, found from the end.
    const LONGLONG found = avi::FindTrailingIdx1(m_AviTailBuffer.data(), got, static_cast<std::uint64_t>(size - start));
    if (found < 0) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::UpdateAviIndex(EXITING) - IndexOfBytes() FAILED";
        return FALSE;
    }

    {
        // The block closes the output before the rename below.
        FilePtr output(std::fopen(tempName.c_str(), "wb"), &std::fclose);
        bool copied = output && fseeko(input.get(), start + found, SEEK_SET) == 0;
        std::vector<char> block(64 * 1024);
        while (copied) {
            const size_t n = std::fread(block.data(), 1, block.size(), input.get());
            if (n == 0) break;
            copied = std::fwrite(block.data(), 1, n, output.get()) == n;
        }
        // A read of 0 bytes ends the loop at the end of the file and on an error alike; ferror
        // tells them apart, so a partial copy does not replace the tail.
        copied = copied && !std::ferror(input.get()) && std::fflush(output.get()) == 0;
        if (!copied) {
            output.reset();
            std::remove(tempName.c_str());
            FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::UpdateAviIndex(EXITING) - DeleteFile() FAILED";
            return FALSE;
        }
    }
    input.reset();
    // One rename replaces the tail, so a failure never loses it.
    if (std::rename(tempName.c_str(), szFileName) != 0) {
        std::remove(tempName.c_str());
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::UpdateAviIndex(EXITING) - rename() FAILED";
        return FALSE;
    }
    // The tail ends where the recording ends, so the offset is counted back from the recording's
    // size. With a tail of 1000 bytes, the chunk at 592 and a recording of 1000000 bytes, the size
    // is 1000 - 592 - 8 = 400 and the offset 999592.
    const LONGLONG indexSize = size - (start + found) - 8;
    const LONGLONG indexOffset = llRecordingSize - indexSize - 8;
    if (pllIndexSize) *pllIndexSize = indexSize;
    if (pllIndexOffset) *pllIndexOffset = indexOffset;
    m_XMLData.nAviIdxSize = Clamp32(static_cast<std::uint64_t>(indexSize));
    m_XMLData.nAviIdx = indexOffset > 0 ? Clamp32(static_cast<std::uint64_t>(indexOffset)) : 0;
    return TRUE;
}
