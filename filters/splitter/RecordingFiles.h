// What the splitter filter knows of the recording's files beside what its
// reader keeps: whether they are an interview-room set, the recorder's XML
// record, the Matroska or MP4 file record the player hands over (which the
// index set-up completes), the recording's length and a set's files. The
// player's thread hands the file records over before the input connects, the
// connecting thread fills the rest, and the indexer code, the frame steps (on
// the player's thread) and the end of the stream (on the pull thread) read
// them, so each is read and written as a copy under the group's own lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "XMLData3.h"
#include "records/MkvFileInfo.h"
#include "records/Mp4FileInfo.h"
#include "win32/Types.h"

// One file of a set as the source joins them: its name, its KVZ side index
// (none for other containers), where its bytes lie in the joined stream.
struct SetFile {
    std::wstring name;
    std::wstring index;
    LONGLONG start = 0;
    LONGLONG size = 0;
};

class CRecordingFiles {
public:
    bool InterviewRoom() const { return Read(m_interviewRoom); }
    // The recorder's record: a set's first file's where the set gave one,
    // else the last single recording's.
    CXMLData3 Recorder() const {
        std::lock_guard lock(m_lock);
        return m_interviewRoom && m_setFirst ? *m_setFirst : m_single;
    }
    // A new connection: a set or a single recording, no set record yet.
    void NewConnection(bool interviewRoom) {
        std::lock_guard lock(m_lock);
        m_interviewRoom = interviewRoom;
        m_setFirst.reset();
        m_setFiles.clear();
        m_singleName.clear();
    }
    // A set's files in play order, to check each for a cut at the end.
    std::vector<SetFile> SetFiles() const { return Read(m_setFiles); }
    void SetSetFiles(const std::vector<SetFile>& files) { Write(m_setFiles, files); }
    void SetSetRecord(const CXMLData3& first) { Write(m_setFirst, std::optional<CXMLData3>(first)); }
    // A single recording's record; the source fills the last one in.
    CXMLData3 SingleRecord() const { return Read(m_single); }
    void SetSingleRecord(const CXMLData3& record) { Write(m_single, record); }
    // A single recording's name as the source opened it, for the log and the
    // reasons the filter gives (a network name may carry credentials).
    std::wstring SingleName() const { return Read(m_singleName); }
    void SetSingleName(const std::wstring& name) { Write(m_singleName, name); }

    MkvFileInfo Mkv() const { return Read(m_mkv); }
    void SetMkv(const MkvFileInfo& info) { Write(m_mkv, info); }
    Mp4FileInfo Mp4() const { return Read(m_mp4); }
    void SetMp4(const Mp4FileInfo& info) { Write(m_mp4, info); }
    // The length the input reported when it connected.
    LONGLONG Length() const { return Read(m_length); }
    void SetLength(LONGLONG length) { Write(m_length, length); }

private:
    template <typename T>
    T Read(const T& field) const {
        std::lock_guard lock(m_lock);
        return field;
    }
    template <typename T>
    void Write(T& field, const T& value) {
        std::lock_guard lock(m_lock);
        field = value;
    }

    mutable std::mutex m_lock;
    bool m_interviewRoom = false;
    CXMLData3 m_single{};
    std::optional<CXMLData3> m_setFirst;
    std::vector<SetFile> m_setFiles;
    std::wstring m_singleName;
    MkvFileInfo m_mkv;
    Mp4FileInfo m_mp4;
    LONGLONG m_length = 0;
};
