// Start time of a recording, read from its file name (PREFIX_YYMMDD_HHMMSS.mkv)
// or from the 14-digit texts of the XML side file (YYYYMMDDHHMMSS), checked
// against the calendar in the machine's local time zone.
#pragma once

#include <ctime>
#include <string>

class RecordingTime {
public:
    RecordingTime() = default;
    RecordingTime(bool isFileName, const std::string& text);

    // Leave the record not valid when the text has the wrong shape.
    void ParseFileName(const std::string& text);
    void ParseDigits(const std::string& text);

    std::string FormatDisplay() const;            // 04/22/2019 09:30:15
    std::string FormatDigits() const;             // 20190422093015
    std::string MakeFileName(const std::string& prefix) const;  // PREFIX_190422_093015.mkv

    bool Valid = false;  // right shape, and the calendar conversion accepted it
    bool Exact = false;  // the conversion did not have to normalise any field
    std::tm Time{};

private:
    void Validate();
};
