// Cuts the MPEG audio blocks of a track into MPEG audio frames by their sync
// words, for the validation report's frame size and padding checks. The
// blocks of a track need not start or end on frame boundaries, so bytes are
// carried over from one block to the next.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "util/Mp3Frame.h"

class CMp3FrameCutter {
public:
    // True when the three bytes at `p` look like the start of an MPEG audio frame.
    static bool IsSync(const std::uint8_t* p);

    // Adds one audio block and cuts every frame that is complete. With
    // `atEnd` the search also gives up on bytes that hold no sync at all.
    void Add(const std::uint8_t* data, std::uint32_t size, bool atEnd);
    // Cuts what is left at the end of the stream.
    void Flush();

    const std::vector<std::shared_ptr<MP3_FRAME>>& Frames() const { return m_frames; }
    // Bytes held for frames not cut yet: bounded whatever the stream holds.
    std::size_t HeldBytes() const { return m_pending.size(); }
    std::vector<std::shared_ptr<MP3_FRAME>>& Frames() { return m_frames; }

private:
    void Cut(bool atEnd);
    void AddFrame(std::size_t start, std::size_t end);
    void Compact();

    std::vector<std::uint8_t> m_pending;
    // The frame open at the start of m_pending: where its search for the
    // next sync goes on (0: no frame open), and the bytes of it dropped
    // after its header.
    std::size_t m_scanFrom = 0;
    std::size_t m_dropped = 0;
    std::vector<std::shared_ptr<MP3_FRAME>> m_frames;
};
