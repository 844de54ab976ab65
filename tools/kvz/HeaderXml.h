// The XML side file of a recording: a "header-metadata" root holding a
// "header" element with the officer, the unit, start and stop times, the
// recorder's firmware text and the properties of each video channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvz {

struct ChannelProps {
    int fps = 0;
    int64_t bitrate = 0;  // bits per second
    int width = 0;
    int height = 0;
};

struct HeaderXmlFields {
    std::string officerName = "Test Officer";
    std::string unitName = "Unit 7";
    std::string officerId = "1001";
    std::string dvrId = "DVR0001";
    std::string start;  // YYYYMMDDhhmmss
    std::string stop;
    std::string firmware;
    std::optional<std::string> metric = std::string("false");  // nothing: no "metric" element
    std::optional<std::string> dtsTz;
    std::optional<std::string> dtsDst;
    int traceCount = 0;
    int sequence = 1;
    bool continuation = false;
    std::vector<ChannelProps> channels;  // ch1, ch2
};

std::string FormatHeaderXml(const HeaderXmlFields& fields);

// Adds whole seconds to a YYYYMMDDhhmmss text (no time zone involved);
// nothing when the text is not such a time.
std::optional<std::string> AddSeconds(const std::string& time14, int64_t seconds);

}  // namespace kvz
