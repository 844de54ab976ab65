// An MP4 file opened for reading: finds the "moov" box by walking the
// top-level boxes, reads and parses it, and reads sample bytes on request.
// The media data itself is never loaded; a file holding only the moov box
// (the tail of a network recording) opens too, its samples simply cannot be
// read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mp4/Mp4ByteSource.h"
#include "mp4/Mp4Movie.h"

namespace mp4 {

// A movie box larger than this is refused rather than loaded (a day-long
// recording needs a few tens of megabytes).
constexpr std::uint64_t kMaxMovieBoxSize = 256ull << 20;

class CMp4File {
public:
    // Null when there is no complete, well-formed moov box, or when the file
    // is fragmented (its samples live in movie fragments, which are not read).
    static std::unique_ptr<CMp4File> Open(std::unique_ptr<IMp4ByteSource> source);

    // Where an mdat's payload lies, as its box header declares (the end may
    // lie past the end of a cut or still-downloading file).
    struct MediaDataRange {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
    };

    CMp4File(std::unique_ptr<IMp4ByteSource> source, Mp4Movie movie, std::vector<MediaDataRange> mediaData = {})
        : m_source(std::move(source)), m_movie(std::move(movie)), m_mediaData(std::move(mediaData)) {}

    const Mp4Movie& Movie() const { return m_movie; }
    // Empty when the file holds no mdat (the moov-only tail of a network recording).
    const std::vector<MediaDataRange>& MediaData() const { return m_mediaData; }
    std::uint64_t Size() const { return m_source->Size(); }
    // Whether a sample of the movie's tables lies in the media data: in one
    // mdat's payload and before the end of the recording (`recordingLength`,
    // the full size of one still downloading, 0 when not known; the file's
    // own size counts at least). Without an mdat in the file (a moov-only
    // tail) only the recording's length can be checked.
    bool HoldsSample(std::uint64_t offset, std::uint32_t size, std::uint64_t recordingLength) const;
    // Reads exactly n bytes at offset; false when they are not all there.
    bool ReadExact(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t n);

private:
    std::unique_ptr<IMp4ByteSource> m_source;
    Mp4Movie m_movie;
    std::vector<MediaDataRange> m_mediaData;
};

}  // namespace mp4
