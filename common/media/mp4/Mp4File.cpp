#include "mp4/Mp4File.h"

#include <vector>

#include "mp4/BmffBox.h"
#include "mp4/BmffByteReader.h"
#include "mp4/Mp4MovieParser.h"

namespace mp4 {

std::unique_ptr<CMp4File> CMp4File::Open(std::unique_ptr<IMp4ByteSource> source) {
    if (!source) return nullptr;
    const std::uint64_t size = source->Size();
    std::uint64_t pos = 0;
    while (pos < size) {
        std::uint8_t head[kMaxBoxHeaderSize];
        std::size_t got = source->ReadAt(pos, head, sizeof head);
        BmffBoxHeader box;
        if (ParseBoxHeader(std::span<const std::uint8_t>(head, got), size - pos, &box) != BoxHeaderResult::Ok)
            return nullptr;
        if (box.type == "moov") {
            if (box.size > size - pos || box.size > kMaxMovieBoxSize) return nullptr;
            std::vector<std::uint8_t> payload(box.size - box.headerSize);
            if (source->ReadAt(pos + box.headerSize, payload.data(), payload.size()) != payload.size()) return nullptr;
            try {
                Mp4Movie movie = ParseMovieBox(payload);
                if (movie.fragmented) return nullptr;
                return std::make_unique<CMp4File>(std::move(source), std::move(movie));
            } catch (const BmffError&) {
                return nullptr;
            }
        }
        // A box that runs past the end (an mdat still downloading) ends the walk.
        if (box.size > size - pos) return nullptr;
        pos += box.size;
    }
    return nullptr;
}

bool CMp4File::ReadExact(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t n) {
    if (offset > m_source->Size() || n > m_source->Size() - offset) return false;
    return m_source->ReadAt(offset, buffer, n) == n;
}

}  // namespace mp4
