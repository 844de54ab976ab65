// Where the KVZ frame lists read boxes from: one recording file (local or on
// a share), or the media files of an interview-room set laid end to end.
#pragma once

#include <string>
#include <vector>

#include "FileHandle.h"
#include "KvzFrameListBuilder.h"
#include "MultiFileReader.h"

class CKvzFileSource final : public IKvzByteSource {
public:
    // `method` names the query in the log.
    CKvzFileSource(std::string path, const char* method) : m_path(std::move(path)), m_method(method) {}

    HRESULT Open(ULONGLONG* size) override;
    ULONGLONG PreferredChunk() const override;
    HRESULT ReadAt(ULONGLONG pos, BYTE* buffer, ULONG count, ULONG* got) override;

private:
    std::string m_path;
    const char* m_method;
    FilePtr m_file;
};

class CKvzSetSource final : public IKvzByteSource {
public:
    // `files` in set order; none when a file of the set has no record.
    CKvzSetSource(std::vector<MultiFileEntry> files, const char* method)
        : m_valid(!files.empty()), m_reader(std::move(files)), m_method(method) {}

    HRESULT Open(ULONGLONG* size) override;
    ULONGLONG PreferredChunk() const override;
    HRESULT ReadAt(ULONGLONG pos, BYTE* buffer, ULONG count, ULONG* got) override;

private:
    bool m_valid;
    CMultiFileReader m_reader;
    const char* m_method;
};
