/*
 * Records a run of compressed inputs with the pictures decoded from them, so a later segment that
 * offers the same inputs gets its pictures without decoding. BeginSegment chooses between
 * recording and replaying, Offer tells the caller what to do with each input, and Keep and
 * DuePicture store and hand out pictures. When a replay departs from the record, the caller feeds
 * the matched inputs to the decoder again through RebuildInput and then calls RebuildDone. Memory
 * is counted per cache and across the process, and the process total limits recording.
 */
#include "dshowfilters/DecodedPictureCache.h"

#include <algorithm>
#include <cstring>

namespace {

// Other flags, such as discontinuity, are neither stored nor compared, so a difference in them
// does not prevent a match.
constexpr DWORD kComparedFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;

// What every decoder of the process holds together.
std::atomic<LONGLONG> g_heldBytes{0};

size_t FrameBytes(const AVFrame& frame) {
    size_t bytes = sizeof(AVFrame);
    for (const AVBufferRef* buf : frame.buf) {
        if (buf != nullptr) bytes += buf->size;
    }
    return bytes;
}

}  // namespace

CDecodedPictureCache::~CDecodedPictureCache() { Invalidate(); }

DECODED_PICTURE_CACHE_COUNTERS CDecodedPictureCache::Counters() const {
    DECODED_PICTURE_CACHE_COUNTERS c{};
    c.hits = m_hits.load();
    c.rebuilds = m_rebuilds.load();
    c.bytesHeld = m_bytesHeld.load();
    c.peakBytes = m_peakBytes.load();
    c.limitBytes = LONGLONG(kDecodedPictureCacheLimit);
    c.pictures = m_pictureCount.load();
    return c;
}

void CDecodedPictureCache::Hold(LONGLONG bytes) {
    g_heldBytes += bytes;
    const LONGLONG now = m_bytesHeld += bytes;
    LONGLONG peak = m_peakBytes.load();
    // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
    // has stored one at least as high. A negative amount leaves the peak alone.
    while (now > peak && !m_peakBytes.compare_exchange_weak(peak, now)) {}
}

void CDecodedPictureCache::Invalidate() {
    Truncate(0);
    m_closed = false;
    m_recordSawKey = false;
    m_haveGroupEnd = false;
    m_mode = Mode::Passing;
}

// Keeps the first `inputs` inputs and the pictures that came out during them. Truncate(2) keeps
// inputs 0 and 1 and drops pictures whose afterInput is 2 or more. Keep appends pictures with
// afterInput never falling, so popping from the back finds them all.
void CDecodedPictureCache::Truncate(size_t inputs) {
    while (!m_pictures.empty() && m_pictures.back().afterInput >= inputs) {
        Hold(-LONGLONG(m_pictures.back().bytes));
        m_pictures.pop_back();
        --m_pictureCount;
    }
    while (m_inputs.size() > inputs) {
        Hold(-LONGLONG(m_inputs.back().bytes.size()));
        m_inputs.pop_back();
    }
}

// Every input left in the record keeps all the pictures that came out while
// it was decoded: the one being decoded when the record stops is dropped
// with its pictures.
void CDecodedPictureCache::Close(bool dropLastInput) {
    if (dropLastInput && !m_inputs.empty()) Truncate(m_inputs.size() - 1);
    m_closed = true;
}

void CDecodedPictureCache::BeginSegment(bool sawSyncPoint, bool clean) {
    m_haveOffset = false;
    m_ending = false;
    m_matched = 0;
    m_cursor = 0;
    // Held apart from m_segmentSawSync, which describes the stored record, until Offer finds that
    // the record must be replaced.
    m_pendingSawSync = sawSyncPoint;
    if (!m_enabled || !clean) {
        Invalidate();
        return;
    }
    // A record is replayed only into a segment with the same sync point state as the one it was
    // made in.
    if (!m_inputs.empty() && m_segmentSawSync == sawSyncPoint) {
        m_mode = Mode::Replaying;
        return;
    }
    Invalidate();
    m_segmentSawSync = sawSyncPoint;
    m_mode = Mode::Recording;
}

bool CDecodedPictureCache::Matches(const Input& input, const AM_SAMPLE2_PROPERTIES& props, REFERENCE_TIME start,
                                   REFERENCE_TIME stop) const {
    const DWORD flags = props.dwSampleFlags & kComparedFlags;
    if (flags != input.flags) return false;
    if ((flags & AM_SAMPLE_TIMEVALID) != 0 && start != input.start) return false;
    if ((flags & AM_SAMPLE_STOPVALID) != 0 && stop != input.stop) return false;
    // The smaller of the two lengths bounds the read to the buffer. The byte comparison comes
    // last, after the cheaper checks.
    const size_t size = size_t(std::min(props.lActual, props.cbBuffer));
    return size == input.bytes.size() && std::memcmp(props.pbBuffer, input.bytes.data(), size) == 0;
}

CDecodedPictureCache::Action CDecodedPictureCache::Offer(const AM_SAMPLE2_PROPERTIES& props,
                                                         const REFERENCE_TIME* mediaStart) {
    if (m_mode == Mode::Passing) return Action::Decode;
    // The times as media times: the same picture has other sample times in
    // another segment.
    const bool timed = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    bool known = !timed;
    if (timed && mediaStart != nullptr) {
        // Sample time minus media time is fixed by the segment's first timed input that has a
        // media time. With tStart 500 and media time 2000 the offset is -1500, and 500 - (-1500)
        // gives back 2000. A timed input without a media time, or with another offset, counts as
        // unknown and neither matches nor is recorded.
        const REFERENCE_TIME offset = props.tStart - *mediaStart;
        if (!m_haveOffset) {
            m_offset = offset;
            m_haveOffset = true;
        }
        known = offset == m_offset;
    }
    const REFERENCE_TIME start = props.tStart - m_offset, stop = props.tStop - m_offset;

    if (m_mode == Mode::Replaying) {
        if (known && m_matched < m_inputs.size() && Matches(m_inputs[m_matched], props, start, stop)) {
            ++m_matched;
            return Action::Replay;
        }
        // Nothing was replayed yet, so the decoder has missed no input and recording can start
        // with this one, below.
        if (m_matched == 0) {
            // Another group, another camera: record this segment instead.
            Invalidate();
            m_segmentSawSync = m_pendingSawSync;
            m_mode = Mode::Recording;
        } else {
            // The decoder never saw the matched inputs. They stay in the record to be decoded
            // again before the input that differs.
            Truncate(m_matched);
            m_mode = Mode::Rebuilding;
            return Action::Rebuild;
        }
    }
    if (m_mode != Mode::Recording || m_closed) return Action::Decode;
    const size_t size = size_t(std::min(props.lActual, props.cbBuffer));
    if (!known || m_inputs.size() >= kDecodedPictureCacheMaxInputs ||
        size_t(g_heldBytes.load()) + size > kDecodedPictureCacheLimit) {
        // This input is not in the record yet, so the last one stored is complete and stays.
        Close(false);
        return Action::Decode;
    }
    const bool key = (props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0;
    // The second key input marks where the group ends, but inputs are still recorded: pictures of
    // the first group may come out after it. Keep closes the record at the first picture that
    // starts at or past m_groupEnd.
    if (key && m_recordSawKey && !m_haveGroupEnd && timed) {
        m_groupEnd = start;
        m_haveGroupEnd = true;
    }
    m_recordSawKey = m_recordSawKey || key;
    Input input;
    input.flags = props.dwSampleFlags & kComparedFlags;
    input.start = start;
    input.stop = stop;
    input.bytes.assign(props.pbBuffer, props.pbBuffer + size);
    Hold(LONGLONG(size));
    m_inputs.push_back(std::move(input));
    return Action::Decode;
}

const CDecodedPictureCache::Picture* CDecodedPictureCache::DuePicture() {
    // A picture is due once the input it followed has matched: with m_matched at 2, those with
    // afterInput 0 or 1. Call until it returns null; the record still owns the picture.
    if (m_mode != Mode::Replaying || m_cursor >= m_pictures.size() || m_pictures[m_cursor].afterInput >= m_matched)
        return nullptr;
    ++m_hits;
    return &m_pictures[m_cursor++];
}

AM_SAMPLE2_PROPERTIES CDecodedPictureCache::RebuildInput(size_t i) const {
    const Input& input = m_inputs[i];
    AM_SAMPLE2_PROPERTIES props{};
    props.cbData = sizeof(props);
    props.dwSampleFlags = input.flags;
    // Stored media times go back to this segment's sample times: 2000 with offset -1500 becomes
    // 500.
    props.tStart = input.start + m_offset;
    props.tStop = input.stop + m_offset;
    props.lActual = LONG(input.bytes.size());
    props.cbBuffer = LONG(input.bytes.size());
    // Points into the record without a copy, so it holds only while the input stays there. Writing
    // through it would change what later inputs are compared with.
    props.pbBuffer = const_cast<BYTE*>(input.bytes.data());
    return props;
}

void CDecodedPictureCache::RebuildDone() {
    ++m_rebuilds;
    // Keep ignores pictures while the mode is Rebuilding, so those decoded again are not stored
    // twice.
    m_mode = m_ending ? Mode::Passing : Mode::Recording;
}

// What the codec gives out at the end belongs to no input: the record keeps
// what it has and takes nothing more in this segment.
bool CDecodedPictureCache::EndOfInput() {
    m_ending = true;
    // After a replay the decoder holds none of these inputs, so it must decode them again before
    // it can give out its last pictures.
    if (m_mode == Mode::Replaying && m_matched > 0) {
        Truncate(m_matched);
        m_mode = Mode::Rebuilding;
        return true;
    }
    if (m_mode != Mode::Rebuilding) m_mode = Mode::Passing;
    return false;
}

void CDecodedPictureCache::Keep(const AVFrame& frame, REFERENCE_TIME start, REFERENCE_TIME stop) {
    if (m_mode != Mode::Recording || m_closed || m_inputs.empty()) return;
    start -= m_offset;
    stop -= m_offset;
    const size_t bytes = FrameBytes(frame);
    // One group: the first picture of the next one ends the record.
    if ((m_haveGroupEnd && start >= m_groupEnd) || !m_haveOffset ||
        size_t(g_heldBytes.load()) + bytes > kDecodedPictureCacheLimit) {
        // The last input's pictures would be incomplete without this one, so that input goes too
        // and a replay ends at the input before it.
        Close(true);
        return;
    }
    Picture picture;
    picture.frame.reset(av_frame_alloc());
    // The new reference shares the frame's buffers instead of copying pixels, and they stay in use
    // until the picture is dropped.
    if (!picture.frame || av_frame_ref(picture.frame.get(), &frame) < 0) {
        Close(true);
        return;
    }
    picture.start = start;
    picture.stop = stop;
    picture.afterInput = m_inputs.size() - 1;
    picture.bytes = bytes;
    Hold(LONGLONG(bytes));
    ++m_pictureCount;
    m_pictures.push_back(std::move(picture));
}
