#include "matroska/Mp3FrameCutter.h"

#include <algorithm>

namespace {
// 128 kbit/s, 44.1 kHz MPEG 1 Layer III frames are 417 or 418 bytes; a frame
// is only cut once the bytes of a whole one and the next header are there.
constexpr std::size_t kMinFrame = 417;
constexpr std::size_t kCutWindow = 422;
// A frame still open past this many bytes (damaged or silent-zeroed sound
// without a sync word) keeps only its header and the bytes a sync may still
// start in; its size is counted, not held.
constexpr std::size_t kMaxHeld = 64 * 1024;
constexpr std::size_t kHeaderBytes = 4;
}  // namespace

bool CMp3FrameCutter::IsSync(const std::uint8_t* p) {
    return p[0] == 0xFF && p[1] >= 0xE0 && p[2] >= 0x10 && p[2] <= 0xEF;
}

void CMp3FrameCutter::Add(const std::uint8_t* data, std::uint32_t size, bool atEnd) {
    m_pending.insert(m_pending.end(), data, data + size);
    Cut(atEnd);
}

void CMp3FrameCutter::AddFrame(std::size_t start, std::size_t end) {
    m_frames.push_back(std::make_shared<MP3_FRAME>(&m_pending[start], static_cast<DWORD>(end - start + m_dropped)));
    m_dropped = 0;
    m_scanFrom = 0;
}

void CMp3FrameCutter::Cut(bool atEnd) {
    while (m_pending.size() >= kCutWindow) {
        const std::size_t size = m_pending.size();
        std::size_t first = 0;
        if (m_scanFrom == 0) {
            const std::size_t searchEnd = size - kCutWindow + 1;
            while (first < searchEnd && !IsSync(&m_pending[first])) ++first;
            if (first == searchEnd) {
                m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(searchEnd));
                if (!atEnd) return;
                continue;
            }
            m_scanFrom = first + kMinFrame;
        }
        // An open frame resumes its search where the last one stopped, so a
        // long stretch without a sync is read once, not once per block.
        std::size_t next = m_scanFrom;
        while (next + 3 <= size && !IsSync(&m_pending[next])) ++next;
        if (next + 3 > size) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(first));
            m_scanFrom = next - first;
            Compact();
            return;
        }
        AddFrame(first, next);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(next));
    }
}

void CMp3FrameCutter::Compact() {
    if (m_pending.size() <= kMaxHeld || m_scanFrom <= kHeaderBytes || m_scanFrom > m_pending.size()) return;
    m_dropped += m_scanFrom - kHeaderBytes;
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes),
                    m_pending.begin() + static_cast<std::ptrdiff_t>(m_scanFrom));
    m_scanFrom = kHeaderBytes;
}

void CMp3FrameCutter::Flush() {
    while (!m_pending.empty()) {
        std::size_t size = m_pending.size();
        if (size + m_dropped < kMinFrame) {
            if (!m_frames.empty()) m_frames.back()->ActualSize += static_cast<DWORD>(size);
            break;
        }
        std::size_t first = 0;
        if (m_dropped == 0) {
            while (first + 3 <= size && !IsSync(&m_pending[first])) ++first;
            if (first + 3 > size) break;
        }
        // Bytes dropped from an open frame put everything after its header
        // well past the shortest frame.
        std::size_t next = m_dropped == 0 ? first + kMinFrame + 1 : kHeaderBytes;
        while (next + 3 <= size && !IsSync(&m_pending[next])) ++next;
        if (next + 3 > size) {
            AddFrame(first, size);
            break;
        }
        AddFrame(first, next);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(next));
    }
    m_pending.clear();
    m_dropped = 0;
    m_scanFrom = 0;
}
