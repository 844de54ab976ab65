// Finding the way back after damaged data: the parse passes over bytes up
// to the next Cluster whose header is followed by its Timecode, and goes on
// from there. Every stretch passed over is logged and counted for the
// validation report, so a damaged recording never reads as a whole one.
#include <algorithm>

#include "log/FILELog.h"
#include "matroska/MkvElementIds.h"
#include "matroska/CMkvParser.h"

namespace {
// Cluster ID, the longest size, the Timecode ID and its size byte.
constexpr std::uint32_t kProbeBytes = 4 + 8 + 2;
constexpr std::uint32_t kScanChunk = 4096;
// Stretches listed by position in the report; the rest are only counted.
constexpr std::size_t kListedRegions = 32;

bool LooksLikeCluster(const std::uint8_t* p, std::uint64_t position, std::uint64_t totalLength) {
    if (!std::equal(mkvid::kClusterIdBytes, mkvid::kClusterIdBytes + 4, p)) return false;
    const int sizeLength = EBMLNumber::LengthFromFirstByte(p[4]);
    if (sizeLength == 0) return false;
    EBMLDataSize size;
    for (int i = 0; i < sizeLength; ++i) size.AddByte(p[4 + i]);
    const bool unknown = size.Value() == (std::uint64_t{1} << (7 * sizeLength)) - 1;
    if (!unknown && totalLength > 0 && size.Value() > totalLength - std::min(totalLength, position)) return false;
    // The Timecode comes first in every Cluster, with a size of 1 to 8 bytes.
    const std::uint8_t* timecode = p + 4 + sizeLength;
    return timecode[0] == mkvid::kTimecodeIdByte && timecode[1] >= 0x81 && timecode[1] <= 0x88;
}
}  // namespace

bool CMkvParser::StartResync(std::uint64_t damageStart) {
    m_ullDamageStart = damageStart;
    m_ullClusterEnd = 0;
    m_bClusterEntered = false;
    m_vecLaceSizes.clear();
    m_iState = STATE_RESYNC;
    return false;
}

bool CMkvParser::StepResync() {
    for (;;) {
        if (m_fifo.Count() < kProbeBytes) {
            // Push mode: the bytes scanned so far are consumed; the scan goes
            // on with the next buffer.
            if (!m_bPull) m_ullStepStart = m_ullPosition;
            if (!EnsureAvailable(kProbeBytes)) {
                m_ullPosition += m_fifo.Discard(m_fifo.Count());
                EndResync(true);
                return true;
            }
        }
        std::uint8_t bytes[kScanChunk];
        const std::uint32_t n = m_fifo.Peek(bytes, 0, kScanChunk);
        for (std::uint32_t i = 0; i + kProbeBytes <= n; ++i) {
            if (bytes[i] != mkvid::kClusterIdBytes[0] || !LooksLikeCluster(bytes + i, m_ullPosition + i, m_ullTotalLength))
                continue;
            m_ullPosition += m_fifo.Discard(i);
            EndResync(false);
            return false;
        }
        // Keep the last bytes: a Cluster header may start among them.
        m_ullPosition += m_fifo.Discard(n - (kProbeBytes - 1));
    }
}

void CMkvParser::EndResync(bool atEnd) {
    const std::uint64_t bytes = m_ullPosition - std::min(m_ullPosition, m_ullDamageStart);
    ++m_analysis.nDamagedRegions;
    m_analysis.llDamagedBytes += bytes;
    if (m_analysis.vecDamagedRegions.size() < kListedRegions)
        m_analysis.vecDamagedRegions.emplace_back(m_ullDamageStart, bytes);
    if (atEnd) {
        FILE_LOG(LOG_WARNING) << "CMkvParser: damaged data at position " << m_ullDamageStart
                              << "; no readable Cluster follows (" << bytes << " bytes passed over)";
        return;
    }
    FILE_LOG(LOG_WARNING) << "CMkvParser: damaged data at position " << m_ullDamageStart << "; " << bytes
                          << " bytes passed over, parsing resumes at the Cluster at position " << m_ullPosition;
    m_iState = STATE_CLUSTER_LOOP;
}
