// CMultiFileReader: the media files of an interview-room set read as one
// byte stream, the files laid end to end in list order, so that a position in
// the joined content (as the set's index holds it) can be read directly.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "FileHandle.h"
#include "win32/Errors.h"
#include "win32/Types.h"

struct MultiFileEntry {
    ULONGLONG size = 0;  // as the caller recorded it; the file is not measured
    std::string path;

    bool operator==(const MultiFileEntry&) const = default;
};

class CMultiFileReader {
public:
    explicit CMultiFileReader(std::vector<MultiFileEntry> entries);
    virtual ~CMultiFileReader() = default;

    HRESULT Initialize();
    // Every file opened when the reader was made: its length is the whole set's.
    bool AllOpened() const { return m_allOpened; }
    HRESULT Read(ULONG count, BYTE* buffer, ULONG* pRead);
    HRESULT SetPosition(ULONGLONG position);
    HRESULT GetLength(ULONGLONG* pTotal, ULONGLONG* pAvailable);
    void Close();
    void Reset();

private:
    bool OpenFile(int index);

    std::mutex m_lock;  // held by Read and SetPosition
    ULONGLONG m_totalLength = 0;
    int m_currentIndex = -1;
    FilePtr m_currentFile;
    std::vector<MultiFileEntry> m_entries;
    bool m_allOpened = false;
};
