// Where the KVZ frame lists read boxes from: one recording file (local or on
// a share), or the media files of an interview-room set laid end to end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FileHandle.h"
#include "KvzFrameListBuilder.h"
#include "MultiFileReader.h"

// What the KVZ frame lists keep from one query to the next, so that a step
// neither opens the recording (or every file of a set) again nor fills a
// fresh read buffer: the file read last, held open, the reader of the set
// read last, and the buffer the boxes are read into. Not thread-safe: the
// indexer keeps one and its frame-list requests hold the index lock through
// the query.
struct KvzFrameListKeep {
    std::string path;  // of the file held open
    FilePtr file;
    // Kept only while every file of the set opened: a new reader measures the
    // set up to the first file that does not.
    std::vector<MultiFileEntry> setFiles;
    std::unique_ptr<CMultiFileReader> set;
    CKvzReadBuffer buffer;

    void Close() {
        file.reset();
        path.clear();
        set.reset();
        setFiles.clear();
    }
};

class CKvzFileSource final : public IKvzByteSource {
public:
    // `method` names the query in the log; `keep` holds the file open after
    // the query and must outlive the source.
    CKvzFileSource(std::string path, const char* method, KvzFrameListKeep& keep)
        : m_path(std::move(path)), m_method(method), m_keep(keep) {}

    // Measures the file each time: a recording still being downloaded grows.
    HRESULT Open(ULONGLONG* size) override;
    ULONGLONG PreferredChunk() const override;
    // A failed read lets the file go, so that the next query opens it anew.
    HRESULT ReadAt(ULONGLONG pos, BYTE* buffer, ULONG count, ULONG* got) override;

private:
    HRESULT Measure(ULONGLONG* size) const;

    std::string m_path;
    const char* m_method;
    KvzFrameListKeep& m_keep;
};

class CKvzSetSource final : public IKvzByteSource {
public:
    // `files` in set order; none when a file of the set has no record. `keep`
    // holds the set's reader after the query and must outlive the source.
    CKvzSetSource(std::vector<MultiFileEntry> files, const char* method, KvzFrameListKeep& keep)
        : m_files(std::move(files)), m_method(method), m_keep(keep) {}

    HRESULT Open(ULONGLONG* size) override;
    ULONGLONG PreferredChunk() const override;
    // A failed read lets the set's reader go, so that the next query makes a new one.
    HRESULT ReadAt(ULONGLONG pos, BYTE* buffer, ULONG count, ULONG* got) override;

private:
    std::vector<MultiFileEntry> m_files;
    const char* m_method;
    KvzFrameListKeep& m_keep;
};
