/*
 * Builds the XML text by plain concatenation and, separately, shifts 14-digit time texts by
 * seconds. FormatHeaderXml writes the elements in a fixed order; Element escapes each value, and
 * Channel nests the elements of one video channel with deeper indents. No state is kept between
 * calls.
 */
#include "kvz/HeaderXml.h"

#include <cstdio>
#include <ctime>

namespace kvz {

namespace {

std::string Escape(const std::string& text) {
    std::string out;
    // Each input character is looked at once, so the ampersand of an entity just written is not
    // escaped again.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Only the value is escaped; the name goes in as it is and has to be a valid XML name.
std::string Element(const char* name, const std::string& value, const char* indent = "    ") {
    return std::string(indent) + "<" + name + ">" + Escape(value) + "</" + name + ">\n";
}

std::string Channel(const char* name, const ChannelProps& ch) {
    std::string out = std::string("    <") + name + ">\n";
    out += Element("fps", std::to_string(ch.fps), "      ");
    out += Element("bitrate", std::to_string(ch.bitrate), "      ");
    out += "      <geometry>\n";
    out += Element("width", std::to_string(ch.width), "        ");
    out += Element("height", std::to_string(ch.height), "        ");
    out += "      </geometry>\n";
    out += std::string("    </") + name + ">\n";
    return out;
}

}  // namespace

std::string FormatHeaderXml(const HeaderXmlFields& f) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<header-metadata>\n  <header>\n";
    out += Element("officer_name", f.officerName);
    out += Element("unit_name", f.unitName);
    out += Element("officer_id", f.officerId);
    out += Element("dvr_id", f.dvrId);
    out += Element("start", f.start);
    out += Element("stop", f.stop);
    // An empty optional leaves the element out, while one holding an empty text still writes the
    // element, without content.
    if (f.metric) out += Element("metric", *f.metric);
    out += Element("trace", std::to_string(f.traceCount));
    out += Element("category", "0");
    out += Element("cat_name", "None");
    out += Element("sequence", std::to_string(f.sequence));
    out += Element("continuation", f.continuation ? "true" : "false");
    out += Element("firmware", f.firmware);
    if (f.dtsTz) out += Element("dts_tz", *f.dtsTz);
    if (f.dtsDst) out += Element("dts_dst", *f.dtsDst);
    static const char* const kChannelNames[] = {"ch1-video_props", "ch2-video_props"};
    // There are names for two channels only, so further entries are ignored.
    for (size_t i = 0; i < f.channels.size() && i < 2; ++i) out += Channel(kChannelNames[i], f.channels[i]);
    out += "  </header>\n</header-metadata>\n";
    return out;
}

std::optional<std::string> AddSeconds(const std::string& time14, int64_t seconds) {
    // With exactly 14 digits, the substr and stoi calls below cannot throw.
    if (time14.size() != 14 || time14.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    std::tm tm{};
    tm.tm_year = std::stoi(time14.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(time14.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(time14.substr(6, 2));
    tm.tm_hour = std::stoi(time14.substr(8, 2));
    tm.tm_min = std::stoi(time14.substr(10, 2));
    tm.tm_sec = std::stoi(time14.substr(12, 2));
    // timegm reads the fields as UTC, so no daylight saving change shifts the result. A text
    // ending in 235950 plus 15 seconds ends in 000005 on the next day.
    time_t t = timegm(&tm) + static_cast<time_t>(seconds);
    std::tm out{};
    if (!gmtime_r(&t, &out)) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", out.tm_year + 1900, out.tm_mon + 1, out.tm_mday,
                  out.tm_hour, out.tm_min, out.tm_sec);
    return std::string(text);
}

}  // namespace kvz
