#include "SplitterRules.h"

#include <cstring>
#include <string>

#include "IKVZSourceFilter.h"
#include "dshow/Guids.h"

namespace splitrules {

namespace {

constexpr size_t kFirmwareTextLimit = 63;
// A firmware number counts as new from 3.2.0 on.
constexpr int kNewFirmware = 320;

struct ResolutionEntry {
    int width, height, code;
};
constexpr ResolutionEntry kResolutions[] = {{720, 480, 0}, {320, 240, 1}, {640, 240, 2}, {640, 480, 3},
                                            {720, 240, 4}, {848, 480, 5}, {1280, 720, 6}, {1920, 1080, 7}};

constexpr REFERENCE_TIME kRowP[10] = {333666, 400000, 500000, 666666, 1000000, 2000000, 2500000, 3333333, 5000000, 10000000};
constexpr REFERENCE_TIME kRowE[10] = {333333, 400000, 500000, 666666, 1000000, 2000000, 2500000, 3333333, 5000000, 10000000};
constexpr REFERENCE_TIME kRowN[10] = {333666, 400400, 500500, 667333, 1001000, 2002000, 2502500, 3336666, 5005000, 10010000};
constexpr REFERENCE_TIME kRowF[10] = {340000, 408000, 510000, 680000, 1020000, 2040000, 2550000, 3400000, 5100000, 10200000};
constexpr REFERENCE_TIME kRowT[10] = {320000, 384000, 480000, 640000, 960000, 1920000, 2400000, 3200000, 4800000, 9600000};

bool IsDecimalDigits(const std::string& token) { return token.find_first_not_of("0123456789") == std::string::npos; }

// Firmware 3.2.0 and later: the type follows the cameras' frame-rate denominators.
int NewFirmwareType(const RecorderFacts& f) {
    if (f.width > 720) return kRecorderHD;
    if (f.video2Present) {
        if (f.den2 % 960 == 0) return kRecorderHD;
        if (f.den2 % 1020 == 0) return kRecorderFirmware3;
        if (f.den2 % 1001 == 0) return f.den1 % 1001 == 0 ? kRecorderFirmware3 : kRecorderHD;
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
    return std::stoi(digits);
}

int RecorderType(const RecorderFacts& f) {
    const char* firmware = f.firmware;
    if (firmware[0] == '\0') {
        const LONGLONG last = f.last - f.lastMinus1;
        const LONGLONG previous = f.lastMinus1 - f.lastMinus2;
        if (last == previous) return kRecorderFirmware2;
        return f.width > 720 ? kRecorderHD : kRecorderFirmware3;
    }
    if (firmware[0] == '2') return kRecorderFirmware2;
    if (firmware[0] != '3') return kRecorderUndetermined;
    if (FirmwareNumber(firmware) >= kNewFirmware) return NewFirmwareType(f);
    const std::string text(firmware, strnlen(firmware, kFirmwareTextLimit));
    const bool hd = text.find("HD") != std::string::npos || text.find("3.2.0.b22") != std::string::npos ||
                    text.find("3.2.0.b23") != std::string::npos;
    return hd ? kRecorderHD : kRecorderFirmware3;
}

RurOvSize CheckRurOvSize(VIDEO_MODE mode, LONG width, LONG height, const char** sizeText) {
    struct Rule {
        LONG width, height;
        VIDEO_MODE first, second;
        const char* text;
    };
    static const Rule kRules[] = {
        {640, 480, RUROV2_VIDEO_MODE, RUROV2_VIDEO_MODE, "640x480"},
        {848, 480, RUROV3_SD_VIDEO_MODE, RUROV4_SD_VIDEO_MODE, "848x480"},
        {1280, 720, RUROV3_HD_VIDEO_MODE, RUROV4_HD_VIDEO_MODE, "1280x720"},
        {1920, 1080, RUROV4_FHD_VIDEO_MODE, RUROV4_FHD_VIDEO_MODE, "1920x1080"},
    };
    for (const Rule& rule : kRules) {
        if (rule.width != width || rule.height != height) continue;
        if (mode == rule.first || mode == rule.second) return RurOvSize::Valid;
        if (sizeText != nullptr) *sizeText = rule.text;
        return RurOvSize::WrongMode;
    }
    return RurOvSize::Unknown;
}

SubtypeCheck CheckModeForSubtype(const GUID& subtype, VIDEO_MODE mode) {
    const Container container = ContainerOf(mode);
    if (subtype == MEDIASUBTYPE_Avi) return {container == Container::RurOv, " for media type MEDIASUBTYPE_Avi"};
    if (subtype == MEDIASUBTYPE_Matroska) return {container == Container::Matroska, " for media type MEDIASUBTYPE_Matroska"};
    if (subtype == MEDIASUBTYPE_KVZ) return {container == Container::Kvz, " for media type MEDIASUBTYPE_KVZ"};
    if (subtype == MEDIASUBTYPE_MP4) return {container == Container::Mp4, " for media type MEDIASUBTYPE_MP4"};
    return {true, nullptr};
}

int ResolutionCode(int width, int height) {
    for (const ResolutionEntry& entry : kResolutions) {
        if (entry.width == width && entry.height == height) return entry.code;
    }
    return -1;
}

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
    if (ContainerOf(mode) == Container::Kvz) return width == 1280 ? Aspect{16, 9} : Aspect{4, 3};
    if (mode == RUROV3_SD_VIDEO_MODE || mode == RUROV4_SD_VIDEO_MODE) return {53, 30};
    if (mode == ZRT3_SD_VIDEO_MODE || mode == MP4_SD_VIDEO_MODE) return {3, 2};
    return {16, 9};
}

FrameTimeRow KvzFrameTimeRow(bool firstCamera, int r, int f, int w, ULONG rateNum, ULONG rateDen) {
    if (r == kRecorderFirmware2) return FrameTimeRow::P;
    if (r != kRecorderFirmware3 && r != kRecorderHD) return FrameTimeRow::None;
    if (firstCamera) {
        if (r == kRecorderFirmware3) return FrameTimeRow::N;
        return (f < 3203 && w <= 720) ? FrameTimeRow::F : FrameTimeRow::E;
    }
    if (f < 3203) return FrameTimeRow::F;
    return (rateNum == 960 && rateDen == 30000) ? FrameTimeRow::T : FrameTimeRow::N;
}

REFERENCE_TIME FrameTimeOf(FrameTimeRow row, int index) {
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
