// Reading primitives: every byte of a parse is taken from the FIFO here, and
// the position advances with it. Pull mode refills the FIFO from the attached
// file; push mode throws ParserError when the FIFO runs short.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "matroska/CMkvParser.h"

bool CMkvParser::EnsureAvailable(std::uint64_t n) {
    if (n > (m_bPull ? kBufferSize : kMaxPushedFrame)) return false;
    // A push-mode frame larger than the FIFO: it grows, and the step is
    // taken again with the next, longer buffer.
    if (n > m_fifo.Capacity()) m_fifo.Grow(static_cast<std::uint32_t>(n));
    std::uint32_t count = m_fifo.Count();
    if (count >= n) return true;
    if (!m_bPull) {
        m_ullPushNeedEnd = m_ullPosition + n;
        throw PARSER_NEED_MORE_DATA;
    }
    if (!m_pFile) {
        m_bEof = true;
        return false;
    }
    std::uint64_t missing = n - count;
    std::uint64_t left = m_pFile->Size() > m_pFile->Position() ? m_pFile->Size() - m_pFile->Position() : 0;
    if (left < missing) {
        m_bEof = true;
        return false;
    }
    // Read ahead in growing steps: a parse that wants a few elements reads
    // little, a long scan soon reads the FIFO's worth at a time.
    std::uint32_t toRead = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({m_fifo.Free(), left, std::max<std::uint64_t>(missing, NextPullRead())}));
    if (m_readBuffer.size() < toRead) m_readBuffer.Grow(std::max(toRead, kBufferSize));  // touched only as reads fill it
    if (m_pFile->Read(m_readBuffer.data(), toRead) != S_OK) {
        m_bEof = true;
        return false;
    }
    m_fifo.Write(m_readBuffer.data(), toRead);
    return m_fifo.Count() >= n;
}

std::uint32_t CMkvParser::NextPullRead() {
    const std::uint32_t size = m_uiPullRead;
    m_uiPullRead = std::min(kBufferSize, m_uiPullRead * 2);
    return size;
}

bool CMkvParser::ReadByte(std::uint8_t& value) {
    if (!EnsureAvailable(1)) return false;
    m_fifo.Read(&value, 1);
    ++m_ullPosition;
    return true;
}

bool CMkvParser::ReadBytes(std::uint8_t* destination, std::uint32_t n) {
    if (!EnsureAvailable(n)) return false;
    m_fifo.Read(destination, n);
    m_ullPosition += n;
    return true;
}

bool CMkvParser::ReadEBMLNumber(EBMLNumber& number) {
    number.Clear();
    for (;;) {
        if (AtMasterEnd()) return false;
        std::uint8_t first = 0;
        if (!ReadByte(first)) return false;
        // No element ID starts with a byte below 0x10: step over it and
        // try the next byte, so that a parse finds its way back into step.
        if (!number.IsDataSize() && first <= 0x0F) {
            m_ullElementStart = m_ullPosition;
            continue;
        }
        int length = EBMLNumber::LengthFromFirstByte(first);
        if (length == 0) return false;
        number.AddByte(first);
        for (int i = 1; i < length; ++i) {
            if (AtMasterEnd()) return false;
            std::uint8_t next = 0;
            if (!ReadByte(next)) return false;
            number.AddByte(next);
        }
        return true;
    }
}

bool CMkvParser::ReadElementHeader(EBMLId& id, EBMLDataSize& size) {
    MarkElementStart();
    return ReadEBMLNumber(id) && ReadEBMLNumber(size);
}

// A value that would run past the end of its master element is not read:
// the bytes up to the master's end are passed over instead.
bool CMkvParser::FitsInMaster(std::uint64_t size) {
    if (m_ullMasterEnd == 0 || m_ullPosition + size <= m_ullMasterEnd) return true;
    if (m_ullPosition < m_ullMasterEnd) SkipElement(m_ullMasterEnd - m_ullPosition);
    return false;
}

bool CMkvParser::ReadUInt(std::uint64_t size, std::uint64_t& value) {
    if (size > 8) return false;
    if (!FitsInMaster(size)) return false;
    std::uint8_t bytes[8];
    if (!ReadBytes(bytes, static_cast<std::uint32_t>(size))) return false;
    value = 0;
    for (std::uint64_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
    return true;
}

bool CMkvParser::ReadUInt32(std::uint64_t size, std::uint32_t& value) {
    if (size > 4) return false;
    std::uint64_t wide = 0;
    if (!ReadUInt(size, wide)) return false;
    value = static_cast<std::uint32_t>(wide);
    return true;
}

bool CMkvParser::ReadFloat(std::uint64_t size, float& value) {
    if (size != 4 && size != 8) return false;
    std::uint64_t bits = 0;
    if (!ReadUInt(size, bits)) return false;
    if (size == 4) {
        std::uint32_t narrow = static_cast<std::uint32_t>(bits);
        std::memcpy(&value, &narrow, sizeof value);
    } else {
        double wide = 0;
        std::memcpy(&wide, &bits, sizeof wide);
        // A double beyond the float range has no float value: it becomes
        // an infinity, which the users of the value refuse.
        if (std::isfinite(wide) && std::fabs(wide) > std::numeric_limits<float>::max())
            value = wide > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        else
            value = static_cast<float>(wide);
    }
    return true;
}

bool CMkvParser::ReadString(std::uint64_t size, std::string& text) {
    std::vector<std::uint8_t> bytes;
    if (!ReadBinary(size, bytes)) return false;
    // Text elements may be padded with zero bytes.
    auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    text.assign(bytes.begin(), end);
    return true;
}

bool CMkvParser::ReadBinary(std::uint64_t size, std::vector<std::uint8_t>& bytes) {
    if (!FitsInMaster(size)) return false;
    // The size comes from the file: never allocate for a huge one.
    if (size > kMaxValueSize) {
        SkipElement(size);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    return ReadBytes(bytes.data(), static_cast<std::uint32_t>(size));
}

bool CMkvParser::SkipElement(std::uint64_t size) {
    m_ullSkipRemaining = size;
    return SkipPending();
}

bool CMkvParser::SkipPending() {
    while (m_ullSkipRemaining > 0) {
        std::uint32_t taken = m_fifo.Discard(static_cast<std::uint32_t>(std::min<std::uint64_t>(m_ullSkipRemaining, m_fifo.Count())));
        m_ullPosition += taken;
        m_ullSkipRemaining -= taken;
        if (m_ullSkipRemaining == 0) break;
        if (!m_bPull) {
            // Everything buffered is passed over; the skip resumes with the
            // next buffer, which starts after these bytes.
            m_ullStepStart = m_ullPosition;
            m_ullPushNeedEnd = 0;
            throw PARSER_NEED_MORE_DATA;
        }
        if (!m_pFile) {
            m_bEof = true;
            return false;
        }
        std::uint64_t left = m_pFile->Size() > m_pFile->Position() ? m_pFile->Size() - m_pFile->Position() : 0;
        if (left < m_ullSkipRemaining) {
            m_bEof = true;
            return false;
        }
        // The FIFO is empty here: move the file past the rest instead of reading it.
        m_pFile->Seek(static_cast<LONGLONG>(m_pFile->Position() + m_ullSkipRemaining));
        m_ullPosition += m_ullSkipRemaining;
        m_ullSkipRemaining = 0;
    }
    return true;
}

void CMkvParser::MoveFileTo(std::uint64_t position) {
    if (!m_pFile) return;
    m_pFile->Seek(static_cast<LONGLONG>(position));
    EmptyFifo();
    m_uiPullRead = kFirstPullRead;
    m_ullPosition = position;
    m_ullElementStart = position;
    m_uiAudioFrames = 0;
    m_uiVideoFrames = 0;
}
