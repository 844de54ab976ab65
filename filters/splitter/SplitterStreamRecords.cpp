// The stream records as the readers and pins see them: copies out, one
// setter per group of fields. An index outside the records is ignored (and
// reads as an empty record), so no caller can write past them.
#include <algorithm>
#include <cstring>

#include "KVZSplitterFilter.h"

namespace {

bool IsRecord(int stream) { return stream >= 0 && stream < kSplitterStreamCount; }

}  // namespace

SPLITTER_STREAM CKVZSplitterFilter::StreamRecord(int stream) const {
    if (IsRecord(stream)) return m_streams[stream];
    SPLITTER_STREAM none;
    InitStreamRecord(none);
    return none;
}

void CKVZSplitterFilter::SetStreamFrameRate(int stream, ULONG num, ULONG den) {
    if (!IsRecord(stream)) return;
    m_streams[stream].ulFrameRateNum = num;
    m_streams[stream].ulFrameRateDen = den;
}

void CKVZSplitterFilter::SetStreamVideoFormat(int stream, const kvzparse::SEQ_HEADER& seq, INT width, INT height) {
    if (!IsRecord(stream)) return;
    SPLITTER_STREAM& record = m_streams[stream];
    record.seqHeader = seq;
    record.nPictureWidth = width;
    record.nPictureHeight = height;
}

void CKVZSplitterFilter::SetStreamAudioFormat(int stream, const WAVEFORMATEX& format, const BYTE* config,
                                              INT configSize) {
    if (!IsRecord(stream)) return;
    SPLITTER_STREAM& record = m_streams[stream];
    record.waveFormat = format;
    const size_t size = std::min(size_t(std::max(configSize, 0)), sizeof(record.audioConfig));
    if (size > 0) std::memmove(record.audioConfig, config, size);
    record.nAudioConfigSize = INT(size);
}

void CKVZSplitterFilter::SetStreamConfigData(int stream, const BYTE* data, INT size) {
    if (!IsRecord(stream)) return;
    SPLITTER_STREAM& record = m_streams[stream];
    const size_t bytes = std::min(size_t(std::max(size, 0)), sizeof(record.pConfigData));
    if (bytes > 0) std::memmove(record.pConfigData, data, bytes);
    record.nConfigDataSize = INT(bytes);
}

void CKVZSplitterFilter::SetStreamTimes(int stream, REFERENCE_TIME start, REFERENCE_TIME stop) {
    if (!IsRecord(stream)) return;
    m_streams[stream].rtStreamStart = start;
    m_streams[stream].rtStreamStop = stop;
}

REFERENCE_TIME CKVZSplitterFilter::LastFrameDuration(int stream) const {
    return IsRecord(stream) ? m_streams[stream].rtLastFrameDuration : 0;
}

void CKVZSplitterFilter::SetLastFrameDuration(int stream, REFERENCE_TIME duration) {
    if (IsRecord(stream)) m_streams[stream].rtLastFrameDuration = duration;
}
