// The stream records as the pins and the filter's own answers see them: the
// reader's, asked through the filter, since a pin may outlive the reader of
// its connection (the filter makes a new reader for each connection).
// Without a reader every record reads as empty.
#include "KVZSplitterFilter.h"

SPLITTER_STREAM CKVZSplitterFilter::StreamRecord(int stream) const {
    if (m_pReader) return m_pReader->StreamRecord(stream);
    SPLITTER_STREAM none;
    InitStreamRecord(none);
    return none;
}

REFERENCE_TIME CKVZSplitterFilter::LastFrameDuration(int stream) const {
    return m_pReader ? m_pReader->LastFrameDuration(stream) : 0;
}
