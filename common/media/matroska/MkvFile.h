// Buffered reader over an open C stream through which a whole-file parse
// pulls the bytes of a local Matroska file. Owns the stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "win32/Errors.h"
#include "win32/Types.h"

class CMkvFile {
public:
    // Takes over a stream opened with "rb"; learns the file size.
    // `baseOffset`: where the stream's first byte lies in the recording (a
    // downloaded tail of it), so that positions, the size and seeks count in
    // the recording's bytes, as a parse of the whole file gives them; a seek
    // before it is refused.
    explicit CMkvFile(FILE* stream, std::uint64_t baseOffset = 0);
    virtual ~CMkvFile();
    CMkvFile(const CMkvFile&) = delete;
    CMkvFile& operator=(const CMkvFile&) = delete;

    // Reads exactly `count` bytes; S_FALSE without reading when fewer remain.
    HRESULT Read(void* destination, std::uint64_t count);
    HRESULT ReadBuffered(void* destination, std::uint64_t count);
    // Moves to `position` from the start; returns the low 32 bits of the new position.
    LONG Seek(LONGLONG position);

    std::uint64_t Size() const { return m_ullFileSize; }
    std::uint64_t Position() const { return m_ullPosition; }
    bool AtEnd() const { return m_bEof; }

private:
    HRESULT ReadStream(std::uint8_t* destination, std::uint64_t count, std::uint64_t* got);

    FILE* m_pStream;
    std::uint64_t m_ullBase = 0;
    std::uint32_t m_uiBitCount = 0;
    bool m_bEof = false;
    std::uint64_t m_ullFileSize = 0;
    std::uint64_t m_ullPosition = 0;
    std::uint64_t m_ullStreamPosition = 0;  // where the C stream stands, counted as m_ullPosition is
    std::uint64_t m_ullBlockPosition = 0;
    std::uint64_t m_ullBlockValid = 0;
    std::uint64_t m_ullBlockSize = 0;
    std::vector<std::uint8_t> m_block;
};
