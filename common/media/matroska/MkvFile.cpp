/*
 * Serves byte reads from a C stream through one 2048-byte block. A read first uses what the block
 * holds, then fetches whole blocks straight into the destination, and refills the block for the
 * remainder. The reader's position and the stream's are tracked apart, because a refill leaves the
 * stream ahead of the reader; both include the base offset.
 */
#include "matroska/MkvFile.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::uint64_t kBlockSize = 2048;
}

CMkvFile::CMkvFile(FILE* stream, std::uint64_t baseOffset)
    : m_pStream(stream), m_ullBase(baseOffset), m_ullPosition(baseOffset), m_ullStreamPosition(baseOffset) {
    if (m_pStream) {
        if (fseeko(m_pStream, 0, SEEK_END) == 0) {
            off_t end = ftello(m_pStream);
            if (end > 0) m_ullFileSize = static_cast<std::uint64_t>(end);
        }
        fseeko(m_pStream, 0, SEEK_SET);
    }
    // Size becomes an end position in the same count as m_ullPosition: a 500-byte tail at base
    // 1000 ends at 1500.
    m_ullFileSize += m_ullBase;
    m_block.resize(kBlockSize);
    m_ullBlockSize = kBlockSize;
}

CMkvFile::~CMkvFile() {
    if (m_pStream) fclose(m_pStream);
}

HRESULT CMkvFile::Read(void* destination, std::uint64_t count) {
    std::uint64_t size = m_ullFileSize + m_uiBitCount / 8;
    // Testing the position first keeps the unsigned subtraction from wrapping, and subtracting
    // avoids overflow in position + count.
    if (m_ullPosition > size || size - m_ullPosition < count) return S_FALSE;
    return ReadBuffered(destination, count);
}

// One stream read at the reader's position. The stream is kept where the
// reader's position says so that block reads and direct reads can mix.
HRESULT CMkvFile::ReadStream(std::uint8_t* destination, std::uint64_t count, std::uint64_t* got) {
    *got = 0;
    if (m_ullStreamPosition != m_ullPosition) {
        if (m_ullPosition < m_ullBase || fseeko(m_pStream, static_cast<off_t>(m_ullPosition - m_ullBase), SEEK_SET) != 0)
            return E_FAIL;
        m_ullStreamPosition = m_ullPosition;
    }
    *got = fread(destination, 1, count, m_pStream);
    // Counts short reads too, so the next call knows whether it must seek.
    m_ullStreamPosition += *got;
    if (*got == count) return S_OK;
    if (feof(m_pStream)) {
        m_bEof = true;
        return S_FALSE;
    }
    return E_FAIL;
}

HRESULT CMkvFile::ReadBuffered(void* destinationVoid, std::uint64_t count) {
    if (!m_pStream) return E_POINTER;
    auto* destination = static_cast<std::uint8_t*>(destinationVoid);
    std::uint64_t got = 0;
    if (m_ullBlockSize == 0) {
        HRESULT hr = ReadStream(destination, count, &got);
        m_ullPosition += got;
        return hr;
    }
    // Bytes already in the buffered block.
    if (m_ullPosition >= m_ullBlockPosition && m_ullPosition < m_ullBlockPosition + m_ullBlockValid) {
        std::uint64_t offset = m_ullPosition - m_ullBlockPosition;
        std::uint64_t n = std::min(count, m_ullBlockValid - offset);
        std::memcpy(destination, &m_block[offset], n);
        destination += n;
        count -= n;
        m_ullPosition += n;
    }
    // Whole blocks go straight to the destination.
    if (count >= m_ullBlockSize) {
        std::uint64_t direct = count - count % m_ullBlockSize;
        HRESULT hr = ReadStream(destination, direct, &got);
        m_ullPosition += got;
        // End of file before any direct byte is a failure; after some it is S_FALSE, with the
        // position moved past them.
        if (hr != S_OK) return got == 0 && hr == S_FALSE ? E_FAIL : hr;
        destination += direct;
        count -= direct;
    }
    if (count == 0) return S_OK;
    // The rest from a refilled block.
    std::uint64_t left = m_ullFileSize > m_ullPosition ? m_ullFileSize - m_ullPosition : 0;
    // Stopping at the known size keeps a refill from setting m_bEof early. With 5000 bytes, a
    // refill at 4096 asks for 904, not 2048.
    std::uint64_t want = std::min(m_ullBlockSize, std::max(left, count));
    HRESULT hr = ReadStream(m_block.data(), want, &got);
    m_ullBlockPosition = m_ullPosition;
    // Zero after a failed refill, so stale bytes never match a later position.
    m_ullBlockValid = got;
    if (got == 0) return E_FAIL;
    std::uint64_t n = std::min(count, got);
    std::memcpy(destination, m_block.data(), n);
    m_ullPosition += n;
    if (n < count) return hr == E_FAIL ? E_FAIL : S_FALSE;
    return S_OK;
}

LONG CMkvFile::Seek(LONGLONG position) {
    if (m_pStream && position >= 0 && static_cast<std::uint64_t>(position) >= m_ullBase &&
        fseeko(m_pStream, static_cast<off_t>(static_cast<std::uint64_t>(position) - m_ullBase), SEEK_SET) == 0) {
        off_t now = ftello(m_pStream);
        // The block stays usable, since it is matched by position. A refused seek leaves both
        // positions unchanged.
        if (now >= 0) m_ullPosition = m_ullStreamPosition = static_cast<std::uint64_t>(now) + m_ullBase;
    }
    m_uiBitCount = 0;
    m_bEof = false;
    return static_cast<LONG>(m_ullPosition & 0xFFFFFFFFu);
}
