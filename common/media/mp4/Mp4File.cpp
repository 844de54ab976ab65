/*
 * Walks the top-level boxes of a source once, noting where each mdat payload lies and parsing the
 * first moov, then hands source, movie and ranges to one object. The recorded ranges later decide
 * whether a sample's bytes can be in the media data. Failures come back as null or false, parse
 * errors included.
 */
#include "mp4/Mp4File.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mp4/BmffBox.h"
#include "mp4/BmffByteReader.h"
#include "mp4/Mp4MovieParser.h"

namespace mp4 {

std::unique_ptr<CMp4File> CMp4File::Open(std::unique_ptr<IMp4ByteSource> source) {
    if (!source) return nullptr;
    const std::uint64_t size = source->Size();
    std::uint64_t pos = 0;
    std::unique_ptr<Mp4Movie> movie;
    std::vector<CMp4File::MediaDataRange> mediaData;
    // The walk goes on after the moov box for the media data behind it.
    while (pos < size) {
        std::uint8_t head[kMaxBoxHeaderSize];
        std::size_t got = source->ReadAt(pos, head, sizeof head);
        BmffBoxHeader box;
        // An unreadable header only ends the walk: a moov found before it still opens the file.
        if (ParseBoxHeader(std::span<const std::uint8_t>(head, got), size - pos, &box) != ParseStatus::Ok) break;
        // A box at 1000 with an 8-byte header and size 500 gives the range 1008 to 1500.
        if (box.type == "mdat")
            mediaData.push_back({pos + box.headerSize, box.size > UINT64_MAX - pos ? UINT64_MAX : pos + box.size});
        if (box.type == "moov" && !movie) {
            // Both limits are checked before the payload buffer is allocated.
            if (box.size > size - pos || box.size > kMaxMovieBoxSize) return nullptr;
            std::vector<std::uint8_t> payload(box.size - box.headerSize);
            if (source->ReadAt(pos + box.headerSize, payload.data(), payload.size()) != payload.size()) return nullptr;
            try {
                movie = std::make_unique<Mp4Movie>(ParseMovieBox(payload));
            } catch (const BmffError&) {
                return nullptr;
            }
            if (movie->fragmented) return nullptr;
        }
        // A box that runs past the end (an mdat cut short or still
        // downloading) ends the walk.
        if (box.size > size - pos) break;
        pos += box.size;
    }
    if (!movie) return nullptr;
    return std::make_unique<CMp4File>(std::move(source), std::move(*movie), std::move(mediaData));
}

bool CMp4File::HoldsSample(std::uint64_t offset, std::uint32_t size, std::uint64_t recordingLength) const {
    // Keeps offset + size from wrapping to a small end that would pass the checks below.
    if (size > UINT64_MAX - offset) return false;
    const std::uint64_t end = offset + size;
    if (m_mediaData.empty()) return recordingLength == 0 || end <= recordingLength;
    if (end > std::max(recordingLength, Size())) return false;
    // The sample must fit in one range; one that straddles two mdats is refused.
    for (const auto& range : m_mediaData)
        if (offset >= range.begin && end <= range.end) return true;
    return false;
}

bool CMp4File::ReadExact(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t n) {
    // Subtracting after the first test cannot wrap, whereas offset + n could.
    if (offset > m_source->Size() || n > m_source->Size() - offset) return false;
    return m_source->ReadAt(offset, buffer, n) == n;
}

}  // namespace mp4
