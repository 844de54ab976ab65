/*
 * Presents a list of files as one stream, with at most one of them open at a time. Initialize
 * opens each in turn as a test and adds up the recorded sizes; SetPosition turns a joined position
 * into a file and an offset, and Read runs on from there across file ends. With several files,
 * SetPosition must come before the first Read.
 */
#include "MultiFileReader.h"

#include "win32/Errors.h"

CMultiFileReader::CMultiFileReader(std::vector<MultiFileEntry> entries) : m_entries(std::move(entries)) {
    // A file that does not open shows later, when SetPosition or Read reaches it.
    m_allOpened = Initialize() == S_OK;
}

HRESULT CMultiFileReader::Initialize() {
    if (m_entries.empty()) return E_INVALIDARG;
    m_totalLength = 0;
    // OpenFile returns at once for the file already open, so closing first makes the test open
    // each file anew.
    Close();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (!OpenFile(static_cast<int>(i))) return E_FAIL;
        m_totalLength += m_entries[i].size;
    }
    // A single file stays open and can be read straight away.
    if (m_entries.size() > 1) Close();
    return S_OK;
}

// Staying on the current file keeps its read position. A failed open leaves no file current.
bool CMultiFileReader::OpenFile(int index) {
    if (index == m_currentIndex && m_currentFile) return true;
    Close();
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return false;
    m_currentFile = OpenForReading(m_entries[static_cast<size_t>(index)].path);
    if (!m_currentFile) return false;
    m_currentIndex = index;
    return true;
}

// S_OK can come with fewer bytes than asked for, at the end of the set, on a read error or when
// the next file does not open, so callers must look at `*pRead`.
HRESULT CMultiFileReader::Read(ULONG count, BYTE* buffer, ULONG* pRead) {
    std::lock_guard lock(m_lock);
    if (!buffer || !pRead) return E_POINTER;
    if (!m_currentFile) return E_FAIL;
    ULONG done = 0;
    while (done < count) {
        size_t got = std::fread(buffer + done, 1, count - done, m_currentFile.get());
        done += static_cast<ULONG>(got);
        if (done == count || std::ferror(m_currentFile.get())) break;
        // Short read: go on at the first byte of the next file, if there is one.
        if (static_cast<size_t>(m_currentIndex) + 1 >= m_entries.size() || !OpenFile(m_currentIndex + 1)) break;
    }
    *pRead = done;
    return S_OK;
}

HRESULT CMultiFileReader::SetPosition(ULONGLONG position) {
    std::lock_guard lock(m_lock);
    if (m_entries.size() == 1) {
        if (!m_currentFile && !OpenFile(0)) return E_FAIL;
        return SeekTo(m_currentFile.get(), static_cast<long long>(position)) ? S_OK : E_FAIL;
    }
    ULONGLONG base = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // With sizes 100 and 50, position 100 is byte 0 of the second file, 120 is its byte 20,
        // and 150 fails. Files of recorded size 0 are passed over.
        if (base + m_entries[i].size > position) {
            if (!OpenFile(static_cast<int>(i))) return E_FAIL;
            return SeekTo(m_currentFile.get(), static_cast<long long>(position - base)) ? S_OK : E_FAIL;
        }
        base += m_entries[i].size;
    }
    return E_FAIL;  // at or beyond the end of the set
}

HRESULT CMultiFileReader::GetLength(ULONGLONG* pTotal, ULONGLONG* pAvailable) {
    if (!pTotal || !pAvailable) return E_POINTER;
    *pTotal = *pAvailable = m_totalLength;
    return S_OK;
}

void CMultiFileReader::Close() {
    m_currentFile.reset();
    m_currentIndex = -1;
}

// The entries are kept, so SetPosition can still open a file afterwards, but GetLength answers 0
// until Initialize runs again.
void CMultiFileReader::Reset() {
    m_totalLength = 0;
    Close();
}
