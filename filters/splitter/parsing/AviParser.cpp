/*
 * Builds the media types of an AVI recording's streams and turns each block into at most one timed
 * frame for the host. CAviParser::Initialize must succeed first: it opens the file, settles on a
 * video and an audio stream and makes the reader for them. ParseData then has
 * CAviReader::ReadFrame find a chunk, number it within its stream and look up its time and
 * key-frame state, before it adds a duration and calls DeliverData. Those running chunk numbers
 * are the state that matters, so Reset has to follow a seek to make them start afresh.
 */
#include "AviParser.h"

#include <algorithm>
#include <new>

#include "AviChunkReader.h"
#include "avi/AviFormat.h"
#include "dshow/Formats.h"
#include "dshow/Guids.h"
#include "win32/Errors.h"

namespace kvzparse {
namespace {

constexpr std::uint32_t kMediaFlag = 0x2;
constexpr std::uint32_t kKeyFrameFlags = 0x6;
constexpr std::uint16_t kWaveFormatPcm = 1;
constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
constexpr std::size_t kBitmapHeaderSize = sizeof(BITMAPINFOHEADER);
constexpr std::size_t kWaveFormatSize = sizeof(WAVEFORMATEX);  // 18

using avi::Le16;
using avi::Le32;

// Uncompressed video has no FOURCC to name its format, so the bit depth selects the subtype; a
// depth outside the list gives GUID_NULL.
GUID RgbSubtype(std::uint16_t bitCount) {
    switch (bitCount) {
        case 1: return MEDIASUBTYPE_RGB1;
        case 4: return MEDIASUBTYPE_RGB4;
        case 8: return MEDIASUBTYPE_RGB8;
        case 16: return MEDIASUBTYPE_RGB565;
        case 24: return MEDIASUBTYPE_RGB24;
        case 32: return MEDIASUBTYPE_ARGB32;
        default: return GUID_NULL;
    }
}

}  // namespace

AviMediaType AviVideoMediaType(const AVI_STREAM& stream) {
    // The bitmap header is the strf block; a short one reads as zeros.
    std::vector<std::uint8_t> bitmap(stream.strf);
    // Padding keeps the fixed-offset reads below inside the buffer. A longer block keeps its
    // trailing bytes, which are copied into the format block too.
    if (bitmap.size() < kBitmapHeaderSize) bitmap.resize(kBitmapHeaderSize, 0);
    const std::uint16_t bitCount = Le16(bitmap.data() + offsetof(BITMAPINFOHEADER, biBitCount));
    const std::uint32_t compression = Le32(bitmap.data() + offsetof(BITMAPINFOHEADER, biCompression));
    const std::uint32_t sizeImage = Le32(bitmap.data() + offsetof(BITMAPINFOHEADER, biSizeImage));

    AviMediaType mt;
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = compression == BI_RGB || compression == BI_BITFIELDS ? RgbSubtype(bitCount) : GuidFromFourcc(compression);
    mt.formattype = FORMAT_VideoInfo;
    constexpr std::size_t headerOffset = offsetof(VIDEOINFOHEADER, bmiHeader);
    // The fields in front of the bitmap header start as zero; only AvgTimePerFrame is filled in
    // later.
    mt.format.assign(headerOffset, 0);
    mt.format.insert(mt.format.end(), bitmap.begin(), bitmap.end());
    REFERENCE_TIME avgTimePerFrame = 0;
    if (stream.strh.dwRate != 0) {
        // Units are 100 ns. Multiplying in 64 bits before dividing keeps the precision: scale 1001
        // at rate 30000 gives 333666, rounded down. A zero rate leaves the duration 0.
        avgTimePerFrame = REFERENCE_TIME(std::int64_t(stream.strh.dwScale) * 10'000'000 / stream.strh.dwRate);
    }
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&avgTimePerFrame), sizeof avgTimePerFrame,
                mt.format.begin() + offsetof(VIDEOINFOHEADER, AvgTimePerFrame));
    mt.bFixedSizeSamples = false;
    mt.bTemporalCompression = true;
    mt.lSampleSize = sizeImage;
    return mt;
}

AviMediaType AviAudioMediaType(const AVI_STREAM& stream) {
    std::vector<std::uint8_t> wave(stream.strf);
    if (wave.size() < kWaveFormatSize) wave.resize(kWaveFormatSize, 0);  // a 16-byte format gets cbSize 0
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        wave[at] = std::uint8_t(v);
        wave[at + 1] = std::uint8_t(v >> 8);
    };
    // cbSize counts the bytes after the structure; it may not claim more
    // than the format block holds.
    const std::size_t extra = wave.size() - kWaveFormatSize;
    const std::uint16_t cbSize = Le16(wave.data() + offsetof(WAVEFORMATEX, cbSize));
    // A 20-byte block that claims 22 extra bytes gets cbSize 2, while a smaller claim stays as it
    // is. The cast loses nothing, because extra is below a 16-bit value here.
    if (cbSize > extra) put16(offsetof(WAVEFORMATEX, cbSize), std::uint16_t(extra));

    const std::uint16_t tag = Le16(wave.data());
    AviMediaType mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = tag == kWaveFormatExtensible ? MEDIASUBTYPE_PCM : GuidFromFourcc(tag);
    if (tag == kWaveFormatPcm || tag == kWaveFormatExtensible) {
        const std::uint16_t channels = Le16(wave.data() + offsetof(WAVEFORMATEX, nChannels));
        const std::uint16_t bits = Le16(wave.data() + offsetof(WAVEFORMATEX, wBitsPerSample));
        // For these two tags the block alignment is recomputed and the header's value overwritten:
        // 2 channels of 16 bits give 4 bytes. Other formats keep the value they came with.
        put16(offsetof(WAVEFORMATEX, nBlockAlign), std::uint16_t(channels * bits / 8));
    }
    mt.formattype = FORMAT_WaveFormatEx;
    mt.format = std::move(wave);
    return mt;
}

// Host and file are held by reference and must outlive the reader. The table positions are
// collected once, here: chunk sizes 500, 0, 700 give positions 0 and 2, so chunk number 1 means
// table entry 2.
CAviReader::CAviReader(AviParserHost& host, const CAviFile& file, std::int32_t videoStream, std::int32_t audioStream)
    : m_nAudioStream(audioStream), m_nVideoStream(videoStream), m_host(host), m_file(file) {
    for (const AVI_STREAM& stream : file.Streams()) {
        std::vector<std::uint32_t> positions;
        for (std::size_t i = 0; i < stream.chunks.size(); ++i) {
            if (stream.chunks[i].dwSize != 0) positions.push_back(std::uint32_t(i));
        }
        m_dataChunks.push_back(std::move(positions));
    }
}

// Null means that the stream has no such chunk. Otherwise the pointer refers into the file's own
// table, so it is good only as long as that table is.
const AVI_CHUNK* CAviReader::TableEntry(std::size_t stream, std::uint32_t n) const {
    if (stream >= m_dataChunks.size() || n >= m_dataChunks[stream].size()) return nullptr;
    return &m_file.Streams()[stream].chunks[m_dataChunks[stream][n]];
}

// This only arms the restart. The host's start entry is read when the next chunk of a played
// stream arrives, so it must be up to date by then. The damage flag is kept.
void CAviReader::ResetStreams() {
    m_bRestartPending = true;
    m_durations.Reset();
    m_rtPrevVideoTime = -1;
    m_rtPrevAudioTime = -1;
}

// The frame is filled in only when the result is true, and its payload points into the block
// rather than to a copy.
bool CAviReader::ReadFrame(const std::uint8_t* block, std::size_t length, std::size_t* consumed, AviFrame* frame) {
    *consumed = 0;
    const AviChunk chunk = ReadAviChunk(block, length, m_host.MaxPacketSize());
    *consumed = chunk.consumed;
    if (chunk.status == AviChunkStatus::Skipped) m_bDamaged = true;
    if (chunk.status != AviChunkStatus::Chunk) return false;
    // Only the streams played are counted: a chunk of another stream (a
    // second video stream) taken as Video 1 would shift every later picture's
    // index and feed its bytes to the wrong decoder.
    const std::int32_t played = chunk.streamId == 1 ? m_nVideoStream : m_nAudioStream;
    if (chunk.aviStream != played) return false;

    // The first chunk after a seek takes its index from the chunk list's
    // start entry; the counters go on from there. Without an entry to start
    // from, both streams count from their first chunk.
    const std::vector<AVI_CHUNK_INFO>& list = m_host.AviChunks();
    if (m_bRestartPending) {
        // Cleared only once a played chunk has arrived, so chunks of other streams in front of it
        // do not use up the restart.
        m_bRestartPending = false;
        const std::size_t start = m_host.AviChunkStartEntry();
        m_counter = CAviChunkCounter{};
        m_bCountFromFirst = start >= list.size();
        m_counter.Restart(list, start, m_nAudioStream != -1);
    }
    std::uint32_t index = 0;
    // The flag waits for the first video chunk even if sound comes first, since audio always takes
    // its number from the counter.
    if (chunk.streamId == 1 && m_bCountFromFirst) {
        m_bCountFromFirst = false;  // index 0; the counter's next video index is 1
    } else {
        index = m_counter.Next(chunk.streamId);
    }

    const AVI_CHUNK* entry = chunk.aviStream < 0 ? nullptr : TableEntry(std::size_t(chunk.aviStream), index);
    // A chunk number beyond the table has no time or key-frame state, so the rest of the block is
    // given up with it.
    if (entry == nullptr) {
        *consumed = length;
        return false;
    }
    frame->payload = chunk.payload;
    frame->length = chunk.payloadSize;
    frame->streamId = chunk.streamId;
    // The key-frame value 6 contains the media bit 2, so both kinds of frame pass the flag test in
    // ParseData.
    frame->flags = entry->IsKeyFrame() ? kKeyFrameFlags : kMediaFlag;
    frame->time = m_file.GetChunkTime(std::size_t(chunk.aviStream), list, index);

    if (chunk.streamId == 1) {
        // Durations are classified in 90 kHz ticks, as for KVZ recordings.
        if (const auto segment = m_durations.Track(frame->time)) {
            m_host.AddFrameRateSegment(VIDEO_STREAM1, segment->nRateIndex, segment->rtStart);
        }
        m_rtPrevVideoTime = frame->time;
    } else {
        m_rtPrevAudioTime = frame->time;
    }
    return true;
}

// The members for file, reader and media types are replaced only at the end, so a failed open or
// reader allocation leaves the earlier ones in place. The refusal text is cleared at the start.
HRESULT CAviParser::Initialize(BOOL, BOOL) {
    HRESULT hr = S_OK;
    std::unique_ptr<CAviFile> file;
    m_openRefusal.clear();
    try {
        file = std::make_unique<CAviFile>(m_host.Source(), m_host.IndexSideFile(), &hr);
        if (FAILED(hr)) {
            if (file->MissingIndex()) m_openRefusal = MissingIndexRefusal(*file->MissingIndex());
            return hr;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    const std::vector<AVI_STREAM>& streams = file->Streams();
    const bool anyChunks = std::any_of(streams.begin(), streams.end(), [](const AVI_STREAM& s) { return !s.chunks.empty(); });
    std::int32_t video = -1;
    std::int32_t audio = -1;
    AviMediaType mtVideo;
    AviMediaType mtAudio;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const AVI_STREAM& stream = streams[i];
        // Streams without chunks are passed over only if some other stream has them. When none
        // has, the headers alone still yield media types.
        if (anyChunks && stream.chunks.empty()) continue;
        // The first video stream is Video 1, as the index's "00dc" chunks are.
        if (stream.strh.fccType == AviFourcc("vids") && video == -1) {
            mtVideo = AviVideoMediaType(stream);
            video = std::int32_t(i);
        } else if (stream.strh.fccType == AviFourcc("auds")) {
            mtAudio = AviAudioMediaType(stream);
            audio = std::int32_t(i);
        }
        // "mids", "txts" and "iavs" streams offer nothing.
    }
    try {
        // The reader reads the file it is made with, so a new file gets a new reader.
        m_pReader = std::make_unique<CAviReader>(m_host, *file, video, audio);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_mtVideo = std::move(mtVideo);
    m_mtAudio = std::move(mtAudio);
    // Moving the pointer does not move the file object, so the reader's reference stays valid. The
    // previous reader is already gone when the previous file is released here.
    m_pAviFile = std::move(file);
    return S_OK;
}

std::int32_t CAviParser::ParseData(const std::uint8_t* data, std::size_t length, std::size_t* consumed) {
    *consumed = 0;
    if (!m_pReader) return E_UNEXPECTED;
    const std::int64_t position = m_host.CurrentPosition();

    AviFrame frame;
    std::size_t used = 0;
    // No frame is not an error: skipped bytes are still reported and counted, and 0 is returned.
    if (!m_pReader->ReadFrame(data, length, &used, &frame)) {
        *consumed += used;
        m_host.AddBytePosition(std::int64_t(used));
        return 0;
    }

    std::int64_t duration = 0;
    const std::vector<AVI_CHUNK_INFO>& list = m_host.AviChunks();
    if (!list.empty()) {
        // Stream ids count from 1 and STREAM_TYPE from 0, so video 1 becomes 0 and audio 3 becomes
        // 2. With an empty list the lookup is left out and the duration stays 0.
        const auto found = GetChunkDuration(list, STREAM_TYPE(frame.streamId - 1), frame.time, m_host.Duration());
        if (!found) return E_FAIL;
        duration = *found;
    }
    // Counted only after the duration lookup, so that a failed lookup leaves the byte position in
    // step with the zero in *consumed.
    m_host.AddBytePosition(std::int64_t(used));

    std::int32_t result = 0;
    // Frames before the current position, and sound while audio is off, are consumed without
    // delivery. They have already passed through the reader, so the chunk numbers stay right.
    if (frame.time >= position && (frame.flags & kMediaFlag) && (m_host.AudioEnabled() || frame.streamId == 1)) {
        result = m_host.DeliverData(frame.payload, frame.length, frame.time, frame.flags, frame.streamId - 1, duration);
    }
    *consumed += used;
    return result;
}

HRESULT CAviParser::Reset(std::int64_t position) {
    if (m_pAviFile) m_pAviFile->Seek(position);
    if (m_pReader) m_pReader->ResetStreams();
    return S_OK;
}

}  // namespace kvzparse
