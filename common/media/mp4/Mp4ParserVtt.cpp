// The companion WebVTT file of a recording: its cues become trace points.
#include <filesystem>

#include "mp4/CMp4Parser.h"
#include "sidefiles/VttFileReader.h"
#include "win32/Paths.h"
#include "win32/Strings.h"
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
    const std::string name = CompanionVttName(m_strFileName);
    // The report of a playback parse after an indexing parse of the same
    // recording would otherwise count every cue twice.
    if (name.empty() || name == m_strVttLoaded) return;
    m_strVttLoaded = name;
    m_results.bVttExists = CompanionExists(name);
    if (!m_results.bVttExists) return;
    m_results.bVttRead = ReadVttFile(name);
}

bool CMp4Parser::ReadVttFile(const std::string& name) {
    if (name.empty()) return false;
    // The cues reach this parser through the reader's user data, so parsers
    // opening files at the same time never see each other's cues.
    auto onCue = [](void* parser, std::unique_ptr<WebVttCue> cue) {
        static_cast<CMp4Parser*>(parser)->OnVttCue(cue->startTime, cue->endTime);
    };
    return ::ReadVttFile(name, onCue, this);
}
