// The companion WebVTT file of a recording: its cues become trace points.
#include <filesystem>
#include <string>

#include "log/FILELog.h"
#include "mp4/CMp4Parser.h"
#include "sidefiles/WebVttError.h"
#include "sidefiles/VttFileReader.h"
#include "win32/Paths.h"
#include "win32/Strings.h"
#include "util/CaseBlindFile.h"
#include "win32/UncFiles.h"

namespace {

// A recording read in place from a share has its companion on the same
// share, which only the platform layer's share client can see.
bool CompanionExists(const std::string& name) {
    if (win32::IsUncName(name)) return PathFileExistsW(Utf8ToWide(name).c_str()) != FALSE;
    std::error_code error;
    return std::filesystem::exists(name, error);
}

}  // namespace

void CMp4Parser::LoadVttFile() {
    const std::string name = FileNamedIgnoringCase(CompanionVttName(m_strFileName));
    // The report of a playback parse after an indexing parse of the same
    // recording would otherwise count every cue twice.
    if (name.empty() || name == m_strVttLoaded) return;
    m_strVttLoaded = name;
    m_strVttTrouble.clear();
    m_results.bVttExists = CompanionExists(name);
    if (!m_results.bVttExists) return;
    m_results.bVttRead = ReadVttFile(name);
}

bool CMp4Parser::ReadVttFile(const std::string& name) {
    if (name.empty()) return false;
    // The cues reach this parser through the reader's user data, so parsers
    // opening files at the same time never see each other's cues.
    struct Reading {
        CMp4Parser* parser;
        const std::string* name;
        bool damaged;
    } reading{this, &name, false};
    auto onCue = [](void* context, std::unique_ptr<WebVttCue> cue) {
        static_cast<Reading*>(context)->parser->OnVttCue(cue->startTime, cue->endTime);
    };
    // The first error ends the reading: the points after it are missing,
    // which the log says where a reviewer's support can find it.
    auto onError = [](void* context, unsigned line, unsigned column, VTT_ERROR code) {
        auto* reading = static_cast<Reading*>(context);
        reading->damaged = true;
        const std::string& file = *reading->name;
        // A file whose very first line is not the signature is not WebVTT at all.
        reading->parser->m_strVttTrouble =
            line <= 1 && code == VTT_MALFORMED_TAG
                ? std::string("it is not a WebVTT file (it does not begin with \"WEBVTT\")")
                : "it is damaged at line " + std::to_string(line) + ", column " + std::to_string(column) + " (" +
                      VttErrorText(code) + ")";
        FILE_LOG(LOG_WARNING) << "CMp4Parser::ReadVttFile() - the trace point file " << file << " is damaged at line "
                              << line << ", column " << column << " (" << VttErrorText(code)
                              << "): no trace point after it was read";
        return PrintVttError(file, line, column, code);
    };
    std::string why;
    if (::ReadVttFile(name, onCue, onError, &reading, &why)) return true;
    if (!reading.damaged) {
        m_strVttTrouble = why.empty() ? std::string("it could not be read") : why;
        FILE_LOG(LOG_WARNING) << "CMp4Parser::ReadVttFile() - the trace point file " << name
                              << " could not be read to its end (" << m_strVttTrouble
                              << "): trace points after the part read are missing";
    }
    return false;
}
