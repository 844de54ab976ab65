// The frame lists of a ZRT3 Matroska recording (one file, or an interview-room
// set of files): the Matroska parser collects one group of pictures around
// the displayed frame from the index entry before it. Previous and next
// answer from the same parse; they differ in the list the parser hands back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FrameListBuilder.h"
#include "IndexEntry.h"
#include "matroska/MkvParser.h"
#include "records/MkvFileInfo.h"

// Opens a recording for the parse; null with errno set when it cannot.
using MkvStreamOpener = std::function<std::FILE*(const std::string& path)>;

// The frame-times parse of one group of pictures, over one Matroska file held
// open and one parser, both kept from one query to the next: a step back then
// pays neither the open nor fresh parse buffers (the parser's FIFO and read
// buffer, megabytes that cost most when first written). Each parse starts
// from the state of a new parser. The file is opened again when another file
// is asked for or its size changed (a download that grew), and a failed parse
// leaves nothing kept. Not thread-safe: the indexer keeps one and its
// frame-list requests hold the index lock through the parse.
class CMkvFrameTimesReader {
public:
    explicit CMkvFrameTimesReader(MkvStreamOpener open) : m_open(std::move(open)) {}

    // The times of the group around info.m_llTargetTime, parsed from `offset`
    // (0: the file's first cluster). `method` names the query in the log.
    HRESULT Parse(const char* method, const std::string& media, const MkvFileInfo& info, LONGLONG offset, bool next,
                  std::vector<double>* times);
    void Close();

private:
    // The kept file is the one asked for, at the size it has now.
    bool FileStillFits(const std::string& media) const;
    // A parser ready for a new parse of `info`.
    MkvParser* ParserFor(const MkvFileInfo& info);

    MkvStreamOpener m_open;
    std::string m_path;
    std::unique_ptr<CMkvFile> m_file;
    std::unique_ptr<MkvParser> m_parser;
    // The track numbers of the records the parser was given: a record handed
    // to it keeps the tracks it had (new ones are merged in), so a record with
    // other tracks needs a new parser.
    std::vector<std::uint32_t> m_tracks;
};

class CMkvFrameListBuilder final : public IFrameListBuilder {
public:
    // `entries`: camera 1's key-frame entries, not empty; `info`: the source
    // filter's record of the file, which the parse is told the time base and
    // the displayed time through; `reader` parses the file. All three must
    // outlive the builder.
    CMkvFrameListBuilder(const IndexDeque& entries, MkvFileInfo& info, std::string media, const char* method,
                         CMkvFrameTimesReader& reader);

    HRESULT PreviousFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override;
    HRESULT NextFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override;

private:
    HRESULT Frames(const FrameListQuery& query, bool next, std::vector<FRAME_INFO>* list);

    const IndexDeque& m_entries;
    MkvFileInfo& m_info;
    std::string m_media;
    const char* m_method;
    CMkvFrameTimesReader& m_reader;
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
    // entries, the records the files point to and the reader must outlive
    // the builder.
    CMkvSetFrameListBuilder(const IndexDeque& entries, std::vector<MkvSetFile> files, const char* method,
                            CMkvFrameTimesReader& reader);

    HRESULT PreviousFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override;
    HRESULT NextFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override;

private:
    HRESULT Frames(const FrameListQuery& query, bool next, std::vector<FRAME_INFO>* list);

    const IndexDeque& m_entries;
    std::vector<MkvSetFile> m_files;
    const char* m_method;
    CMkvFrameTimesReader& m_reader;
};
