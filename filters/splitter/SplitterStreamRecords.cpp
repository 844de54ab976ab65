// The stream records as the filter's own answers see them: the reader's.
// Without a reader every record reads as empty. (The pins keep the copies
// they were made with.)
#include "KVZSplitterFilter.h"

SPLITTER_STREAM CKVZSplitterFilter::StreamRecord(int stream) const {
    if (m_pReader) return m_pReader->StreamRecord(stream);
    SPLITTER_STREAM none;
    InitStreamRecord(none);
    return none;
}
