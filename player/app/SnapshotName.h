// Names of snapshot files: the name proposed from the officer, the unit and
// the picture's time, and the final path a save goes to. A snapshot never
// replaces an existing file: the extension of the chosen format is fixed
// first and the search for a free "-N" name runs on that final name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct SnapshotTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    bool operator==(const SnapshotTime&) const = default;
};

// The header's "dts_tz" as whole hours: cut at the first blank, then at the
// first colon, the rest read as a signed number ("-05:00" gives -5); 0 when
// it holds no number or an absurd one.
int TimeZoneHours(std::string_view dtsTz);

// The calendar time of a picture: the recording's start (file time, 100 ns
// since 1601) plus the picture's stream time (100 ns), rounded to whole
// seconds. With a "dts_tz" text the time moves by -(zone hours + dst) hours,
// where `dtsDst` is the header's flag: 1 true, 0 false, -1 no such element,
// which is no daylight-saving shift. Calendar arithmetic only: the
// machine's own time zone plays no part.
SnapshotTime SnapshotPictureTime(int64_t startFileTime, int64_t pictureTime, std::string_view dtsTz, int dtsDst);

// "YYYYMMDDhhmmss".
std::string FormatSnapshotTime(const SnapshotTime& time);

// Removes the characters a file name must not hold: of \ / : * ? " < > | and
// blank, one that ends the name is cut off; elsewhere a blank becomes "_"
// and the others are dropped. Control characters (line breaks, tabs) count
// as blanks.
void MakeValidFileName(std::string& name);

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a
// whole UTF-8 character.
std::string CutUtf8(std::string_view text, size_t maxBytes);

// ".jpg", ".gif", ".png", ".tif", ".bmp" for formats 0-4; "" otherwise.
const char* SnapshotExtension(int format);

// Bytes of a file name on the file systems the player writes to; the
// proposed name leaves room for a "-N" suffix of the unique-name search.
constexpr size_t kMaxFileNameBytes = 255;
constexpr size_t kUniqueSuffixReserve = 6;
constexpr int kMaxUniqueNameTries = 100000;

struct SnapshotNameInputs {
    std::string officerOption;  // command line; empty when not given
    std::string unitOption;
    std::string headerOfficer;  // the recording's header
    std::string headerDvrId;
    std::string dtsTz;
    int dtsDst = -1;
    int64_t startFileTime = 0;
    int64_t pictureTime = 0;
    // A header start written in UTC, which the window shows in this
    // computer's zone (`startFileTime` then holds it as shown): the start as
    // written, and this computer's offset from UTC (100 ns) at the picture's
    // moment. 0 when the start came from elsewhere.
    int64_t utcStartFileTime = 0;
    int64_t localOffsetAtPicture = 0;
};

// The calendar time the proposed name gives the picture. A start written in
// UTC with the recorder's "dts_tz" gives the picture's time as the header
// counts it: shifting this computer's local time by the recorder's zone
// comes to that only where the two zones agree, and would name one picture
// hours apart on computers in other zones. Without "dts_tz" it is the time
// the window's clock shows for the picture.
SnapshotTime NamedPictureTime(const SnapshotNameInputs& inputs);

// "<officer>_<unit>_<YYYYMMDDhhmmss><extension>", the officer and unit parts
// only when known, made valid and cut (at character boundaries) so that the
// name, its extension and a unique suffix fit a file name; the time is
// always kept whole. Without a start time (`startFileTime` 0) the time is
// left out ("<officer>_<unit><extension>"); with nothing known, no name.
std::string ProposeSnapshotName(const SnapshotNameInputs& inputs, int format);

// The file name of a typed path without the blanks and dots it ends with:
// Windows drops them, and a reviewer who typed "a.jpg " means "a.jpg".
// Empty when nothing else is left.
std::string TypedSnapshotFileName(const std::string& typedPath);

// The path a save goes to: a relative path lies in `desktopFolder`; the
// extension is the format's, replacing an extension the user typed (a dot
// followed by one to four letters or digits) or appended otherwise.
std::filesystem::path FinalSnapshotPath(const std::string& typedPath, int format,
                                        const std::filesystem::path& desktopFolder);

// `finalPath` when nothing exists there (a dangling link counts as
// existing), else the first free "<stem>-N<ext>", N from 1; the stem is cut
// so the name fits the folder's file-name limit. Nothing when no free name
// is found.
std::optional<std::filesystem::path> UniqueSnapshotPath(const std::filesystem::path& finalPath);
