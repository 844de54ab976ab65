// Start time of a recording, read from its file name (PREFIX_YYMMDD_HHMMSS.mkv)
// or from the 14-digit texts of the XML side file (YYYYMMDDHHMMSS), checked
// against the calendar.
#pragma once

#include <ctime>
#include <string>

// Carries out-of-range fields into the next ones (61 seconds, 32 January)
// by the calendar alone. The texts carry no zone, so none is applied: in the
// machine's zone a time inside the hour a daylight-saving change skips, or a
// stop computed across such a change, would move by an hour. False when the
// fields cannot be converted.
bool NormaliseCalendarTime(std::tm& time);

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
