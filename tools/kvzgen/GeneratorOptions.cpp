/*
 * Turns the command line into one GeneratorOptions value, starting from the defaults in the struct
 * and overwriting them option by option from left to right. For single-valued options the last one
 * given wins, while traces and damage pile up in the order given. Numbers go through ParseSeconds
 * or ParseUnsigned, which name the option in their error. Checks that involve several options wait
 * until the loop is over, so they do not depend on argument order. Bad input is reported as
 * std::invalid_argument.
 */
#include "GeneratorOptions.h"

#include <cmath>
#include <stdexcept>

namespace kvzgen {

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would be private to this file, and Main.cpp could not link to it. The defaults
// quoted in the text are typed by hand, so a changed default in GeneratorOptions, or the 16 used
// for --undersize, has to be changed here as well.
const char* const kUsage =
    "usage: kvzgen -i INPUT -o OUT.kvz [options]\n"
    "  -i FILE                 MP4/Matroska with H.264 (no B-frames) and optional AAC:\n"
    "                          its video is Video 1, its audio Audio 1\n"
    "  -o FILE.kvz             recording to write; OUT.kvz.manifest is written beside it\n"
    "  --video2 FILE           video of FILE becomes Video 2\n"
    "  --video2-start SEC      Video 2 starts SEC seconds after Video 1\n"
    "  --audio2 FILE           audio of FILE becomes Audio 2\n"
    "  --no-audio              leave out the audio of -i\n"
    "  --start-pts N           90 kHz time of the first box (default 90000)\n"
    "  --wrap-at SEC           start so that the 32-bit clock wraps SEC seconds in\n"
    "  --no-metadata           no metadata boxes (default: one per Video 1 frame)\n"
    "  --metadata-from SEC     metadata boxes only from the Video 1 frame at or after SEC on\n"
    "                          (a recording whose first record comes late)\n"
    "  --metadata-gap SEC:SEC  no metadata boxes for the Video 1 frames from the first\n"
    "                          time to before the second (records missing for a stretch)\n"
    "  --seed N                seed of the metadata values (default 1)\n"
    "  --metadata-size N       metadata payload size, 0 to 256 (default 57)\n"
    "  --heading N             heading of every metadata record (0 to 4294967295)\n"
    "  --trace ID:SEC          trace box of id 6, 17 or 18 at the frame at or after SEC\n"
    "  --idx                   write OUT.idx\n"
    "  --xml                   write OUT.xml (header side file)\n"
    "  --firmware TEXT         firmware text of the XML (default 2.1.7)\n"
    "  --start-date YYYYMMDDhhmmss  start time of the XML (default 20260101120000)\n"
    "  --officer TEXT, --unit TEXT  names in the XML\n"
    "  --metric TEXT           text of the XML's \"metric\" element (default false)\n"
    "  --no-metric             no \"metric\" element\n"
    "  --dts-tz TEXT, --dts-dst TEXT  \"dts_tz\" and \"dts_dst\" elements of the XML (default: none)\n"
    "  --post SEC              also write OUT-post.kvz: the boxes of the last SEC seconds\n"
    "  --set N                 interview-room set: OUT-1.kvz .. OUT-N.kvz, split at Video 1\n"
    "                          key frames, each with its own manifest, .idx and .xml\n"
    "damage (SEC picks the first media box at or after that time):\n"
    "  --garbage SEC:LEN       LEN bytes that start no box, before that box\n"
    "  --oversize SEC          a whole box whose size field reads 819,201, before that box\n"
    "  --undersize SEC[:SIZE]  a 24-byte header whose size field reads SIZE (default 16)\n"
    "  --no-magic-follower SEC the box after the first Video 1 box at or after SEC loses \"qbox\"\n"
    "  --flags82 SEC           a copy of the first Video 1 box at or after SEC, flags 0x82, before it\n"
    "  --cut-last BYTES        cut BYTES from the end of the last box (header stays whole)\n";

namespace {

// Accepts a text only if std::stod consumes all of it: "1.5s" stops after 3 of 4 characters and is
// refused.
double ParseSeconds(const std::string& text, const std::string& option) {
    size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::logic_error&) {  // not a number, or out of range
        used = 0;
    }
    // Written as !(v >= 0) so that NaN, which std::stod can return, fails along with negative
    // numbers; isfinite then stops "inf".
    if (used != text.size() || !(v >= 0) || !std::isfinite(v)) {
        throw std::invalid_argument(option + ": bad number of seconds '" + text + "'");
    }
    return v;
}

// Parses a whole number up to and including max. Callers that narrow the result to 16 or 32 bits
// rely on max to keep the cast lossless.
uint64_t ParseUnsigned(const std::string& text, const std::string& option, uint64_t max) {
    size_t used = 0;
    unsigned long long v = 0;
    try {
        // Base 0 picks the base from the prefix: "0x10" is 16, and "010" is octal and gives 8.
        v = std::stoull(text, &used, 0);
    } catch (const std::logic_error&) {  // not a number, or out of range
        used = 0;
    }
    // std::stoull accepts a leading minus and wraps the value around, hence the test for '-'. An
    // empty text leaves used at 0, which equals its length, so it needs a test of its own.
    if (used != text.size() || text.empty() || text[0] == '-' || v > max) {
        throw std::invalid_argument(option + ": bad number '" + text + "'");
    }
    return v;
}

// "A:B" into A and B; B empty when there is no colon.
std::pair<std::string, std::string> SplitPair(const std::string& text) {
    // Splits at the first colon only. In "1:2:3" the second half is "2:3", which the number
    // parsers then refuse.
    size_t colon = text.find(':');
    if (colon == std::string::npos) return {text, ""};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

GeneratorOptions ParseOptions(const std::vector<std::string>& args) {
    GeneratorOptions o;
    bool haveWrap = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // Bound to the option's own argument. It still names the option in error messages after
        // value() has moved i on to the next one.
        const std::string& a = args[i];
        // Consumes the next argument whatever it looks like, even if it starts with a dash. It
        // advances the loop's own index, so it must be called once per expected value.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        // Shared by the damage options. The text is SEC or SEC:VALUE; without a value the default
        // applies, and options that take none refuse one. Range checks on the value are left to
        // the caller, which looks at the entry just added.
        auto damage = [&](DamageType type, const std::string& text, uint32_t defaultValue, bool valueAllowed) {
            auto [sec, val] = SplitPair(text);
            if (!val.empty() && !valueAllowed) throw std::invalid_argument(a + ": unexpected ':'");
            uint32_t v = val.empty() ? defaultValue : static_cast<uint32_t>(ParseUnsigned(val, a, 0xFFFFFFFF));
            o.damage.push_back({type, ParseSeconds(sec, a), v});
        };
        if (a == "-i") o.input = value();
        else if (a == "-o") o.output = value();
        else if (a == "--video2") o.video2 = value();
        else if (a == "--video2-start") o.video2Start = ParseSeconds(value(), a);
        else if (a == "--audio2") o.audio2 = value();
        else if (a == "--no-audio") o.noAudio = true;
        else if (a == "--start-pts") o.startPts = static_cast<uint32_t>(ParseUnsigned(value(), a, 0xFFFFFFFF));
        else if (a == "--wrap-at") {
            double sec = ParseSeconds(value(), a);
            // Works backwards from 2^32. For 10 seconds, ticks is 900000 and the start becomes
            // 4294967296 - 900000 = 4294067296, so the 32-bit clock reaches 0 after exactly 10
            // seconds.
            double ticks = std::round(sec * 90000.0);
            // These bounds keep the start between 1 and 4294967295, so the cast below always fits.
            if (ticks < 1 || ticks > 4294967295.0) throw std::invalid_argument(a + ": out of range");
            o.startPts = static_cast<uint32_t>(4294967296.0 - ticks);
            haveWrap = true;
        } else if (a == "--no-metadata") o.metadata = false;
        else if (a == "--metadata-from") o.metadataFrom = ParseSeconds(value(), a);
        else if (a == "--metadata-gap") {
            auto [from, to] = SplitPair(value());
            o.metadataGap = {ParseSeconds(from, a), ParseSeconds(to, a)};
            // Equal ends are allowed and describe an empty stretch, just as the default of 0 to 0
            // does.
            if (o.metadataGap.second < o.metadataGap.first) throw std::invalid_argument(a + ": the stretch ends before it starts");
        }
        else if (a == "--seed") o.seed = ParseUnsigned(value(), a, UINT64_MAX);
        else if (a == "--metadata-size") o.metadataSize = ParseUnsigned(value(), a, 256);
        else if (a == "--heading") o.heading = static_cast<uint32_t>(ParseUnsigned(value(), a, 0xFFFFFFFF));
        else if (a == "--trace") {
            auto [id, sec] = SplitPair(value());
            uint64_t sid = ParseUnsigned(id, a, 0xFFFF);
            // Only these three ids pass, so the cast to 16 bits below loses nothing.
            if (sid != 6 && sid != 17 && sid != 18) throw std::invalid_argument(a + ": id must be 6, 17 or 18");
            o.traces.push_back({static_cast<uint16_t>(sid), ParseSeconds(sec, a)});
        } else if (a == "--idx") o.writeIndex = true;
        else if (a == "--xml") o.writeXml = true;
        else if (a == "--firmware") o.firmware = value();
        else if (a == "--start-date") o.startDate = value();
        else if (a == "--officer") o.officer = value();
        else if (a == "--unit") o.unit = value();
        else if (a == "--metric") o.metric = value();
        else if (a == "--no-metric") o.metric.reset();
        else if (a == "--dts-tz") o.dtsTz = value();
        else if (a == "--dts-dst") o.dtsDst = value();
        else if (a == "--post") o.postSeconds = ParseSeconds(value(), a);
        else if (a == "--set") o.setCount = static_cast<int>(ParseUnsigned(value(), a, 100));
        else if (a == "--garbage") {
            damage(DamageType::Garbage, value(), 0, true);
            // The default of 0 passed above doubles as the mark for a missing length, so "5" and
            // "5:0" are refused alike.
            if (o.damage.back().value == 0) throw std::invalid_argument(a + ": needs SEC:LEN with LEN > 0");
        } else if (a == "--oversize") damage(DamageType::Oversize, value(), 0, false);
        else if (a == "--undersize") {
            damage(DamageType::Undersize, value(), 16, true);
            // 24 is the length of the header itself, so a smaller size field cannot describe even
            // an empty box. A size of 0 is accepted.
            if (o.damage.back().value >= 24) throw std::invalid_argument(a + ": SIZE must be below 24");
        } else if (a == "--no-magic-follower") damage(DamageType::NoMagicFollower, value(), 0, false);
        else if (a == "--flags82") damage(DamageType::Flags82, value(), 0, false);
        else if (a == "--cut-last") o.cutLastBytes = static_cast<uint32_t>(ParseUnsigned(value(), a, 0xFFFFFFFF));
        else throw std::invalid_argument("unknown option " + a);
    }
    if (o.input.empty() || o.output.empty()) throw std::invalid_argument("-i and -o are required");
    // The names of the set's files are built from the stem of this path with ".kvz" put back on.
    // The comparison is case-sensitive.
    if (o.output.extension() != ".kvz") throw std::invalid_argument("-o must name a .kvz file");
    if (haveWrap && o.startPts == 0) throw std::invalid_argument("--wrap-at out of range");
    // A count of 0 means no set, the same as leaving the option out. postSeconds starts at -1, so
    // even "--post 0" counts as given and clashes with a set.
    if (o.setCount == 1 || (o.setCount > 1 && o.postSeconds >= 0)) {
        throw std::invalid_argument("--set needs 2 or more files and does not go with --post");
    }
    return o;
}

}  // namespace kvzgen
