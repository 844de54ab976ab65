// Facts gathered for the validation report while a recording is opened and
// its frames are delivered: file-name checks, the NAL content of every video
// sample and the cutting of MPEG audio samples into frames.
#include <algorithm>
#include <cstring>

#include "h264/SpsReader.h"
#include "mp4/CMp4Parser.h"
#include "util/RecordingTime.h"
#include "util/StringHelpers.h"

namespace {

// Bytes the cutter wants buffered before it looks for a frame, and the two
// sizes of a 128 kbit/s 44.1 kHz MPEG-1 Layer III frame.
constexpr std::uint32_t kMp3Window = 422;
constexpr std::uint32_t kMp3ShortFrame = 417;
constexpr std::uint32_t kMp3LongFrame = 418;

bool IsMp3Sync(const std::uint8_t* p, std::size_t available) {
    if (available < 3) return false;
    const std::uint8_t rate = p[2] & 0xF0;
    return p[0] == 0xFF && p[1] >= 0xE0 && rate != 0 && rate != 0xF0;
}

}  // namespace

void CMp4Parser::CheckFileName(const std::string& path) {
    if (!m_results.strFileName.empty()) return;
    const std::size_t slash = path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    m_results.strFileName = name;
    std::string timeName;
    if (name.size() <= 28) {
        timeName = name;
    } else {
        const std::size_t last = name.rfind('_');
        // A continuation file: "..._2.mp4".
        if (last != std::string::npos && last + 6 == name.size()) timeName = name.substr(0, last) + ".mp4";
    }
    if (!timeName.empty()) {
        RecordingTime time;
        time.ParseFileName(timeName);
        m_results.strNameTime = time.FormatDisplay();
        m_results.bNameTimeValid = time.Valid;
    }
    const std::size_t underscore = name.find('_');
    if (underscore != std::string::npos) {
        m_results.strNamePrefix = name.substr(0, underscore);
        m_results.bNamePrefixNumeric = IsNumeric(m_results.strNamePrefix);
    }
}

void CMp4Parser::TakeVideoStatistics(const std::uint8_t* data, std::uint32_t size, bool key) {
    Mp4AnalysisResults& r = m_results;
    ++r.nVideoFrames;
    ++(key ? r.nKeyFrames : r.nNonKeyFrames);
    std::vector<NalEntry> entries;
    const std::uint32_t lengthSize = static_cast<std::uint32_t>(std::max(r.nNalLengthSize, 0));
    if (ScanFrameNals(data, size, lengthSize, entries) == 0) return;

    auto firstOf = [&](std::uint32_t type) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].type == type) return static_cast<int>(i);
        return -1;
    };
    const int sei = firstOf(6), aud = firstOf(9), idr = firstOf(5), sps = firstOf(7), pps = firstOf(8),
              nonIdr = firstOf(1);
    if (!m_bKeyFrameSeen && entries.size() == 1 && sei == 0) {
        // A key frame made only of an SEI: the real one follows.
        m_bSeiOnlyPending = true;
        if (key) --r.nKeyFrames, --r.nVideoFrames;
    }
    if (aud >= 0) r.bAccessUnitDelimiters = true;

    // Which parameter sets came with an I or IDR slice.
    auto classify = [&](std::uint32_t& seiSpsPps, std::uint32_t& spsPps, std::uint32_t& ppsNoSps,
                        std::uint32_t& noPps) {
        if (sei >= 0 && sps >= 0 && pps >= 0) {
            ++seiSpsPps;
        } else if (sps >= 0 && pps >= 0) {
            if (m_bSeiOnlyPending) {
                ++seiSpsPps;
                m_bSeiOnlyPending = false;
            } else {
                ++spsPps;
            }
        } else if (pps >= 0) {
            ++ppsNoSps;
        } else {
            ++noPps;
        }
    };
    if (nonIdr >= 0) {
        const NalEntry& unit = entries[static_cast<std::size_t>(nonIdr)];
        SliceHeaderStart header;
        if (unit.length > 1)
            ReadSliceHeaderStart(data + unit.offset + 1, std::min<std::uint32_t>(500, unit.length - 1),
                                 m_sampleDescriptionSps, header);
        switch (header.slice_type % 5) {
            case 2:
                classify(r.nIFrameSeiSpsPps, r.nIFrameSpsPps, r.nIFramePpsNoSps, r.nIFrameNoPps);
                if (!key) --r.nNonKeyFrames, ++r.nKeyFrames;
                break;
            case 0:
                ++r.nPFrames;
                break;
            case 1:
                ++r.nBFrames;
                break;
            default:
                break;
        }
    }
    if (idr >= 0) classify(r.nIdrSeiSpsPps, r.nIdrSpsPps, r.nIdrPpsNoSps, r.nIdrNoPps);
    if (key) m_bKeyFrameSeen = true;
}

void CMp4Parser::CheckMp3Frames(const std::uint8_t* data, std::uint32_t size, std::uint32_t frameNumber) {
    if (!IsMp3Sync(data, size)) ++m_results.nAudioSyncErrors;
    const Mp4Track* audio = AudioTrack();
    const bool lastSample = audio && frameNumber == audio->m_uiNumberOfSamples;
    CRingBuffer& ring = *m_mp3Ring;
    std::uint8_t* scratch = m_mp3Scratch.data();
    const LONG capacity = ring.Capacity();

    // Cuts the buffered bytes into frames; `last` flushes the final frames.
    auto cut = [&](bool last) {
        while (ring.Count() >= static_cast<LONG>(kMp3Window)) {
            const LONG count = ring.Count();
            std::memset(scratch, 0, kMp3ScratchSize);
            ring.Read(scratch, count);
            const std::uint32_t e = static_cast<std::uint32_t>(count);
            std::uint32_t i = 0;
            while (e - i >= kMp3Window && !IsMp3Sync(scratch + i, e - i)) ++i;
            if (e - i < kMp3Window && !last) {
                ring.Write(scratch + i, static_cast<LONG>(e - i));
                return;
            }
            std::uint32_t next = 0;
            for (std::uint32_t j = i + kMp3ShortFrame; j + 3 <= e; ++j) {
                if (IsMp3Sync(scratch + j, e - j)) {
                    next = j;
                    break;
                }
            }
            if (next == 0) {
                if (!last) ring.Write(scratch + i, static_cast<LONG>(e - i));
                return;
            }
            const std::uint32_t g = next - i;
            m_vecMp3Frames.emplace_back(scratch + i, g);
            const std::uint32_t rest = e - i - g;
            if (last) {
                if (IsMp3Sync(scratch + i, e - i) && (rest == kMp3ShortFrame || rest == kMp3LongFrame))
                    m_vecMp3Frames.emplace_back(scratch + next, rest);
                return;
            }
            if (rest) ring.Write(scratch + next, static_cast<LONG>(rest));
        }
    };

    // The sample goes in as it fits; a full buffer in which no frame could be
    // found is dropped rather than waited on (this thread is its only reader).
    std::uint32_t fed = 0;
    if (size == 0 && lastSample) cut(true);
    while (fed < size) {
        LONG room = capacity - ring.Count();
        if (room <= 0) {
            ring.Reset();
            room = capacity;
        }
        const std::uint32_t chunk = std::min<std::uint32_t>(size - fed, static_cast<std::uint32_t>(room));
        ring.Write(data + fed, static_cast<LONG>(chunk));
        fed += chunk;
        cut(lastSample && fed == size);
    }
}
