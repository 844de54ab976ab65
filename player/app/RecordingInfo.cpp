/*
 * Combines command line options with the recording header's text fields for the side panel and for
 * naming snapshots. For the panel an option wins over the header; for the snapshot name both are
 * handed on side by side.
 */
#include "RecordingInfo.h"

#include <cstring>

std::string HeaderText(const char (&field)[XMLDATA3_TEXT_SIZE]) {
    // The bounded length matters because a completely filled field has no NUL; it then yields all
    // its XMLDATA3_TEXT_SIZE characters.
    return std::string(field, strnlen(field, XMLDATA3_TEXT_SIZE));
}

RecordingInfoTexts MakeRecordingInfo(const CmdLineArgs& args, const CXMLData3& header) {
    RecordingInfoTexts info;
    if (!args.m_strRecReason.empty()) {
        // Only exact matches are replaced, so "Microphone 10" passes through unchanged.
        if (args.m_strRecReason == "Microphone 1") info.cause = "ZRT1";
        else if (args.m_strRecReason == "Microphone 2") info.cause = "ZRT2";
        else info.cause = args.m_strRecReason;
    }
    // Unlike the other two, this text is always set, to an empty string when neither source has a
    // name.
    info.officer = args.m_strOfficer.empty() ? HeaderText(header.szOfficer) : args.m_strOfficer;
    if (!args.m_strUnitId.empty()) {
        info.dvrName = args.m_strUnitId;
    } else if (std::string dvr = HeaderText(header.szDvrId); !dvr.empty()) {
        info.dvrName = std::move(dvr);
    }
    return info;
}

// Nothing is chosen or merged here; empty options and empty header fields are passed on as they
// are.
SnapshotNameInputs MakeSnapshotNameInputs(const CmdLineArgs& args, const CXMLData3& header, int64_t startFileTime,
                                          int64_t pictureTime) {
    SnapshotNameInputs in;
    in.officerOption = args.m_strOfficer;
    in.unitOption = args.m_strUnitId;
    in.headerOfficer = HeaderText(header.szOfficer);
    in.headerDvrId = HeaderText(header.szDvrId);
    in.dtsTz = HeaderText(header.szDtsTz);
    in.dtsDst = header.nDtsDst;
    in.startFileTime = startFileTime;
    in.pictureTime = pictureTime;
    return in;
}
