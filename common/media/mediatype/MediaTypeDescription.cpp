/*
 * Turns a DirectShow AM_MEDIA_TYPE into text: a one-line summary, or a list of lines with its
 * GUIDs, the fields of its format block and a hex dump of what follows them. Format blocks are
 * read through Block, at byte offsets written out in the code. MediaTypeToString gathers codec,
 * picture size and rate from the codec-name functions and GetVideoDimensions. DumpMediaType puts
 * that summary first, then picks an Append function by format type; the structure size it returns
 * tells AppendExtraBytes where the dump starts. Apart from constant lookup tables nothing is kept
 * between calls.
 */
#include "mediatype/MediaTypeDescription.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>

#include "com/Guid.h"
#include "dshow/Guids.h"
#include "win32/Strings.h"

namespace mediatype {
namespace {

// A FOURCC or wave format tag becomes a subtype GUID by filling the first field; the remaining
// fields are the fixed tail DirectShow uses for such subtypes. 0x000000FE, for example, gives
// 000000FE-0000-0010-8000-00AA00389B71.
constexpr GUID FourccGuid(DWORD fourcc) {
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// The parameter takes a literal of exactly four characters plus its terminator, so a shorter code
// must be padded, as in "MLP ". The first character lands in the lowest byte: "MP4A" gives
// 0x4134504D.
constexpr DWORD Fcc(const char (&s)[5]) { return MAKEFOURCC(s[0], s[1], s[2], s[3]); }

// Format types and subtypes the SDK headers of this layer do not carry.
constexpr GUID kFormatDirac = {0xD2667A7E, 0x4055, 0x4244, {0xA6, 0x5F, 0xDD, 0xDD, 0xF2, 0xB7, 0x4B, 0xD7}};
constexpr GUID kFormatWaveFormatExWithCodec = {0x35189950, 0xCAC9, 0x4C8D, {0x81, 0x9D, 0xB6, 0xFA, 0xEE, 0x15, 0xDD, 0x9D}};
// The two Vorbis format types have different layouts. This one starts with a 16-bit channel count
// and carries bit rates and a quality value; kFormatVorbisB starts with a 32-bit channel count and
// carries three header sizes. Offsets must not be shared between them.
constexpr GUID kFormatVorbisA = {0x6BDDFA7E, 0x9F22, 0x46A9, {0xAB, 0x5E, 0x88, 0x4E, 0xFF, 0x29, 0x4D, 0x9F}};
constexpr GUID kFormatVorbisB = {0xB36E107F, 0xA938, 0x4387, {0x93, 0xC7, 0x55, 0xE9, 0x66, 0x75, 0x74, 0x73}};
constexpr GUID kFormatSubtitleBlock = {0xA33D2F7D, 0x96BC, 0x4337, {0xB2, 0x3B, 0xA8, 0xB9, 0xFB, 0xC2, 0x95, 0xE9}};
constexpr GUID kMediaTypeSubtitleStream = {0xE487EB08, 0x6B26, 0x4BE9, {0x9D, 0xD3, 0x99, 0x34, 0x34, 0xD3, 0x13, 0xFD}};
constexpr GUID kSubtypeDvdSubpicture = {0xE06D802D, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
constexpr GUID kSubtypeDolbyAc3 = {0xE06D802C, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
constexpr GUID kSubtypeDvdLpcm = {0xE06D8032, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
constexpr GUID kSubtypeDts = {0xE06D8033, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
constexpr GUID kSubtypeLpcm2 = {0x949F97FD, 0x56F6, 0x4527, {0xB4, 0xAE, 0xDD, 0xEB, 0x37, 0x5A, 0xB8, 0x0F}};
constexpr GUID kSubtypeVorbisOld = {0xCDDCA2D5, 0x6D75, 0x4F98, {0x84, 0x0E, 0x73, 0x7B, 0xED, 0xD5, 0xC6, 0x3B}};
constexpr GUID kSubtypeVorbis = {0x8D2FD10B, 0x5841, 0x4A6B, {0x89, 0x05, 0x58, 0x8F, 0xEC, 0x1A, 0xDE, 0xD9}};
constexpr GUID kSubtypeFlacFramed = {0x1541C5C0, 0xCDDF, 0x477D, {0xBC, 0x0A, 0x86, 0xF8, 0xAE, 0x7F, 0x83, 0x54}};
constexpr GUID kSubtypeDdPlus = {0xA7FB87AF, 0x2D02, 0x42FB, {0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD}};
constexpr GUID kSubtypeTrueHd = {0xEB27CEC4, 0x163E, 0x4CA3, {0x8B, 0x74, 0x8E, 0x25, 0xF9, 0x1B, 0x51, 0x7E}};

// The attribute lets the compiler check the arguments against the format string, so a wrong
// specifier shows up at build time.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass only measures, the second writes into a string of that size, so no
// length limit applies. An empty result or a formatting error gives an empty string.
std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // Measuring consumes an argument list, so it runs on a copy and the original stays usable for
    // the second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    // The size passed includes the terminating zero, which falls on the string's own terminator.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    return text;
}

// Bounds-checked little-endian reads from a format block.
class Block {
public:
    // Keeps a pointer into the media type's format buffer without copying it, so that buffer must
    // outlive the Block. A null pointer counts as length 0 whatever cbFormat says, which makes the
    // checked reads return zeros.
    explicit Block(const AM_MEDIA_TYPE& mt) : m_p(mt.pbFormat), m_n(mt.pbFormat != nullptr ? mt.cbFormat : 0) {}
    // Subtracts instead of adding, so a huge offset or length cannot wrap round and pass. In a
    // block of 20 bytes, Has(16, 4) holds and Has(17, 4) does not.
    bool Has(ULONG offset, ULONG length) const { return offset <= m_n && length <= m_n - offset; }
    ULONG Size() const { return m_n; }
    // This accessor does no check of its own; the caller must have asked Has for the range first.
    const BYTE* At(ULONG offset) const { return m_p + offset; }
    // A read that does not fit whole gives 0, so a caller that must tell a missing field from a
    // zero one has to ask Has.
    BYTE U8(ULONG o) const { return Has(o, 1) ? m_p[o] : 0; }
    WORD U16(ULONG o) const { return Has(o, 2) ? WORD(m_p[o] | (m_p[o + 1] << 8)) : 0; }
    DWORD U32(ULONG o) const {
        return Has(o, 4) ? DWORD(m_p[o]) | (DWORD(m_p[o + 1]) << 8) | (DWORD(m_p[o + 2]) << 16) |
                               (DWORD(m_p[o + 3]) << 24)
                         : 0;
    }
    LONG I32(ULONG o) const { return static_cast<LONG>(U32(o)); }
    // The halves are checked separately: when just the low four bytes are present, the high half
    // reads as 0.
    LONGLONG I64(ULONG o) const { return static_cast<LONGLONG>(QWORD(U32(o)) | (QWORD(U32(o + 4)) << 32)); }
    GUID Guid(ULONG o) const {
        GUID g = GUID_NULL;
        if (Has(o, 16)) std::memcpy(&g, m_p + o, 16);
        return g;
    }

private:
    using QWORD = unsigned long long;
    const BYTE* m_p;
    ULONG m_n;
};

bool IsVideoFormat(const GUID& f) {
    return f == FORMAT_VideoInfo || f == FORMAT_VideoInfo2 || f == FORMAT_MPEGVideo || f == FORMAT_MPEG2Video ||
           f == kFormatDirac;
}
// Offset of the bitmap header in a video block; 0 when the type has none.
ULONG BitmapHeaderOffset(const GUID& f) {
    // The common video header is two rectangles (32 bytes), two 32-bit rates and a 64-bit frame
    // time: 32 + 8 + 8 = 48. The second version puts 24 more bytes before the bitmap header, hence
    // 72 below.
    if (f == FORMAT_VideoInfo || f == FORMAT_MPEGVideo) return 48;
    if (f == FORMAT_VideoInfo2 || f == FORMAT_MPEG2Video || f == kFormatDirac) return 72;
    return 0;
}

// Built once, on the first call. The codes are stored in upper case, so a lookup must fold its
// letters first, as VideoCodecName does.
const std::map<DWORD, std::string>& VideoFourccTable() {
    static const std::map<DWORD, std::string> table = [] {
        const std::pair<const char*, const char*> rows[] = {
            {"WMV1", "Windows Media Video 7"}, {"WMV2", "Windows Media Video 8"}, {"WMV3", "Windows Media Video 9"},
            {"DIV3", "DivX 3"}, {"MP43", "MSMPEG4v3"}, {"MP42", "MSMPEG4v2"}, {"MP41", "MSMPEG4v1"},
            {"DX50", "DivX 5"}, {"DIVX", "DivX 6"}, {"XVID", "Xvid"}, {"MP4V", "MPEG4 Video"},
            {"AVC1", "MPEG4 Video (H264)"}, {"H264", "H264"}, {"RV10", "RealVideo 1"}, {"RV20", "RealVideo 2"},
            {"RV30", "RealVideo 3"}, {"RV40", "RealVideo 4"}, {"FLV1", "Flash Video 1"}, {"FLV4", "Flash Video 4"},
            {"VP50", "On2 VP5"}, {"VP60", "On2 VP6"}, {"SVQ3", "SVQ3"}, {"SVQ1", "SVQ1"}, {"H263", "H263"}};
        std::map<DWORD, std::string> m;
        // Key: first character in the most significant byte.
        for (const auto& [code, name] : rows)
            m[(DWORD(BYTE(code[0])) << 24) | (DWORD(BYTE(code[1])) << 16) | (DWORD(BYTE(code[2])) << 8) |
              DWORD(BYTE(code[3]))] = name;
        return m;
    }();
    return table;
}

// Names by wFormatTag, the last source AudioCodecName tries before it prints the number. Several
// tags share one name, so a name cannot be mapped back to its tag.
const std::map<WORD, std::string>& WaveFormatTable() {
    static const std::map<WORD, std::string> table = {
        {0x0001, "PCM"}, {0x0002, "MS ADPCM"}, {0x0003, "IEEE Float"}, {0x0006, "aLaw"}, {0x0007, "muLaw"},
        {0x0008, "DTS"}, {0x0009, "DRM"}, {0x000A, "WMA Voice"}, {0x000B, "WMA Voice"}, {0x0010, "OKI ADPCM"},
        {0x0011, "IMA ADPCM"}, {0x0012, "Mediaspace ADPCM"}, {0x0013, "Sierra ADPCM"}, {0x0014, "G723 ADPCM"},
        {0x0017, "Dialogic OKI ADPCM"}, {0x0018, "Media Vision ADPCM"}, {0x0020, "Yamaha ADPCM"},
        {0x0022, "DSP Group Truespeech"}, {0x0030, "Dolby AC2"}, {0x0031, "GSM610"}, {0x0032, "MSN Audio"},
        {0x0033, "Antex ADPCME"}, {0x0039, "Crystal Semiconductor IMA ADPCM"}, {0x003B, "Rockwell ADPCM"},
        {0x003C, "Rockwell Digitalk"}, {0x0040, "G721"}, {0x0041, "G728"}, {0x0042, "MSG723"},
        {0x0050, "MPEG Audio"}, {0x0055, "MP3"}, {0x0059, "Lucent G723"}, {0x0062, "Voxware"}, {0x0064, "G726"},
        {0x0065, "G722"}, {0x0083, "G729A"}, {0x0093, "MediaSonic G723"}, {0x0097, "ZyXEL ADPCM"},
        {0x00FF, "AAC"}, {0x0100, "Rhetorex ADPCM"}, {0x0111, "Vivo G723"}, {0x0112, "Vivo Siren"},
        {0x0123, "Digital G723"}, {0x0125, "Sanyo LD ADPCM"}, {0x0130, "RealAudio SIPR"},
        {0x0160, "Windows Media Audio"}, {0x0161, "Windows Media Audio"}, {0x0162, "Windows Media Audio"},
        {0x0163, "Windows Media Audio"}, {0x01FF, "AAC(LATM)"}, {0x0200, "Creative ADPCM"},
        {0x0202, "Creative Fastspeech 8"}, {0x0203, "Creative Fastspeech 10"}, {0x0210, "UHER ADPCM"},
        {0x0270, "RealAudio ATRC"}, {0x2000, "Dolby AC3"}, {0x2001, "DTS"}, {0x2002, "RealAudio 14.4"},
        {0x2003, "RealAudio 28.8"}, {0x2004, "RealAudio COOK"}, {0x2005, "RealAudio DNET"},
        {0x2006, "RealAudio RAAC"}, {0x2007, "RealAudio RACP"}, {0x4441, "AAC"}, {0x5756, "WavPack"},
        {0x77A1, "TTA"}, {0xF1AC, "FLAC"}, {0xF521, "PS2 PCM"}, {0xF522, "PS2 ADPCM"},
        {0xFFFE, "WAVE_FORMAT_EXTENSIBLE"}};
    return table;
}

// Orders GUIDs by their raw bytes. The order has no meaning outside the map; it just has to be
// consistent, and the GUID's 16 bytes have no padding that could differ between equal values.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// Symbolic names of the media types, subtypes and format types this
// system's filters use.
const std::map<GUID, std::string, GuidLess>& GuidNameTable() {
    static const std::map<GUID, std::string, GuidLess> table = {
        {MEDIATYPE_Video, "MEDIATYPE_Video"},
        {MEDIATYPE_Audio, "MEDIATYPE_Audio"},
        {MEDIATYPE_Text, "MEDIATYPE_Text"},
        {MEDIATYPE_Stream, "MEDIATYPE_Stream"},
        {MEDIASUBTYPE_Avi, "MEDIASUBTYPE_Avi"},
        {MEDIASUBTYPE_RGB1, "MEDIASUBTYPE_RGB1"},
        {MEDIASUBTYPE_RGB4, "MEDIASUBTYPE_RGB4"},
        {MEDIASUBTYPE_RGB8, "MEDIASUBTYPE_RGB8"},
        {MEDIASUBTYPE_RGB565, "MEDIASUBTYPE_RGB565"},
        {MEDIASUBTYPE_RGB555, "MEDIASUBTYPE_RGB555"},
        {MEDIASUBTYPE_RGB24, "MEDIASUBTYPE_RGB24"},
        {MEDIASUBTYPE_RGB32, "MEDIASUBTYPE_RGB32"},
        {MEDIASUBTYPE_ARGB32, "MEDIASUBTYPE_ARGB32"},
        {MEDIASUBTYPE_YV12, "MEDIASUBTYPE_YV12"},
        {MEDIASUBTYPE_I420, "MEDIASUBTYPE_I420"},
        {MEDIASUBTYPE_IYUV, "MEDIASUBTYPE_IYUV"},
        {MEDIASUBTYPE_UYVY, "MEDIASUBTYPE_UYVY"},
        {MEDIASUBTYPE_YUY2, "MEDIASUBTYPE_YUY2"},
        {MEDIASUBTYPE_NV12, "MEDIASUBTYPE_NV12"},
        {MEDIASUBTYPE_H264, "MEDIASUBTYPE_H264"},
        {MEDIASUBTYPE_AVC1, "MEDIASUBTYPE_AVC1"},
        {MEDIASUBTYPE_PCM, "MEDIASUBTYPE_PCM"},
        {MEDIASUBTYPE_IEEE_FLOAT, "MEDIASUBTYPE_IEEE_FLOAT"},
        {kSubtypeDolbyAc3, "MEDIASUBTYPE_DOLBY_AC3"},
        {kSubtypeDts, "MEDIASUBTYPE_DTS"},
        {kSubtypeDvdLpcm, "MEDIASUBTYPE_DVD_LPCM_AUDIO"},
        {kSubtypeDvdSubpicture, "MEDIASUBTYPE_DVD_SUBPICTURE"},
        {FORMAT_None, "FORMAT_None"},
        {FORMAT_VideoInfo, "FORMAT_VideoInfo"},
        {FORMAT_VideoInfo2, "FORMAT_VideoInfo2"},
        {FORMAT_WaveFormatEx, "FORMAT_WaveFormatEx"},
        {FORMAT_MPEGVideo, "FORMAT_MPEGVideo"},
        {FORMAT_MPEG2Video, "FORMAT_MPEG2Video"},
    };
    return table;
}

// The null GUID is answered before the table is searched. A GUID without an entry still yields
// usable text, with its value after the "Unknown GUID Name" prefix.
std::string GuidName(const GUID& guid) {
    if (guid == GUID_NULL) return "GUID_NULL";
    const auto& table = GuidNameTable();
    const auto it = table.find(guid);
    if (it != table.end()) return it->second;
    return "Unknown GUID Name: " + WideToUtf8(GuidToText(guid));
}

// Folds ASCII letters alone and ignores the locale, so digits, spaces and high bytes of a code
// stay as they are.
BYTE UpperLetter(BYTE c) { return (c >= 'a' && c <= 'z') ? BYTE(c - 'a' + 'A') : c; }

// A byte of the recording as log text: printable ASCII as itself, any other
// byte as ".". A byte of 0x80 or more is no character in the log's UTF-8,
// and a control character would break or forge a line.
char Shown(BYTE c) { return c >= 0x20 && c < 0x7F ? char(c) : '.'; }

// Reads the code from its lowest byte up, the order MAKEFOURCC stores it in. 0x0032504D holds 'M',
// 'P', '2' and a zero, and gives " MP2".
std::string FourChars(DWORD value) {
    const BYTE chars[4] = {BYTE(value & 0xFF), BYTE((value >> 8) & 0xFF), BYTE((value >> 16) & 0xFF),
                           BYTE((value >> 24) & 0xFF)};
    // "%4.4hs": at most four characters, stopping at a zero byte, padded on the left.
    std::string text;
    for (BYTE c : chars) {
        if (c == 0) break;
        text += Shown(c);
    }
    return std::string(4 - text.size(), ' ') + text;
}

// The leading space separates the text from the sample rate it is appended to, as in "48000Hz
// 6ch". A count of 0 is printed as " 0ch".
std::string ChannelText(DWORD channels) {
    if (channels == 1) return " mono";
    if (channels == 2) return " stereo";
    return Format(" %uch", channels);
}

// Removes trailing characters found in `chars`; text made up of nothing else becomes empty.
std::string TrimRight(std::string text, const char* chars) {
    const size_t end = text.find_last_not_of(chars);
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// The frame time is in units of 100 ns and must not be 0, which the caller checks. 400000 gives
// "25.000", loses its zeros and then its point, and becomes "25fps "; 333667 gives "29.97fps ".
// The final space separates the bit rate that may follow.
std::string FrameRateText(LONGLONG avgTimePerFrame) {
    const float fps = 10000000.0f / float(avgTimePerFrame);
    std::string text = Format("%0.3f", double(fps));
    text = TrimRight(text, "0");
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text + "fps ";
}

// Euclid's algorithm; when one value is 0 the other is returned, and two zeros give 0, which a
// caller must not divide by.
DWORD Gcd(DWORD a, DWORD b) {
    while (b != 0) {
        const DWORD t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Picture size from an MPEG sequence header at `offset` (00 00 01 B3 ...).
bool SequenceHeaderSize(const Block& b, ULONG offset, DWORD* w, DWORD* h, BYTE* aspectCode) {
    if (!b.Has(offset, 8)) return false;
    // After the four-byte start code come two 12-bit sizes packed into three bytes, then the
    // aspect code in the upper half of the next byte. Bytes 16 01 20 (hex) give a width of 0x160 =
    // 352 and a height of 0x120 = 288. The outputs stay untouched when the start code does not
    // match.
    if (b.U8(offset) != 0 || b.U8(offset + 1) != 0 || b.U8(offset + 2) != 1 || b.U8(offset + 3) != 0xB3) return false;
    *w = (DWORD(b.U8(offset + 4)) << 4) | (b.U8(offset + 5) >> 4);
    *h = (DWORD(b.U8(offset + 5) & 0x0F) << 8) | b.U8(offset + 6);
    *aspectCode = BYTE(b.U8(offset + 7) >> 4);
    return true;
}

// A rectangle is four signed 32-bit values: left, top, right, bottom.
void AppendRect(const Block& b, ULONG o, const char* name, std::vector<std::string>& lines) {
    lines.push_back(Format("%s: (%d,%d)-(%d,%d)", name, b.I32(o), b.I32(o + 4), b.I32(o + 8), b.I32(o + 12)));
}

// The offset lets the same 18-byte layout be printed at the start of a block or after a leading
// field, as DumpMediaType does with 4. The caller checks the length; fields beyond the block would
// print as 0.
void AppendWaveFormat(const Block& b, ULONG o, std::vector<std::string>& lines) {
    lines.push_back("WAVEFORMATEX:");
    lines.push_back(Format("wFormatTag: 0x%04x", b.U16(o)));
    lines.push_back(Format("nChannels: %u", b.U16(o + 2)));
    lines.push_back(Format("nSamplesPerSec: %u", b.U32(o + 4)));
    lines.push_back(Format("nAvgBytesPerSec: %u", b.U32(o + 8)));
    lines.push_back(Format("nBlockAlign: %u", b.U16(o + 12)));
    lines.push_back(Format("wBitsPerSample: %u", b.U16(o + 14)));
    lines.push_back(Format("cbSize: %u (extra bytes)", b.U16(o + 16)));
}

// Lines of the video format block; returns the structure's size.
ULONG AppendVideoBlock(const AM_MEDIA_TYPE& mt, const Block& b, std::vector<std::string>& lines) {
    const GUID& f = mt.formattype;
    // The fields common to the video formats take 48 bytes. With fewer, nothing is printed and the
    // 0 returned also suppresses the extra-byte dump.
    if (!b.Has(0, 48)) return 0;
    lines.push_back("VIDEOINFOHEADER:");
    AppendRect(b, 0, "rcSource", lines);
    AppendRect(b, 16, "rcTarget", lines);
    lines.push_back(Format("dwBitRate: %u", b.U32(32)));
    lines.push_back(Format("dwBitErrorRate: %u", b.U32(36)));
    lines.push_back(Format("AvgTimePerFrame: %lld", static_cast<long long>(b.I64(40))));
    // 48 bytes of common fields plus the 40-byte bitmap header. The value may exceed the length of
    // a short block; AppendExtraBytes then finds nothing left to dump.
    ULONG size = 88;
    if ((f == FORMAT_VideoInfo2 || f == FORMAT_MPEG2Video) && b.Has(48, 24)) {
        lines.push_back("VIDEOINFOHEADER2:");
        lines.push_back(Format("dwInterlaceFlags: 0x%08x", b.U32(48)));
        lines.push_back(Format("dwCopyProtectFlags: 0x%08x", b.U32(52)));
        lines.push_back(Format("dwPictAspectRatioX: %u", b.U32(56)));
        lines.push_back(Format("dwPictAspectRatioY: %u", b.U32(60)));
        lines.push_back(Format("dwControlFlags: 0x%08x", b.U32(64)));
        lines.push_back(Format("dwReserved2: 0x%08x", b.U32(68)));
        // 72 bytes before the bitmap header plus its 40.
        size = 112;
    }
    if (f == FORMAT_MPEGVideo && b.Has(88, 8)) {
        lines.push_back("MPEG1VIDEOINFO:");
        lines.push_back(Format("dwStartTimeCode: %u", b.U32(88)));
        lines.push_back(Format("cbSequenceHeader: %u", b.U32(92)));
        size = 103;
    } else if (f == FORMAT_MPEG2Video && b.Has(112, 20)) {
        lines.push_back("MPEG2VIDEOINFO:");
        lines.push_back(Format("dwStartTimeCode: %u", b.U32(112)));
        lines.push_back(Format("cbSequenceHeader: %u", b.U32(116)));
        lines.push_back(Format("dwProfile: 0x%08x", b.U32(120)));
        lines.push_back(Format("dwLevel: 0x%08x", b.U32(124)));
        lines.push_back(Format("dwFlags: 0x%08x", b.U32(128)));
        // 112 plus five 32-bit fields. The sequence header starts here, so its bytes appear in the
        // extra-byte dump; GetVideoDimensions reads it at the same offset.
        size = 132;
    }
    const ULONG o = BitmapHeaderOffset(f);
    if (b.Has(o, 40)) {
        lines.push_back("BITMAPINFOHEADER:");
        lines.push_back(Format("biSize: %u", b.U32(o)));
        lines.push_back(Format("biWidth: %d", b.I32(o + 4)));
        lines.push_back(Format("biHeight: %d", b.I32(o + 8)));
        lines.push_back(Format("biPlanes: %u", b.U16(o + 12)));
        lines.push_back(Format("biBitCount: %u", b.U16(o + 14)));
        const DWORD compression = b.U32(o + 16);
        // Small values are numeric codes, such as 0 for plain RGB or 3 for bit fields, and would
        // be unreadable as characters. FourChars keeps the letter case as stored, unlike
        // VideoCodecName.
        lines.push_back(compression < 256 ? Format("biCompression: %u", compression)
                                          : "biCompression: " + FourChars(compression));
        lines.push_back(Format("biSizeImage: %u", b.U32(o + 20)));
        lines.push_back(Format("biXPelsPerMeter: %d", b.I32(o + 24)));
        lines.push_back(Format("biYPelsPerMeter: %d", b.I32(o + 28)));
        lines.push_back(Format("biClrUsed: %u", b.U32(o + 32)));
        lines.push_back(Format("biClrImportant: %u", b.U32(o + 36)));
    }
    return size;
}

// Returns how many bytes have been explained as fields, so that the rest is dumped as hex: 18 for
// the plain header, 40 or 23 when a known extension was printed too, 0 when the block is too short
// for the header.
ULONG AppendWaveBlock(const Block& b, std::vector<std::string>& lines) {
    if (!b.Has(0, 18)) return 0;
    AppendWaveFormat(b, 0, lines);
    const WORD tag = b.U16(0);
    const WORD cbSize = b.U16(16);
    // For PCM the extension is not interpreted whatever cbSize says; bytes after the header still
    // reach the dump.
    if (tag == 1 || cbSize == 0) return 18;
    // cbSize must match the extension exactly and the bytes must really be there: 18 + 22 = 40.
    // Otherwise the extension falls through to the hex dump.
    if (tag == 0xFFFE && cbSize == 22 && b.Has(18, 22)) {
        lines.push_back("WAVEFORMATEXTENSIBLE:");
        // The two names share one 16-bit field; a nonzero wBitsPerSample at offset 14 selects the
        // first.
        lines.push_back(Format(b.U16(14) != 0 ? "wValidBitsPerSample: %u" : "wSamplesPerBlock: %u", b.U16(18)));
        lines.push_back(Format("dwChannelMask: 0x%08x", b.U32(20)));
        lines.push_back("SubFormat: " + WideToUtf8(GuidToText(b.Guid(24))));
        return 40;
    }
    if (tag == 0x2000 && cbSize == 5 && b.Has(18, 5)) {
        lines.push_back("DOLBYAC3WAVEFORMAT:");
        lines.push_back(Format("bBigEndian: %u", b.U8(18)));
        lines.push_back(Format("bsid: %u", b.U8(19)));
        lines.push_back(Format("lfeon: %u", b.U8(20)));
        lines.push_back(Format("copyrightb: %u", b.U8(21)));
        lines.push_back(Format("nAuxBitsCode: %u", b.U8(22)));
        return 23;
    }
    return 18;
}

ULONG AppendSubtitleBlock(const Block& b, std::vector<std::string>& lines) {
    if (!b.Has(0, 8)) return 0;
    lines.push_back("SUBTITLEINFO:");
    lines.push_back(Format("dwOffset: %u", b.U32(0)));
    std::string lang;
    // At most three characters are taken, from offsets 4 to 6, and a zero byte ends the code
    // early.
    for (ULONG i = 4; i < 7 && b.U8(i) != 0; ++i) lang += Shown(b.U8(i));
    lines.push_back("IsoLang: " + lang);
    // TrackName: 16-bit characters up to a zero or the end of the block,
    // whichever comes first (the field need not be terminated).
    std::wstring name;
    // The name field runs from offset 8 to 520, room for 256 characters of two bytes. The block
    // may be shorter than that, so the bound is tested for each character.
    for (ULONG o = 8; o + 2 <= 520 && b.Has(o, 2); o += 2) {
        const WORD c = b.U16(o);
        if (c == 0) break;
        // Control characters are replaced for the same reason as in Shown: a line feed in a track
        // name would split the log line.
        name += c < 0x20 || c == 0x7F ? L'.' : wchar_t(c);
    }
    lines.push_back("TrackName: " + WideToUtf8(name));
    // The full structure size is returned even when the block ends inside the name, in which case
    // no extra bytes are dumped.
    return 520;
}

void AppendExtraBytes(const Block& b, ULONG headerSize, std::vector<std::string>& lines) {
    // A header size of 0 means no structure was printed, so there is no known place for extra
    // bytes to begin. The second test also keeps the subtraction below from wrapping.
    if (headerSize == 0 || headerSize >= b.Size()) return;
    const ULONG extra = b.Size() - headerSize;
    lines.push_back(Format("Extradata: %u", extra));
    for (ULONG row = 0; row < extra; row += 16) {
        const ULONG count = std::min<ULONG>(16, extra - row);
        std::string line = Format("%04x:", row);
        for (ULONG i = 0; i < count; ++i) line += Format(" %02x", b.U8(headerSize + row + i));
        // Fills the hex columns missing from a short last row, three characters per byte, so the
        // text column stays aligned. With 20 extra bytes the second row holds 4 and gets 36
        // spaces.
        line += std::string(size_t(16 - count) * 3, ' ');
        line += ' ';
        for (ULONG i = 0; i < count; ++i) line += Shown(b.U8(headerSize + row + i));
        lines.push_back(line);
    }
}

}  // namespace

std::wstring GuidToText(const GUID& guid) {
    // The text form takes 38 characters and a terminator, so 40 is enough.
    wchar_t text[40] = {};
    if (StringFromGUID2(guid, text, 40) == 0) StringFromGUID2(GUID_NULL, text, 40);
    return text;
}

BOOL GetBitmapInfoHeader(const AM_MEDIA_TYPE& mt, BITMAPINFOHEADER* bih) {
    if (bih == nullptr) return FALSE;
    // The output is cleared before the checks, so a caller gets zeros rather than stale values
    // when FALSE is returned.
    std::memset(bih, 0, sizeof(*bih));
    const ULONG o = BitmapHeaderOffset(mt.formattype);
    const Block b(mt);
    // Offset 0 is the answer for a format type without a bitmap header, and must not be taken for
    // the start of the block.
    if (o == 0 || !b.Has(o, sizeof(BITMAPINFOHEADER))) return FALSE;
    // Copied byte by byte because the header need not be aligned in the format buffer.
    std::memcpy(bih, b.At(o), sizeof(BITMAPINFOHEADER));
    return TRUE;
}

BOOL GetVideoDimensions(const AM_MEDIA_TYPE& mt, DWORD* width, DWORD* height, DWORD* aspectX, DWORD* aspectY) {
    DWORD w = 0, h = 0, ax = 0, ay = 0;
    // The way out for success and failure alike: output pointers may be null, and on failure the
    // others are set to 0.
    const auto done = [&](BOOL result) {
        if (width != nullptr) *width = result ? w : 0;
        if (height != nullptr) *height = result ? h : 0;
        if (aspectX != nullptr) *aspectX = result ? ax : 0;
        if (aspectY != nullptr) *aspectY = result ? ay : 0;
        return result;
    };
    const GUID& f = mt.formattype;
    const Block b(mt);
    BITMAPINFOHEADER bih;
    if (!GetBitmapInfoHeader(mt, &bih)) return done(FALSE);
    w = DWORD(bih.biWidth);
    // A negative height marks a top-down bitmap; the picture is as high as its absolute value. The
    // negation is done in 64 bits because the lowest 32-bit value has no positive counterpart.
    h = DWORD(bih.biHeight < 0 ? -static_cast<long long>(bih.biHeight) : bih.biHeight);
    if (f == FORMAT_VideoInfo || f == FORMAT_MPEGVideo) {
        // These formats have no aspect field, so it is derived from the pixel density: a pixel is
        // as wide as 1 / biXPelsPerMeter, which makes the shape w * Y to h * X. Densities left at
        // 0 give 0 and lead to the fallbacks below.
        ax = w * DWORD(bih.biYPelsPerMeter);
        ay = h * DWORD(bih.biXPelsPerMeter);
    } else {
        ax = b.U32(56);
        ay = b.U32(60);
    }
    if (ax == 0 || ay == 0) {
        DWORD sw = 0, sh = 0;
        BYTE code = 0;
        // Tried only when the header gave no aspect. Offset 92 holds the sequence header's stated
        // length and 96 its first byte. When it is valid, its picture size replaces the bitmap
        // header's as well.
        if (f == FORMAT_MPEGVideo && b.U32(92) >= 8 && SequenceHeaderSize(b, 96, &sw, &sh, &code)) {
            static const float kPelAspect[16] = {1.0f,    1.0f,   0.6735f, 0.7031f, 0.7615f, 0.8055f,
                                                 0.8437f, 0.8935f, 0.9157f, 0.9815f, 1.0255f, 1.0695f,
                                                 1.095f,  1.1575f, 1.2015f, 1.0f};
            w = sw;
            h = sh;
            ay = h;
            // The table holds pixel height over width, so dividing gives the width in square
            // pixels, rounded. For 352x288 with code 8, 352 / 0.9157 rounds to 384, and 384:288
            // reduces to 4:3.
            ax = DWORD(float(w) / kPelAspect[code] + 0.5f);
        } else if (f == FORMAT_MPEG2Video && b.U32(116) >= 8 && SequenceHeaderSize(b, 132, &sw, &sh, &code)) {
            w = sw;
            h = sh;
            // In MPEG-2 the code names the shape of the whole picture instead of the pixel, so the
            // size does not enter; other codes are treated as square pixels.
            if (code == 2) ax = 4, ay = 3;
            else if (code == 3) ax = 16, ay = 9;
            else if (code == 4) ax = 221, ay = 100;
            else ax = w, ay = h;
        }
    }
    // Last resort: square pixels, so the aspect is the picture size itself.
    if (ax == 0 || ay == 0) ax = w, ay = h;
    // Reduces the ratio, for example 1920:1080 by 120 to 16:9. When both sides are 0 the divisor
    // is 0 and the division is skipped.
    const DWORD divisor = ax == 0 ? ay : Gcd(ax, ay);
    if (divisor != 0) ax /= divisor, ay /= divisor;
    return done(TRUE);
}

std::string VideoCodecName(const GUID& subtype, DWORD biCompression) {
    // A nonzero compression code decides the name before the subtype is looked at. "avc1" and
    // "AVC1" both become the key 0x41564331 and give the same name.
    if (biCompression != 0) {
        const BYTE c0 = UpperLetter(BYTE(biCompression)), c1 = UpperLetter(BYTE(biCompression >> 8)),
                   c2 = UpperLetter(BYTE(biCompression >> 16)), c3 = UpperLetter(BYTE(biCompression >> 24));
        const DWORD key = (DWORD(c0) << 24) | (DWORD(c1) << 16) | (DWORD(c2) << 8) | DWORD(c3);
        const auto& table = VideoFourccTable();
        const auto it = table.find(key);
        if (it != table.end()) return it->second;
        // The subtype is compared with its letter case as written, since only the compression code
        // was folded.
        if (subtype == FourccGuid(Fcc("vcrd"))) return "Dirac Video";
        const DWORD upper = DWORD(c0) | (DWORD(c1) << 8) | (DWORD(c2) << 16) | (DWORD(c3) << 24);
        // Numeric codes stay numbers: 3 has just its lowest byte set, misses the table and gives
        // "3".
        if (upper < 256) return Format("%lu", static_cast<unsigned long>(upper));
        return FourChars(upper);
    }
    // Without a compression code the uncompressed RGB subtypes are the ones named. An empty result
    // tells MediaTypeToString to go by the format type.
    if (subtype == MEDIASUBTYPE_RGB32) return "RGB32";
    if (subtype == MEDIASUBTYPE_RGB24) return "RGB24";
    if (subtype == MEDIASUBTYPE_RGB555) return "RGB555";
    if (subtype == MEDIASUBTYPE_RGB565) return "RGB565";
    return "";
}

std::string AudioCodecName(const GUID& subtype, WORD wFormatTag) {
    // Compares the whole subtype GUID, so letter case counts here, unlike in VideoCodecName.
    const auto is = [&](const char (&fourcc)[5]) { return subtype == FourccGuid(Fcc(fourcc)); };
    // The order matters: this tag wins over whatever the subtype says, then the subtype is tried,
    // and the remaining tags are looked up only when no subtype matched.
    if (wFormatTag == 0x0092) return "S/PDIF";
    if (subtype == MEDIASUBTYPE_PCM) return "PCM";
    if (subtype == MEDIASUBTYPE_IEEE_FLOAT) return "IEEE Float";
    if (subtype == kSubtypeDvdLpcm || subtype == kSubtypeLpcm2) return "LPCM";
    if (subtype == kSubtypeVorbisOld) return "Vorbis (deprecated)";
    if (subtype == kSubtypeVorbis) return "Vorbis";
    if (is("MP4A")) return "MPEG4 Audio";
    if (subtype == kSubtypeFlacFramed) return "FLAC (framed)";
    if (subtype == kSubtypeDolbyAc3) return "Dolby AC3";
    if (subtype == kSubtypeDdPlus) return "DD+";
    if (subtype == kSubtypeTrueHd) return "TrueHD";
    if (subtype == kSubtypeDts) return "DTS";
    if (is("MLP ")) return "MLP";
    if (is("NONE") || is("raw ") || is("twos") || is("sowt") || is("in24") || is("in32") || is("fl32") ||
        is("fl64"))
        return "QT PCM";
    if (is("ima4")) return "ADPCM";
    if (is("alac")) return "ALAC";
    if (is("ALS ")) return "ALS";
    if (is("QDM2")) return "QDM2";
    if (subtype == FourccGuid(0x000000FE) || is("samr") || is("sawb")) return "AMR";
    if (is("OPUS")) return "Opus";
    const auto& table = WaveFormatTable();
    const auto it = table.find(wFormatTag);
    if (it != table.end()) return it->second;
    // With tag 0, which the Vorbis branches of MediaTypeToString pass, an unrecognised subtype
    // ends here as "0x0000".
    return Format("0x%04x", wFormatTag);
}

std::string SubtitleCodecName(const GUID& subtype) {
    static const std::pair<GUID, const char*> kNames[] = {
        {{0x87C0B230, 0x03A8, 0x4FDF, {0x80, 0x10, 0xB2, 0x7A, 0x58, 0x48, 0x20, 0x0D}}, "UTF-8"},
        {{0x3020560F, 0x255A, 0x4DDC, {0x80, 0x6E, 0x6C, 0x5C, 0xC6, 0xDC, 0xD7, 0x0A}}, "SubStation Alpha"},
        {{0x326444F7, 0x686F, 0x47FF, {0xA4, 0xB2, 0xC8, 0xC9, 0x63, 0x07, 0xB4, 0xC2}}, "Advanced SubStation Alpha"},
        {{0x370689E7, 0xB226, 0x4F67, {0x97, 0x8D, 0xF1, 0x0B, 0xC1, 0xA9, 0xC6, 0xAE}}, "Advanced SubStation Alpha 2"},
        {{0x76C421C4, 0xDB89, 0x42EC, {0x93, 0x6E, 0xA9, 0xFB, 0xC1, 0x79, 0x47, 0x14}}, "Structured Subtitle Format"},
        {{0xB753B29A, 0x0A96, 0x45BE, {0x98, 0x5F, 0x68, 0x35, 0x1D, 0x9C, 0xAB, 0x90}}, "Universal Subtitle Format"},
        {{0xF7239E31, 0x9599, 0x4E43, {0x8D, 0xD5, 0xFB, 0xAF, 0x75, 0xCF, 0x37, 0xF1}}, "VobSub"},
    };
    for (const auto& [guid, name] : kNames)
        if (subtype == guid) return name;
    return "";
}

// Builds "type: codec description rate" and leaves out the parts it could not find. An H264 stream
// of 1920x1080 with square pixels at 25 frames and 4000000 bits per second gives "Video: H264
// 1920x1080 25fps 4000kbps".
std::string MediaTypeToString(const AM_MEDIA_TYPE& mt) {
    const Block b(mt);
    std::string type, codec, description, rate;
    if (mt.majortype == MEDIATYPE_Video) {
        type = "Video";
        BITMAPINFOHEADER bih;
        if (GetBitmapInfoHeader(mt, &bih)) codec = VideoCodecName(mt.subtype, bih.biCompression);
        if (codec.empty()) {
            if (mt.formattype == FORMAT_MPEGVideo) codec = "MPEG1 Video";
            else if (mt.formattype == FORMAT_MPEG2Video) codec = "MPEG2 Video";
            else if (mt.formattype == kFormatDirac) codec = "Dirac Video";
        }
        DWORD w, h, ax, ay;
        if (GetVideoDimensions(mt, &w, &h, &ax, &ay)) {
            description = Format("%dx%d", int(w), int(h));
            // The aspect is shown only when it differs from the picture's own shape.
            // Cross-multiplying in 64 bits avoids rounding and overflow: for 720x576 at 16:9, 720
            // * 9 = 6480 differs from 576 * 16 = 9216, so "(16:9)" is added.
            if (static_cast<uint64_t>(w) * ay != static_cast<uint64_t>(h) * ax)
                description += Format(" (%d:%d)", int(ax), int(ay));
        }
        if (IsVideoFormat(mt.formattype) && b.Has(0, 48)) {
            const LONGLONG avg = b.I64(40);
            if (avg != 0) rate = FrameRateText(avg);
            if (b.U32(32) != 0) rate += Format("%ukbps", b.U32(32) / 1000);
            // Drops the space FrameRateText leaves when no bit rate follows it.
            rate = TrimRight(rate, " ");
        }
        // This subtype arrives under the video major type, so the type and codec found above are
        // overwritten.
        if (mt.subtype == kSubtypeDvdSubpicture) {
            type = "Subtitle";
            codec = "DVD Subpicture";
        }
    } else if (mt.majortype == MEDIATYPE_Audio) {
        type = "Audio";
        // 16 bytes reach through wBitsPerSample; cbSize is not read here, so a block without it
        // can still be described.
        if (mt.formattype == FORMAT_WaveFormatEx && b.Has(0, 16)) {
            const WORD tag = b.U16(0);
            // A tag of 0 together with a null subtype identifies nothing, and the result stays
            // plain "Audio".
            if (tag != 0 || !(mt.subtype == GUID_NULL)) {
                codec = AudioCodecName(mt.subtype, tag);
                description = Format("%uHz", b.U32(4)) + ChannelText(b.U16(2));
                // The field counts bytes per second; it is widened before the multiplication by 8
                // so a large value cannot overflow. 192000 gives 1536kbps.
                if (b.U32(8) != 0) rate = Format("%ukbps", DWORD(static_cast<uint64_t>(b.U32(8)) * 8 / 1000));
            }
        } else if (mt.formattype == kFormatVorbisA && b.Has(0, 20)) {
            codec = AudioCodecName(mt.subtype, 0);
            description = Format("%uHz", b.U32(4)) + ChannelText(b.U16(0));
            // This format already counts bits, so there is no factor of 8. The field is the one
            // DumpMediaType prints as nMaxBitsPerSec.
            if (b.U32(16) != 0) rate = Format("%ukbps", b.U32(16) / 1000);
        } else if (mt.formattype == kFormatVorbisB && b.Has(0, 8)) {
            codec = AudioCodecName(mt.subtype, 0);
            description = Format("%uHz", b.U32(4)) + ChannelText(b.U32(0));
        }
    } else if (mt.majortype == MEDIATYPE_Text) {
        type = "Text";
    } else if (mt.majortype == kMediaTypeSubtitleStream) {
        type = "Subtitle";
        codec = SubtitleCodecName(mt.subtype);
    } else {
        type = "Unknown";
    }
    std::string joined;
    for (const std::string* part : {&codec, &description, &rate})
        if (!part->empty()) joined += *part + " ";
    joined = TrimRight(joined, " ,");
    return joined.empty() ? type : type + ": " + joined;
}

// Replaces the contents of `lines`; anything the caller had there is lost.
void DumpMediaType(const AM_MEDIA_TYPE& mt, std::vector<std::string>& lines) {
    lines.clear();
    lines.push_back(MediaTypeToString(mt));
    lines.push_back("AM_MEDIA_TYPE: ");
    const auto guidLine = [&](const char* label, const GUID& guid) {
        lines.push_back(Format("%s: %s %s", label, GuidName(guid).c_str(), WideToUtf8(GuidToText(guid)).c_str()));
    };
    guidLine("majortype", mt.majortype);
    guidLine("subtype", mt.subtype);
    guidLine("formattype", mt.formattype);
    lines.push_back(Format("bFixedSizeSamples: %d", int(mt.bFixedSizeSamples)));
    lines.push_back(Format("bTemporalCompression: %d", int(mt.bTemporalCompression)));
    lines.push_back(Format("lSampleSize: %u", unsigned(mt.lSampleSize)));
    lines.push_back(Format("cbFormat: %u", unsigned(mt.cbFormat)));

    const Block b(mt);
    const GUID& f = mt.formattype;
    // Stays 0 unless a branch below recognises the block and finds it long enough, and 0 means no
    // extra-byte dump.
    ULONG headerSize = 0;
    if (f == FORMAT_VideoInfo || f == FORMAT_VideoInfo2 || f == FORMAT_MPEGVideo || f == FORMAT_MPEG2Video) {
        headerSize = AppendVideoBlock(mt, b, lines);
    } else if (f == kFormatWaveFormatExWithCodec) {
        if (b.Has(0, 22)) {
            lines.push_back("WAVEFORMATEXFFMPEG:");
            lines.push_back(Format("nCodecId: 0x%04x", b.U32(0)));
            AppendWaveFormat(b, 4, lines);
            headerSize = 24;
        }
    } else if (f == FORMAT_WaveFormatEx) {
        headerSize = AppendWaveBlock(b, lines);
    } else if (f == kFormatVorbisA) {
        if (b.Has(0, 24)) {
            float quality;
            const DWORD bits = b.U32(20);
            // The quality is stored as a 32-bit float; copying the bits keeps its value, where a
            // cast would convert the integer.
            std::memcpy(&quality, &bits, sizeof(quality));
            lines.push_back("VORBISFORMAT:");
            lines.push_back(Format("nChannels: %u", b.U16(0)));
            lines.push_back(Format("nSamplesPerSec: %u", b.U32(4)));
            lines.push_back(Format("nMinBitsPerSec: %u", b.U32(8)));
            lines.push_back(Format("nAvgBitsPerSec: %u", b.U32(12)));
            lines.push_back(Format("nMaxBitsPerSec: %u", b.U32(16)));
            lines.push_back(Format("fQuality: %.3f", double(quality)));
            headerSize = 24;
        }
    } else if (f == kFormatVorbisB) {
        if (b.Has(0, 24)) {
            lines.push_back("VORBISFORMAT:");
            lines.push_back(Format("Channels: %u", b.U32(0)));
            lines.push_back(Format("SamplesPerSec: %u", b.U32(4)));
            lines.push_back(Format("BitsPerSample: %u", b.U32(8)));
            lines.push_back(Format("HeaderSize: {%u, %u, %u}", b.U32(12), b.U32(16), b.U32(20)));
            headerSize = 24;
        }
    } else if (f == kFormatSubtitleBlock) {
        headerSize = AppendSubtitleBlock(b, lines);
    }
    AppendExtraBytes(b, headerSize, lines);
}

std::vector<std::string> DescribeMediaType(const AM_MEDIA_TYPE& mt) {
    std::vector<std::string> lines;
    DumpMediaType(mt, lines);
    return lines;
}

}  // namespace mediatype
