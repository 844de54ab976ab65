/*
 * Builds snapshot file names and finds a path that is free at the moment of the look.
 * ProposeSnapshotName joins the cleaned officer and unit parts with the picture's time, and
 * shortens only those two parts when the name would be too long. FinalSnapshotPath turns a typed
 * path into a full one with the format's extension; UniqueSnapshotPath then has to run on that
 * result, because a name is free only for one exact extension. Nothing is shared between calls,
 * lengths are counted in bytes, and cuts go through CutUtf8.
 */
#include "SnapshotName.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr int64_t kSecondsPerHour = 3600;
constexpr long kMaxZoneHours = 1000000;  // beyond this a "zone" is garbage, not a shift
constexpr char kInvalidCharacters[] = {'\\', '/', ':', '*', '?', '"', '<', '>', '|', ' '};

// Rounds down where C++ division rounds toward zero: -5 / 10 gives 0 with a remainder, the signs
// differ, so the result is -1. Without it, times before 1601 would round the wrong way.
int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

constexpr unsigned char kFirstPrintable = 0x20, kDelete = 0x7F;
// Takes an unsigned char so that UTF-8 bytes from 0x80 up do not turn negative and count as
// control characters.
bool IsControl(unsigned char c) { return c < kFirstPrintable || c == kDelete; }

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An officer or unit part: the text and its "_", made valid.
std::string NamePart(const std::string& option, const std::string& header) {
    const std::string& text = option.empty() ? header : option;
    if (text.empty()) return {};
    std::string part = text;
    part += '_';
    // Runs after the "_" is added, so a blank at the end of the text is no longer last and becomes
    // "_" too: "Lee " gives "Lee__". Text made only of dropped characters leaves just "_".
    MakeValidFileName(part);
    return part;
}

// Cuts a part ending in "_" to `maxBytes`, keeping its "_".
std::string CutPart(const std::string& part, size_t maxBytes) {
    if (part.size() <= maxBytes) return part;
    // Below two bytes there is no room for a character and its "_", so the whole part goes.
    if (maxBytes < 2) return {};
    // The text is cut without its "_", which is put back afterwards: "Miller_" cut to 4 bytes
    // gives "Mil_".
    std::string cut = CutUtf8(std::string_view(part).substr(0, part.size() - 1), maxBytes - 1);
    cut += '_';
    return cut;
}

// Shares `budget` bytes between the officer and unit parts: each keeps at
// least half, and what one does not need goes to the other.
void FitParts(std::string& officer, std::string& unit, size_t budget) {
    if (officer.size() + unit.size() <= budget) return;
    // With a budget of 231, half is 115: parts of 200 and 50 bytes become 181 and 50, two parts of
    // 200 become 115 and 116.
    const size_t half = budget / 2;
    if (officer.size() <= half) {
        unit = CutPart(unit, budget - officer.size());
    } else if (unit.size() <= half) {
        officer = CutPart(officer, budget - unit.size());
    } else {
        officer = CutPart(officer, half);
        // Uses the officer part's size after its cut, so bytes lost there at a character boundary
        // go to the unit.
        unit = CutPart(unit, budget - officer.size());
    }
}

// An extension the user typed: a dot and one to four letters or digits.
bool HasTypedExtension(const std::string& fileName, size_t& dot) {
    dot = fileName.rfind('.');
    // A leading dot does not start an extension, so ".jpg" is all name. `dot` is set even when the
    // answer is false; use it only after true.
    if (dot == std::string::npos || dot == 0) return false;
    const size_t length = fileName.size() - dot - 1;
    if (length < 1 || length > 4) return false;
    for (size_t i = dot + 1; i < fileName.size(); ++i) {
        if (!IsAsciiAlnum(fileName[i])) return false;
    }
    return true;
}

size_t FileNameLimit(const std::filesystem::path& folder) {
    // pathconf needs a real path, so an empty folder is asked about as ".". It gives -1 on an
    // error or when there is no limit, and the fixed limit then applies.
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : kMaxFileNameBytes;
}

bool Exists(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link is found. A missing file may
    // show as an error code or only as the type not_found; both are handled below.
    const auto status = std::filesystem::symlink_status(path, ec);
    // Anything but a clear "not there" counts as taken.
    return !(ec ? ec == std::errc::no_such_file_or_directory : status.type() == std::filesystem::file_type::not_found);
}

}  // namespace

int TimeZoneHours(std::string_view dtsTz) {
    dtsTz = dtsTz.substr(0, dtsTz.find(' '));
    dtsTz = dtsTz.substr(0, dtsTz.find(':'));
    size_t i = 0;
    bool negative = false;
    // The sign is optional and is stepped over only when present, so "+5" and "5" both give 5.
    if (i < dtsTz.size() && (dtsTz[i] == '-' || dtsTz[i] == '+')) negative = dtsTz[i++] == '-';
    long hours = 0;
    for (; i < dtsTz.size() && dtsTz[i] >= '0' && dtsTz[i] <= '9'; ++i) {
        hours = hours * 10 + (dtsTz[i] - '0');
        // Stopping inside the loop also keeps a long run of digits from overflowing `hours`.
        if (hours > kMaxZoneHours) return 0;
    }
    return static_cast<int>(negative ? -hours : hours);
}

SnapshotTime SnapshotPictureTime(int64_t startFileTime, int64_t pictureTime, std::string_view dtsTz, int dtsDst) {
    using namespace std::chrono;
    // Half a second is added before rounding down, which rounds to the nearest second: 14999999
    // ticks give 1, 15000000 give 2.
    int64_t seconds = FloorDiv(startFileTime + pictureTime + kTicksPerSecond / 2, kTicksPerSecond);
    if (!dtsTz.empty()) {
        const int dst = dtsDst == 1 ? 1 : 0;
        // The zone is subtracted: "-05:00" with the daylight-saving flag set gives -(-5 + 1),
        // which moves the time 4 hours forward.
        seconds -= (static_cast<int64_t>(TimeZoneHours(dtsTz)) + dst) * kSecondsPerHour;
    }
    const sys_seconds unix{std::chrono::seconds(seconds - kSecondsFrom1601To1970)};
    // floor, unlike a plain cast, goes to the earlier midnight before 1970 as well, so the time of
    // day left over is never negative.
    const sys_days day = floor<days>(unix);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> clock{unix - day};
    return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
            static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(clock.hours().count()),
            static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count())};
}

SnapshotTime NamedPictureTime(const SnapshotNameInputs& in) {
    if (in.utcStartFileTime <= 0) return SnapshotPictureTime(in.startFileTime, in.pictureTime, in.dtsTz, in.dtsDst);
    // With a zone text the time stays in UTC; only without one is this computer's offset added.
    const int64_t offset = in.dtsTz.empty() ? in.localOffsetAtPicture : 0;
    // The empty zone and -1 stop SnapshotPictureTime from shifting the time a second time.
    return SnapshotPictureTime(in.utcStartFileTime + offset, in.pictureTime, {}, -1);
}

std::string FormatSnapshotTime(const SnapshotTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04i%02i%02i%02i%02i%02i", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

void MakeValidFileName(std::string& name) {
    // A line break or tab (a header text spread over lines) would put a
    // control character into the file name, which shares refuse and scripts
    // split on: it counts as a blank.
    for (char& c : name) {
        if (IsControl(static_cast<unsigned char>(c))) c = ' ';
    }
    // One character is handled per pass, and the blank comes last in the list, so blanks exposed
    // by earlier removals are still seen: "A: B?" becomes "A B?", "A B", then "A_B".
    for (char bad : kInvalidCharacters) {
        for (size_t at = name.find(bad); at != std::string::npos; at = name.find(bad, at)) {
            if (at + 1 == name.size()) {
                name.pop_back();
            } else if (bad == ' ') {
                name[at++] = '_';
            } else {
                // `at` stays where it is, because the next character has moved into its place and
                // may be bad as well.
                name.erase(at, 1);
            }
        }
    }
}

std::string CutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // text[end] is the first byte dropped. While it continues a character, the cut moves back to
    // that character's start: "aé" (3 bytes) cut to 2 gives "a".
    size_t end = maxBytes;
    while (end > 0 && IsContinuationByte(static_cast<unsigned char>(text[end]))) --end;
    return std::string(text.substr(0, end));
}

const char* SnapshotExtension(int format) {
    static const char* const kExtensions[] = {".jpg", ".gif", ".png", ".tif", ".bmp"};
    return format >= 0 && format < 5 ? kExtensions[format] : "";
}

std::string ProposeSnapshotName(const SnapshotNameInputs& in, int format) {
    std::string officer = NamePart(in.officerOption, in.headerOfficer);
    std::string unit = NamePart(in.unitOption, in.headerDvrId);
    // Without a known start a time would be a false one: the name keeps only
    // the parts that are known.
    const bool timeKnown = in.startFileTime > 0;
    const std::string time = timeKnown ? FormatSnapshotTime(NamedPictureTime(in)) : std::string();
    const std::string extension = SnapshotExtension(format);
    // With a 4-byte extension and a 14-byte time this leaves 255 - 6 - 4 - 14 = 231 bytes. The
    // subtraction is unsigned, so the fixed pieces must stay well below the limit.
    FitParts(officer, unit, kMaxFileNameBytes - kUniqueSuffixReserve - extension.size() - time.size());
    std::string name = officer;
    name += unit;
    name += time;
    if (!timeKnown && !name.empty())
        name.pop_back();  // the last part's "_"
    // Tested after the "_" is removed and before the extension is added, so a name is never an
    // extension alone.
    if (name.empty())
        return name;
    name += extension;
    return name;
}

std::string TypedSnapshotFileName(const std::string& typedPath) {
    std::string fileName = std::filesystem::path(typedPath).filename().string();
    const size_t end = fileName.find_last_not_of(" .");
    fileName.resize(end == std::string::npos ? 0 : end + 1);
    return fileName;
}

std::filesystem::path FinalSnapshotPath(const std::string& typedPath, int format,
                                        const std::filesystem::path& desktopFolder) {
    std::filesystem::path path(typedPath);
    // Only the folder is used from `path`; the file name is worked out separately from the typed
    // text.
    if (path.is_relative()) path = desktopFolder / path;
    std::string fileName = TypedSnapshotFileName(typedPath);
    size_t dot = 0;
    // "a.bmp" saved as format 0 becomes "a.jpg", while "v1.final" keeps its five-letter ending and
    // becomes "v1.final.jpg".
    if (HasTypedExtension(fileName, dot)) fileName.resize(dot);
    fileName += SnapshotExtension(format);
    return path.parent_path() / fileName;
}

std::optional<std::filesystem::path> UniqueSnapshotPath(const std::filesystem::path& finalPath) {
    const std::filesystem::path folder = finalPath.parent_path();
    const std::string stem = finalPath.stem().string();
    const std::string extension = finalPath.extension().string();
    const size_t limit = FileNameLimit(folder);
    for (int n = 0; n <= kMaxUniqueNameTries; ++n) {
        std::string suffix;
        if (n > 0) {
            suffix = "-";
            suffix += std::to_string(n);
        }
        // Keeps the unsigned subtraction below from wrapping and leaves at least one byte for the
        // stem.
        if (limit < suffix.size() + extension.size() + 1) return std::nullopt;
        // Each try cuts the full stem anew, as the suffix grows: with a limit of 255, "-1" and
        // ".jpg" leave 249 bytes.
        std::string name = CutUtf8(stem, limit - suffix.size() - extension.size());
        if (name.empty()) return std::nullopt;
        name += suffix;
        name += extension;
        const std::filesystem::path candidate = folder / name;
        // The name is free only at this moment; another program can still take it before the file
        // is created.
        if (!Exists(candidate)) return candidate;
    }
    return std::nullopt;
}
