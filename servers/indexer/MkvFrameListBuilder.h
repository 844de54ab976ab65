// The frame lists of a ZRT3 Matroska recording (one file, or an interview-room
// set of files): the Matroska parser collects one group of pictures around
// the displayed frame from the index entry before it. Previous and next
// answer from the same parse; they differ in the list the parser hands back.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "FrameListBuilder.h"
#include "IndexEntry.h"
#include "records/MkvFileInfo.h"

// Opens a recording for the parse; null with errno set when it cannot.
using MkvStreamOpener = std::function<std::FILE*(const std::string& path)>;

class CMkvFrameListBuilder final : public IFrameListBuilder {
public:
    // `entries`: camera 1's key-frame entries, not empty; `info`: the source
    // filter's record of the file, which the parse is told the time base and
    // the displayed time through. Both must outlive the builder.
    CMkvFrameListBuilder(const IndexDeque& entries, MkvFileInfo& info, std::string media, const char* method,
                         MkvStreamOpener open);

    HRESULT PreviousFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override;
    HRESULT NextFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override;

private:
    HRESULT Frames(const FrameListQuery& query, bool next, std::vector<FRAME_INFO>* list);

    const IndexDeque& m_entries;
    MkvFileInfo& m_info;
    std::string m_media;
    const char* m_method;
    MkvStreamOpener m_open;
};

// One file of a Matroska set, in set order.
struct MkvSetFile {
    std::string mediaPath;
    ULONGLONG baseOffset = 0;  // of its first byte in the joined content
    LONGLONG startTime = -1;   // 100 ns from the set's first file
    MkvFileInfo* info = nullptr;  // the source filter's record; null when there is none
    double timeShift = 0.0;       // seconds from the file's own clock to the set's
};

class CMkvSetFrameListBuilder final : public IFrameListBuilder {
public:
    // `entries`: the set's camera-1 entries in joined offsets, not empty. The
    // entries and the records the files point to must outlive the builder.
    CMkvSetFrameListBuilder(const IndexDeque& entries, std::vector<MkvSetFile> files, const char* method,
                            MkvStreamOpener open);

    HRESULT PreviousFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override;
    HRESULT NextFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override;

private:
    HRESULT Frames(const FrameListQuery& query, bool next, std::vector<FRAME_INFO>* list);

    const IndexDeque& m_entries;
    std::vector<MkvSetFile> m_files;
    const char* m_method;
    MkvStreamOpener m_open;
};
