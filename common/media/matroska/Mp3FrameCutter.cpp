#include "matroska/Mp3FrameCutter.h"

namespace {
// 128 kbit/s, 44.1 kHz MPEG 1 Layer III frames are 417 or 418 bytes; a frame
// is only cut once the bytes of a whole one and the next header are there.
constexpr std::size_t kMinFrame = 417;
constexpr std::size_t kCutWindow = 422;
}  // namespace

bool CMp3FrameCutter::IsSync(const std::uint8_t* p) {
    return p[0] == 0xFF && p[1] >= 0xE0 && p[2] >= 0x10 && p[2] <= 0xEF;
}

void CMp3FrameCutter::Add(const std::uint8_t* data, std::uint32_t size, bool atEnd) {
    m_pending.insert(m_pending.end(), data, data + size);
    Cut(atEnd);
}

void CMp3FrameCutter::AddFrame(std::size_t start, std::size_t end) {
    m_frames.push_back(std::make_shared<MP3_FRAME>(&m_pending[start], static_cast<DWORD>(end - start)));
}

void CMp3FrameCutter::Cut(bool atEnd) {
    while (m_pending.size() >= kCutWindow) {
        std::size_t size = m_pending.size();
        std::size_t searchEnd = size - kCutWindow + 1;
        std::size_t first = 0;
        while (first < searchEnd && !IsSync(&m_pending[first])) ++first;
        if (first == searchEnd) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(searchEnd));
            if (!atEnd) return;
            continue;
        }
        std::size_t next = first + kMinFrame;
        while (next + 3 <= size && !IsSync(&m_pending[next])) ++next;
        if (next + 3 > size) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(first));
            return;
        }
        AddFrame(first, next);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(next));
    }
}

void CMp3FrameCutter::Flush() {
    while (!m_pending.empty()) {
        std::size_t size = m_pending.size();
        if (size < kMinFrame) {
            if (!m_frames.empty()) m_frames.back()->ActualSize += static_cast<DWORD>(size);
            break;
        }
        std::size_t first = 0;
        while (first + 3 <= size && !IsSync(&m_pending[first])) ++first;
        if (first + 3 > size) break;
        std::size_t next = first + kMinFrame + 1;
        while (next + 3 <= size && !IsSync(&m_pending[next])) ++next;
        if (next + 3 > size) {
            AddFrame(first, size);
            break;
        }
        AddFrame(first, next);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(next));
    }
    m_pending.clear();
}
