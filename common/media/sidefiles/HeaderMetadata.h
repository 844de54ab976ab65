// The header-metadata side file of a recording: "<name>.xml" beside it, with
// a "header" element giving the recording's start and stop times and its
// trace, sequence and continuation information. The validation reports
// compare these texts with the recording.
#pragma once

#include <string>

struct HeaderMetadataTexts {
    bool m_bFileRead = false;  // the side file existed and was read
    std::string m_strStart;
    std::string m_strStop;
    std::string m_strTrace;
    std::string m_strSequence;
    std::string m_strContinuation;
};

// The side file's name: the recording's path with its container extension
// (".mkv" or ".mp4", any case) replaced by ".xml"; empty when the path does
// not end with that extension (the recording itself is never read as XML).
std::string HeaderMetadataPath(const std::string& recordingPath, const std::string& containerExtension);

// Reads the side file and keeps the texts of "start" and "stop" and, when
// present, of "trace", "sequence" and "continuation" (an element without text
// leaves its kept text as it was). True when "header" with "start" and "stop"
// was found.
bool ReadHeaderMetadata(const std::string& recordingPath, const std::string& containerExtension,
                        HeaderMetadataTexts& texts);
