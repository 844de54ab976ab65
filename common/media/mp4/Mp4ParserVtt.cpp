// The companion WebVTT file of a recording: its cues become trace points.
#include <filesystem>

#include "mp4/Mp4ParserObject.h"
#include "sidefiles/VttFileReader.h"

void CMp4Parser::LoadVttFile() {
    const std::string name = CompanionVttName(m_strFileName);
    // The report of a playback parse after an indexing parse of the same
    // recording would otherwise count every cue twice.
    if (name.empty() || name == m_strVttLoaded) return;
    m_strVttLoaded = name;
    std::error_code error;
    m_results.bVttExists = std::filesystem::exists(name, error);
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
