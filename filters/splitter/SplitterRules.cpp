/*
 * Turns facts about a recording into decisions by searching constant tables, keeping no state
 * between calls, so the functions may be called in any order. A firmware text becomes a number,
 * which helps choose the recorder type; type and number then select a frame time row, and
 * FrameTimeOf reads the time from that row. The RurOv size check and its refusal text walk the
 * same table, so the sizes accepted and the sizes named to the user cannot drift apart. In the
 * refusal functions an empty string means there is no objection.
 */
#include "SplitterRules.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "IKVZSourceFilter.h"
#include "dshow/Guids.h"

namespace splitrules {

namespace {

// Bounds each scan of the firmware text, so a buffer without a terminator is read for at most 63
// characters.
constexpr size_t kFirmwareTextLimit = 63;
// A firmware number counts as new from 3.2.0 on.
constexpr int kNewFirmware = 320;

struct ResolutionEntry {
    int width, height, code;
};
constexpr ResolutionEntry kResolutions[] = {{720, 480, 0}, {320, 240, 1}, {640, 240, 2}, {640, 480, 3},
                                            {720, 240, 4}, {848, 480, 5}, {1280, 720, 6}, {1920, 1080, 7}};

// Times are in 100 ns units, and position i means the same nominal rate in each row. Against row
// E, N runs 1001/1000 as long, F 1020/1000 and T 960/1000: at index 1, 400000 becomes 400400,
// 408000 and 384000. P is E except for its first entry, which is N's.
constexpr REFERENCE_TIME kRowP[10] = {333666, 400000, 500000, 666666, 1000000, 2000000, 2500000, 3333333, 5000000, 10000000};
constexpr REFERENCE_TIME kRowE[10] = {333333, 400000, 500000, 666666, 1000000, 2000000, 2500000, 3333333, 5000000, 10000000};
constexpr REFERENCE_TIME kRowN[10] = {333666, 400400, 500500, 667333, 1001000, 2002000, 2502500, 3336666, 5005000, 10010000};
constexpr REFERENCE_TIME kRowF[10] = {340000, 408000, 510000, 680000, 1020000, 2040000, 2550000, 3400000, 5100000, 10200000};
constexpr REFERENCE_TIME kRowT[10] = {320000, 384000, 480000, 640000, 960000, 1920000, 2400000, 3200000, 4800000, 9600000};

// An empty token also passes, which is harmless because the caller then appends nothing.
bool IsDecimalDigits(const std::string& token) { return token.find_first_not_of("0123456789") == std::string::npos; }

// Firmware 3.2.0 and later: the type follows the cameras' frame-rate denominators.
int NewFirmwareType(const RecorderFacts& f) {
    // Width settles the type before the denominators are looked at.
    if (f.width > 720) return kRecorderHD;
    // The order of these tests matters, since a denominator can be a multiple of several values
    // and the first match wins. Zero is a multiple of all of them, so a second camera with den2 at
    // 0 gives kRecorderHD.
    if (f.video2Present) {
        if (f.den2 % 960 == 0) return kRecorderHD;
        if (f.den2 % 1020 == 0) return kRecorderFirmware3;
        // Here the first camera breaks the tie: den2 30030 (30 x 1001) gives kRecorderFirmware3
        // with den1 30030, but kRecorderHD with den1 30000.
        if (f.den2 % 1001 == 0) return f.den1 % 1001 == 0 ? kRecorderFirmware3 : kRecorderHD;
        // Reached when den2 matched nothing, so the first camera alone decides. Unlike the
        // single-camera branch below, 1020 is not tested here.
        if (f.den1 % 1000 == 0) return kRecorderHD;
        if (f.den1 % 1001 == 0) return kRecorderFirmware3;
        return kRecorderUndetermined;
    }
    if (f.den1 % 1000 == 0) return kRecorderHD;
    if (f.den1 % 1020 == 0) return kRecorderHD;
    if (f.den1 % 1001 == 0) return kRecorderFirmware3;
    return kRecorderUndetermined;
}

}  // namespace

int FirmwareNumber(const char* text) {
    const std::string firmware(text, strnlen(text, kFirmwareTextLimit));
    std::string digits;
    size_t start = 0;
    for (;;) {
        const size_t dot = firmware.find('.', start);
        const std::string token = firmware.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (IsDecimalDigits(token)) digits += token;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (digits.empty()) return 0;
    // Far more digits than any firmware has would overflow: such a text is not a version.
    if (digits.size() > 9) return 0;
    // One to nine digits remain here, at most 999999999, so stoi can neither throw nor overflow an
    // int.
    return std::stoi(digits);
}

int RecorderType(const RecorderFacts& f) {
    const char* firmware = f.firmware;
    // Without firmware text the spacing of the last three frames decides. Times 0, 400000 and
    // 800000 are evenly spaced and give kRecorderFirmware2; three times left at zero do as well.
    if (firmware[0] == '\0') {
        const LONGLONG last = f.last - f.lastMinus1;
        const LONGLONG previous = f.lastMinus1 - f.lastMinus2;
        if (last == previous) return kRecorderFirmware2;
        return f.width > 720 ? kRecorderHD : kRecorderFirmware3;
    }
    if (firmware[0] == '2') return kRecorderFirmware2;
    if (firmware[0] != '3') return kRecorderUndetermined;
    // A text whose number reads as 0, for instance because it has too many digits, stays below the
    // limit and is judged by its wording instead.
    if (FirmwareNumber(firmware) >= kNewFirmware) return NewFirmwareType(f);
    const std::string text(firmware, strnlen(firmware, kFirmwareTextLimit));
    const bool hd = text.find("HD") != std::string::npos || text.find("3.2.0.b22") != std::string::npos ||
                    text.find("3.2.0.b23") != std::string::npos;
    return hd ? kRecorderHD : kRecorderFirmware3;
}

namespace {

// The picture sizes of the RurOv cameras and the modes that record each.
struct RurOvSizeRule {
    // A size that belongs to a single mode repeats it in both fields, so the check needs no
    // special case.
    LONG width, height;
    VIDEO_MODE first, second;
    const char* text;
};
constexpr RurOvSizeRule kRurOvSizes[] = {
    {640, 480, RUROV2_VIDEO_MODE, RUROV2_VIDEO_MODE, "640x480"},
    {848, 480, RUROV3_SD_VIDEO_MODE, RUROV4_SD_VIDEO_MODE, "848x480"},
    {1280, 720, RUROV3_HD_VIDEO_MODE, RUROV4_HD_VIDEO_MODE, "1280x720"},
    {1920, 1080, RUROV4_FHD_VIDEO_MODE, RUROV4_FHD_VIDEO_MODE, "1920x1080"},
};

}  // namespace

// Each size stands once in the table, so the first match is final: 848x480 is Valid in
// RUROV4_SD_VIDEO_MODE but WrongMode in RUROV4_HD_VIDEO_MODE. *sizeText is written only for
// WrongMode; callers must not read it otherwise unless they set it first.
RurOvSize CheckRurOvSize(VIDEO_MODE mode, LONG width, LONG height, const char** sizeText) {
    for (const RurOvSizeRule& rule : kRurOvSizes) {
        if (rule.width != width || rule.height != height) continue;
        if (mode == rule.first || mode == rule.second) return RurOvSize::Valid;
        if (sizeText != nullptr) *sizeText = rule.text;
        return RurOvSize::WrongMode;
    }
    return RurOvSize::Unknown;
}

std::wstring RurOvSizeRefusal(VIDEO_MODE mode, LONG width, LONG height) {
    // The height is widened before negation because the lowest LONG has no positive counterpart in
    // LONG. The top-down test further down excludes that value for the same reason.
    const std::wstring size =
        std::to_wstring(width) + L"x" + std::to_wstring(height < 0 ? -LONGLONG(height) : LONGLONG(height));
    switch (CheckRurOvSize(mode, width, height, nullptr)) {
        case RurOvSize::Valid:
            return {};
        case RurOvSize::WrongMode:
            return L"its picture size is " + size + L", which does not go with the camera its side file or headers describe";
        case RurOvSize::Unknown:
            break;
    }
    // A size the cameras record, stored top-down: not a size the player refuses.
    if (height < 0 && height != std::numeric_limits<LONG>::min() &&
        CheckRurOvSize(mode, width, -height, nullptr) != RurOvSize::Unknown) {
        return L"its video header gives the picture height as " + std::to_wstring(height) +
               L" (rows stored top-down), which compressed video never has";
    }
    std::wstring sizes;
    for (const RurOvSizeRule& rule : kRurOvSizes) {
        // The last entry is recognised by its address, so the loop variable must stay a reference;
        // a copy would never compare equal and " or " would be lost.
        if (!sizes.empty()) sizes += &rule == std::end(kRurOvSizes) - 1 ? L" or " : L", ";
        sizes.append(rule.text, rule.text + std::char_traits<char>::length(rule.text));
    }
    return L"its picture size is " + size + L", and AVI recordings are played only at " + sizes;
}

namespace {

// The fourcc codes AVI writers give H.264 video (upper-cased): any of them
// in either header lets the file on to its parameter sets.
constexpr const char* kH264Fourccs[] = {"H264", "X264", "AVC1", "DAVC", "VSSH", "Q264",
                                        "V264", "GAVC", "UMSV", "TSHD", "INMC", "SMV2"};
// Those of MPEG-4 Part 2 (upper-cased), which cameras of other makes write.
constexpr const char* kMpeg4Part2Fourccs[] = {"FMP4", "XVID", "DIVX", "DX50", "MP4V",
                                              "M4S2", "MP4S", "3IV2", "DM4V"};
// Other codings cameras and encoders write that are not H.264 (upper-cased).
// A fourcc on none of these lists is let on to the search for H.264
// parameter sets, as before: a camera may write H.264 under a code of its own.
constexpr const char* kOtherFourccs[] = {"MJPG", "AVRN", "LJPG", "DVSD", "CVID", "MSVC", "WMV1", "WMV2", "WMV3", "WVC1",
                                         "DIV3", "MP42", "MP43", "MPG1", "MPG2", "H265", "HEVC", "HVC1", "HEV1", "VP80",
                                         "VP90"};
constexpr std::uint32_t kBiRgb = 0;

// The lowest byte is the first character, so 0x34363268 reads as "h264" and matches "H264". Only
// ASCII letters are folded, independent of locale. List entries must be upper-case and at least
// four characters long, as four bytes are compared.
bool FourccIn(std::uint32_t fourcc, const char* const* first, const char* const* last) {
    char upper[4];
    for (int i = 0; i < 4; ++i) {
        const char c = char((fourcc >> (8 * i)) & 0xFF);
        upper[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    for (const char* const* code = first; code != last; ++code)
        if (std::memcmp(*code, upper, 4) == 0) return true;
    return false;
}

bool IsH264(std::uint32_t fourcc) { return FourccIn(fourcc, std::begin(kH264Fourccs), std::end(kH264Fourccs)); }

// The code as it stands in the file, quoted; a byte that is no printable
// character is shown by its value, as the header may hold anything.
std::wstring QuotedFourcc(std::uint32_t fourcc) {
    std::wstring text = L"\"";
    for (int i = 0; i < 4; ++i) {
        const unsigned c = (fourcc >> (8 * i)) & 0xFF;
        // The quote and the backslash are escaped too, so that the quoted text stays unambiguous.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += wchar_t(c);
        } else {
            static const wchar_t kHex[] = L"0123456789ABCDEF";
            text += L"\\x";
            text += kHex[c >> 4];
            text += kHex[c & 0xF];
        }
    }
    return text + L"\"";
}

}  // namespace

std::wstring RurOvCodingRefusal(VIDEO_MODE mode, std::uint32_t handler, std::uint32_t compression, LONG width,
                                LONG height) {
    // A range test on the enum: it relies on the later cameras' modes lying together between these
    // two values.
    if (mode < RUROV3_SD_VIDEO_MODE || mode > RUROV4_FHD_VIDEO_MODE) return {};
    // One H.264 code in either field is enough, even when the other names a different coding or is
    // zero.
    if (IsH264(compression) || IsH264(handler)) return {};
    const bool mpeg4 = FourccIn(compression, std::begin(kMpeg4Part2Fourccs), std::end(kMpeg4Part2Fourccs));
    // Only compression can lead to a refusal; handler merely adds detail to the message.
    if (compression != kBiRgb && !mpeg4 && !FourccIn(compression, std::begin(kOtherFourccs), std::end(kOtherFourccs)))
        return {};
    std::wstring coding;
    if (compression == kBiRgb) {
        coding = L"uncompressed";
    } else {
        coding = (mpeg4 ? L"MPEG-4 Part 2 (fourcc " : L"coded with fourcc ") + QuotedFourcc(compression);
        // The raw codes are compared, so "xvid" and "XVID" are both shown. For MPEG-4 the handler
        // falls inside the parenthesis closed below.
        if (handler != 0 && handler != compression) coding += L", stream handler " + QuotedFourcc(handler);
        if (mpeg4) coding += L")";
    }
    return L"its video is " + coding + L", which this player cannot show: it plays AVI recordings of " +
           std::to_wstring(width) + L"x" + std::to_wstring(height < 0 ? -LONGLONG(height) : LONGLONG(height)) +
           L" pictures only with H.264 video";
}

// The text is filled in for a known subtype whether or not the mode is allowed, so callers must
// test allowed, not text.
SubtypeCheck CheckModeForSubtype(const GUID& subtype, VIDEO_MODE mode) {
    const Container container = ContainerOf(mode);
    if (subtype == MEDIASUBTYPE_Avi) return {container == Container::RurOv, " for media type MEDIASUBTYPE_Avi"};
    if (subtype == MEDIASUBTYPE_Matroska) return {container == Container::Matroska, " for media type MEDIASUBTYPE_Matroska"};
    if (subtype == MEDIASUBTYPE_KVZ) return {container == Container::Kvz, " for media type MEDIASUBTYPE_KVZ"};
    if (subtype == MEDIASUBTYPE_MP4) return {container == Container::Mp4, " for media type MEDIASUBTYPE_MP4"};
    return {true, nullptr};
}

// Sizes must match exactly: 1920x1080 gives 7, 1920x1088 gives -1. Check for -1 before indexing
// with the result.
int ResolutionCode(int width, int height) {
    for (const ResolutionEntry& entry : kResolutions) {
        if (entry.width == width && entry.height == height) return entry.code;
    }
    return -1;
}

// Both pointers must be valid. They are zeroed first, so a mode without a case leaves 0x0.
void DefaultPictureSize(VIDEO_MODE mode, int* width, int* height) {
    *width = *height = 0;
    switch (mode) {
        case ZRT3_SD_VIDEO_MODE:
        case MP4_SD_VIDEO_MODE:
            *width = 720;
            *height = 480;
            break;
        case ZRT3_HD_VIDEO_MODE:
        case MP4_HD_VIDEO_MODE:
            *width = 1280;
            *height = 720;
            break;
        case MP4_FHD_VIDEO_MODE:
            *width = 1920;
            *height = 1080;
            break;
        default:
            break;
    }
}

Aspect PictureAspect(VIDEO_MODE mode, int width) {
    // KVZ is settled by width before the mode tests, and only exactly 1280 counts as wide.
    if (ContainerOf(mode) == Container::Kvz) return width == 1280 ? Aspect{16, 9} : Aspect{4, 3};
    // 848x480 divided by 16 is 53x30, the exact ratio rather than 16:9.
    if (mode == RUROV3_SD_VIDEO_MODE || mode == RUROV4_SD_VIDEO_MODE) return {53, 30};
    if (mode == ZRT3_SD_VIDEO_MODE || mode == MP4_SD_VIDEO_MODE) return {3, 2};
    return {16, 9};
}

// The parameters r, f and w are the recorder type, firmware number and XML width of the
// declaration. An undetermined type gives None, which FrameTimeOf turns into 0.
FrameTimeRow KvzFrameTimeRow(bool firstCamera, int r, int f, int w, ULONG rateNum, ULONG rateDen) {
    if (r == kRecorderFirmware2) return FrameTimeRow::P;
    if (r != kRecorderFirmware3 && r != kRecorderHD) return FrameTimeRow::None;
    if (firstCamera) {
        if (r == kRecorderFirmware3) return FrameTimeRow::N;
        return (f < 3203 && w <= 720) ? FrameTimeRow::F : FrameTimeRow::E;
    }
    if (f < 3203) return FrameTimeRow::F;
    // 960/30000 of a second is 320000 units, the first entry of row T.
    return (rateNum == 960 && rateDen == 30000) ? FrameTimeRow::T : FrameTimeRow::N;
}

REFERENCE_TIME FrameTimeOf(FrameTimeRow row, int index) {
    // Guards the ten-entry rows; a longer row needs this limit raised with it.
    if (index < 0 || index > 9) return 0;
    switch (row) {
        case FrameTimeRow::P:
            return kRowP[index];
        case FrameTimeRow::E:
            return kRowE[index];
        case FrameTimeRow::N:
            return kRowN[index];
        case FrameTimeRow::F:
            return kRowF[index];
        case FrameTimeRow::T:
            return kRowT[index];
        case FrameTimeRow::None:
            break;
    }
    return 0;
}

}  // namespace splitrules
