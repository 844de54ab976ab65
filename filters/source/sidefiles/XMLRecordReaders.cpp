// The two readers of the side file: "rurov" (camera parameters of a RurOv
// AVI recording) and "header" (header metadata of the other recordings).
#include <cstring>
#include <cwctype>
#include <functional>
#include <limits>

#include "sidefiles/XMLParams.h"
#include "win32/CrtNumbers.h"
#include "win32/Strings.h"
#include "win32/Time.h"

namespace {

using bpxml::XmlNode;
using bpxml::XmlNodeType;

// Copies the UTF-8 form of `value`, cut at a character boundary so that it
// fits the field with its terminating zero.
void CopyText(char (&field)[XMLDATA3_TEXT_SIZE], const std::wstring& value) {
    const std::string text = WideToUtf8(value);
    size_t length = text.size();
    if (length > XMLDATA3_TEXT_SIZE - 1) {
        // text[length] is the first byte left out. If it is a continuation byte (10xxxxxx), the
        // cut would split a character, so the loop below steps back to that character's lead byte
        // and drops it whole. For a two-byte C3 A9 with A9 just past the limit, C3 goes too.
        length = XMLDATA3_TEXT_SIZE - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// YYYYMMDDhhmmss as written, without a time-zone conversion; 0 when the
// text is shorter or is not a valid date and time.
std::int64_t FileTimeOf(const char* text) {
    // Characters after the fourteenth are ignored.
    if (std::strlen(text) < 14) return 0;
    // Reads digits up to the first other character and keeps what it has: "1x" gives 1 and "x1"
    // gives 0. The longest piece has four digits, so the value fits a WORD.
    const auto piece = [text](size_t start, size_t length) {
        int value = 0;
        for (size_t i = start; i < start + length; ++i) {
            if (text[i] < '0' || text[i] > '9') break;
            value = value * 10 + (text[i] - '0');
        }
        return static_cast<WORD>(value);
    };
    // Zeroed so that the milliseconds, which the text does not carry, are 0.
    SYSTEMTIME time{};
    time.wYear = piece(0, 4);
    time.wMonth = piece(4, 2);
    time.wDay = piece(6, 2);
    time.wHour = piece(8, 2);
    time.wMinute = piece(10, 2);
    time.wSecond = piece(12, 2);
    FILETIME fileTime{};
    // The range check is left to this call: a month of 13, or a 0 from a piece without digits,
    // makes it fail.
    if (!SystemTimeToFileTime(&time, &fileTime)) return 0;
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    // The result counts 100-nanosecond units from 1601.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) |
                                     fileTime.dwLowDateTime);
}

// As the C runtime's 32-bit wcstoul: blanks, a sign, digits; no digits
// gives 0, too large gives 4294967295, a minus sign negates modulo 2^32.
std::uint32_t ToUnsigned(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    bool negative = false;
    // The increment steps over either sign, while only a minus sets the flag.
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    std::uint64_t value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        digits = true;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // The return comes before the sign is applied: "-99999999999" also gives 4294967295.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    }
    if (!digits) return 0;
    const auto result = static_cast<std::uint32_t>(value);
    // "-5" gives 4294967291, which the signed setter below turns back into -5.
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

std::int32_t ToInt(const std::wstring& text) { return _wtoi(text.c_str()); }
std::int64_t ToInt64(const std::wstring& text) { return _wcstoi64(text.c_str(), nullptr, 10); }
// Only the exact lower-case text "false" is false; "0", "False" and an empty value count as true.
bool ToBool(const std::wstring& text) { return text != L"false"; }

// One element name and what its value does to the record.
struct Field {
    const wchar_t* name;
    // Plain fields use the value, nested ones walk the node. The setters hold references into the
    // record being filled, so a table of fields must not outlive that record.
    std::function<HRESULT(const XmlNode& node, const std::wstring& value)> store;
};

// Visits the element's children in document order; the first field whose
// name equals the child's stores its value. Stops at the first failure.
HRESULT WalkChildren(const XmlNode& parent, const std::vector<Field>& fields) {
    for (const XmlNode& child : parent.ChildNodes()) {
        // Text and comments between the elements are passed over.
        if (child.Type() != XmlNodeType::Element) continue;
        const std::wstring name = child.Name();
        for (const Field& field : fields) {
            // Names are compared with case. A child that matches no field is ignored, and an
            // element that occurs twice is stored twice, so the later one stands.
            if (name != field.name) continue;
            const HRESULT hr = field.store(child, child.TypedValue());
            if (FAILED(hr)) return hr;
            break;
        }
    }
    return S_OK;
}

}  // namespace

HRESULT CXMLParams::ParseRurOvXml(CXMLData3* pData) {
    // Cleared before any check, so that a caller who reuses one record sees nothing of the
    // previous recording even after a failure. This needs the record to stay plain data: a member
    // with a constructor, such as a string, would be broken by it.
    std::memset(pData, 0, sizeof(*pData));
    if (!m_pDocument || !m_pDocument->IsLoaded()) return E_FAIL;
    const std::vector<XmlNode> found = m_pDocument->GetElementsByTagName(L"rurov");
    if (found.empty()) return E_FAIL;

    CXMLData3& d = *pData;
    // Each helper returns a setter bound to one member. The capture refers to the member itself,
    // not to the helper's parameter, so it stays good after the helper has returned.
    const auto text = [](char (&field)[XMLDATA3_TEXT_SIZE]) {
        return [&field](const XmlNode&, const std::wstring& v) {
            CopyText(field, v);
            return S_OK;
        };
    };
    const auto number = [](std::uint32_t& field) {
        return [&field](const XmlNode&, const std::wstring& v) {
            field = ToUnsigned(v);
            return S_OK;
        };
    };
    // Goes through the unsigned reader and reinterprets the bits: "-1" becomes 4294967295 and then
    // -1. A number too large for 32 bits therefore also ends as -1.
    const auto signedNumber = [](std::int32_t& field) {
        return [&field](const XmlNode&, const std::wstring& v) {
            field = static_cast<std::int32_t>(ToUnsigned(v));
            return S_OK;
        };
    };
    // "aviIdxSize" and "idxSize" are two names for one member; if both occur, the later in the
    // document wins. Members whose element is absent stay 0.
    const std::vector<Field> fields = {
        {L"fileName", text(d.szFileName)},
        {L"fileDate", text(d.szFileDate)},
        {L"start",
         [&d](const XmlNode&, const std::wstring& v) {
             // The time is parsed from the copied field, so the copy has to come first.
             CopyText(d.szStart, v);
             d.llStartTime = FileTimeOf(d.szStart);
             return S_OK;
         }},
        {L"stop",
         [&d](const XmlNode&, const std::wstring& v) {
             CopyText(d.szStop, v);
             d.llStopTime = FileTimeOf(d.szStop);
             return S_OK;
         }},
        {L"from_ip", text(d.szFromIp)},
        {L"from_usr", text(d.szFromUsr)},
        {L"recordEventReason", number(d.nRecordEventReason)},
        {L"priority", number(d.nPriority)},
        {L"officer", text(d.szOfficer)},
        {L"unit", text(d.szUnit)},
        {L"audio", number(d.nAudio)},
        {L"frames", number(d.nFrames)},
        {L"frameRate",
         [&d](const XmlNode&, const std::wstring& v) {
             // Text that does not start with a number gives 0.
             d.dFrameRate = _wtof(v.c_str());
             return S_OK;
         }},
        {L"duration", number(d.nDuration)},
        {L"width", signedNumber(d.nWidth[1])},
        {L"height", signedNumber(d.nHeight[1])},
        {L"videoStart", number(d.nVideoStart)},
        {L"videoBufferSize", number(d.nVideoBufferSize)},
        {L"aviIdx", number(d.nAviIdx)},
        {L"aviIdxSize", number(d.nAviIdxSize)},
        {L"idxSize", number(d.nAviIdxSize)},
        {L"audioScale", number(d.nAudioScale)},
        {L"audioRate", number(d.nAudioRate)},
        {L"audioStart", number(d.nAudioStart)},
        {L"audioLength", number(d.nAudioLength)},
        {L"audioBufferSize", number(d.nAudioBufferSize)},
        {L"comments", text(d.szComments)},
    };
    // Only the first such element is read, wherever it stands in the document.
    return WalkChildren(found.front(), fields);
}

HRESULT CXMLParams::ParseHeaderXml(CXMLData3* pData) {
    std::memset(pData, 0, sizeof(*pData));
    // For these two, -1 means that the element was absent, as 0 and 1 are the stored answers. They
    // are set before the checks, so they hold after a failure as well.
    pData->nMetric = -1;
    pData->nDtsDst = -1;
    if (!m_pDocument || !m_pDocument->IsLoaded()) return E_FAIL;
    const std::vector<XmlNode> found = m_pDocument->GetElementsByTagName(L"header");
    if (found.empty()) return E_FAIL;

    CXMLData3& d = *pData;
    const auto text = [](char (&field)[XMLDATA3_TEXT_SIZE]) {
        return [&field](const XmlNode&, const std::wstring& v) {
            CopyText(field, v);
            return S_OK;
        };
    };
    // Unlike the numbers of the camera parameters, these are read directly as signed.
    const auto integer = [](std::int32_t& field) {
        return [&field](const XmlNode&, const std::wstring& v) {
            field = ToInt(v);
            return S_OK;
        };
    };
    const auto flag = [](bool& field) {
        return [&field](const XmlNode&, const std::wstring& v) {
            field = ToBool(v);
            return S_OK;
        };
    };
    // For members with three states: the setter writes 1 or 0 over the -1 set above.
    const auto flagNumber = [](std::int32_t& field) {
        return [&field](const XmlNode&, const std::wstring& v) {
            field = ToBool(v) ? 1 : 0;
            return S_OK;
        };
    };
    // "offset" and "length" of a secure section.
    const auto section = [](std::int64_t& offset, std::int64_t& length) {
        // The element's own value is unused; its children are walked with a small table of their
        // own. A child that is missing leaves its member 0.
        return [&offset, &length](const XmlNode& node, const std::wstring&) {
            return WalkChildren(node, {
                                          {L"offset",
                                           [&offset](const XmlNode&, const std::wstring& v) {
                                               offset = ToInt64(v);
                                               return S_OK;
                                           }},
                                          {L"length",
                                           [&length](const XmlNode&, const std::wstring& v) {
                                               length = ToInt64(v);
                                               return S_OK;
                                           }},
                                      });
        };
    };
    // "fps", "bitrate" and "geometry" (width, height) of a video stream.
    const auto videoProps = [](std::int32_t& fps, std::int32_t& bitrate, std::int32_t& width, std::int32_t& height) {
        return [&fps, &bitrate, &width, &height](const XmlNode& node, const std::wstring&) {
            // A helper of its own, because the enclosing setter captures only the four members and
            // not the outer helper.
            const auto integerField = [](std::int32_t& field) {
                return [&field](const XmlNode&, const std::wstring& v) {
                    field = ToInt(v);
                    return S_OK;
                };
            };
            // The geometry setter refers to the local helper above. That holds because this table
            // is used and dropped within the call, before the helper goes out of scope.
            return WalkChildren(node, {
                                          {L"fps", integerField(fps)},
                                          {L"bitrate", integerField(bitrate)},
                                          {L"geometry",
                                           [&](const XmlNode& geometry, const std::wstring&) {
                                               return WalkChildren(geometry, {
                                                                                 {L"width", integerField(width)},
                                                                                 {L"height", integerField(height)},
                                                                             });
                                           }},
                                      });
        };
    };
    // Sizes and rates are indexed differently: width and height use 0 for the pre-video, 1 for the
    // first channel and 2 for the second, while the channel rates and bitrates start at 0 for the
    // first channel. The pre-video's rate and bitrate have members of their own.
    const std::vector<Field> fields = {
        {L"officer_name", text(d.szOfficer)},
        {L"unit_name", text(d.szUnit)},
        {L"officer_id", text(d.szOfficerId)},
        {L"dvr_id", text(d.szDvrId)},
        {L"start",
         [&d](const XmlNode&, const std::wstring& v) {
             // As in the other reader, the copy comes before the parse; a text that is no valid
             // date is still kept as written, with a time of 0.
             CopyText(d.szStart, v);
             d.llStartTime = FileTimeOf(d.szStart);
             return S_OK;
         }},
        {L"stop",
         [&d](const XmlNode&, const std::wstring& v) {
             CopyText(d.szStop, v);
             d.llStopTime = FileTimeOf(d.szStop);
             return S_OK;
         }},
        {L"metric", flagNumber(d.nMetric)},
        {L"trace", integer(d.nTrace)},
        {L"category", integer(d.nCategory)},
        {L"sequence", integer(d.nSequence)},
        {L"continuation", flag(d.bContinuation)},
        {L"record_event_reason",
         [&d](const XmlNode&, const std::wstring& v) {
             // Read as signed and then converted, so "-1" is stored as 4294967295.
             d.nRecordEventReason = static_cast<std::uint32_t>(ToInt(v));
             return S_OK;
         }},
        {L"record_event_time",
         [&d](const XmlNode&, const std::wstring& v) {
             // Stored as the plain number in the text, not parsed as a date like the start and
             // stop times.
             d.llRecordEventTime = ToInt64(v);
             return S_OK;
         }},
        {L"stealth", flag(d.bStealth)},
        {L"stop_event_reason", integer(d.nStopEventReason)},
        {L"secure_premedia", section(d.llSecurePremediaOffset, d.llSecurePremediaLength)},
        {L"secure_media", section(d.llSecureMediaOffset, d.llSecureMediaLength)},
        {L"dts_tz", text(d.szDtsTz)},
        {L"dts_dst", flagNumber(d.nDtsDst)},
        {L"cat_name", text(d.szCategoryName)},
        {L"pre-video_props", videoProps(d.nPreFps, d.nPreBitrate, d.nWidth[0], d.nHeight[0])},
        {L"ch1-video_props", videoProps(d.nChannelFps[0], d.nChannelBitrate[0], d.nWidth[1], d.nHeight[1])},
        {L"ch2-video_props", videoProps(d.nChannelFps[1], d.nChannelBitrate[1], d.nWidth[2], d.nHeight[2])},
        {L"firmware", text(d.szFirmware)},
    };
    return WalkChildren(found.front(), fields);
}
