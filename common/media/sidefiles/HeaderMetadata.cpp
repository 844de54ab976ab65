/*
 * Finds the XML side file that belongs to a recording and takes its header texts. The name is
 * derived from the recording's path, looked up without regard to case, read whole and parsed;
 * KeepChildText then copies the wanted children of "header" one by one into the caller's struct.
 */
#include "sidefiles/HeaderMetadata.h"

#include <cctype>

#include "sidefiles/ReadFileToString.h"
#include "sidefiles/XMLParser.h"
#include "util/CaseBlindFile.h"

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    // Without this check the subtraction below would wrap around.
    if (suffix.size() > text.size()) return false;
    std::size_t start = text.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        // std::tolower is undefined for negative values, which a plain char of a UTF-8 path can
        // have; hence the casts.
        if (std::tolower(static_cast<unsigned char>(text[start + i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i]))) {
            return false;
        }
    }
    return true;
}

// Keeps the first text of `name` in `element`; false when there is no such child.
bool KeepChildText(const CXMLElementPtr& element, const char* name, std::string& kept) {
    CXMLElementPtr child = element->GetChildElement(name);
    if (child.IsEmpty()) return false;
    if (const char* text = child->GetText()) kept = text;
    return true;
}

}  // namespace

std::string HeaderMetadataPath(const std::string& recordingPath, const std::string& containerExtension) {
    if (containerExtension.empty() || !EndsWithNoCase(recordingPath, containerExtension)) return std::string();
    // "cam.MKV" with ".mkv" gives "cam.xml".
    return recordingPath.substr(0, recordingPath.size() - containerExtension.size()) + ".xml";
}

bool ReadHeaderMetadata(const std::string& recordingPath, const std::string& containerExtension,
                        HeaderMetadataTexts& texts) {
    texts.m_bFileRead = false;
    const std::string path = FileNamedIgnoringCase(HeaderMetadataPath(recordingPath, containerExtension));
    if (path.empty()) return false;
    std::string content;
    if (!ReadFileToString(path, content)) return false;
    // Set before the parse, so a false result with this flag true means the file was read but
    // lacks a needed element.
    texts.m_bFileRead = true;

    CXMLElementPtr root = ParseXMLString(content.c_str());
    CXMLElementPtr header = root->GetChildElement("header");
    if (header.IsEmpty()) return false;
    if (!KeepChildText(header, "start", texts.m_strStart)) return false;
    if (!KeepChildText(header, "stop", texts.m_strStop)) return false;
    // These three are optional, so their results are ignored.
    KeepChildText(header, "trace", texts.m_strTrace);
    KeepChildText(header, "sequence", texts.m_strSequence);
    KeepChildText(header, "continuation", texts.m_strContinuation);
    return true;
}
