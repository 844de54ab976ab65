/*
 * Builds three lines from the GUIDs of a media type and adds a fourth with bitmap header fields
 * when the format block is a complete VIDEOINFOHEADER or VIDEOINFOHEADER2. The GUIDs go through
 * one lookup that falls back to hex digits, so an unlisted type still gives a usable line.
 */
#include "MediaTypeText.h"

#include <cstdio>

#include "dshow/Formats.h"
#include "dshow/Guids.h"

namespace {

std::string GuidText(const GUID& guid) {
    struct Named {
        const GUID* guid;
        const char* name;
    };
    static const Named kNames[] = {
        {&MEDIATYPE_Video, "MEDIATYPE_Video"},       {&MEDIASUBTYPE_YV12, "MEDIASUBTYPE_YV12"},
        {&MEDIASUBTYPE_I420, "MEDIASUBTYPE_I420"},   {&MEDIASUBTYPE_IYUV, "MEDIASUBTYPE_IYUV"},
        {&MEDIASUBTYPE_UYVY, "MEDIASUBTYPE_UYVY"},   {&MEDIASUBTYPE_YUY2, "MEDIASUBTYPE_YUY2"},
        {&MEDIASUBTYPE_NV12, "MEDIASUBTYPE_NV12"},   {&MEDIASUBTYPE_RGB32, "MEDIASUBTYPE_RGB32"},
        {&MEDIASUBTYPE_RGB24, "MEDIASUBTYPE_RGB24"}, {&MEDIASUBTYPE_RGB555, "MEDIASUBTYPE_RGB555"},
        {&MEDIASUBTYPE_RGB565, "MEDIASUBTYPE_RGB565"}, {&FORMAT_VideoInfo, "FORMAT_VideoInfo"},
        {&FORMAT_VideoInfo2, "FORMAT_VideoInfo2"}};
    for (const Named& named : kNames) {
        if (*named.guid == guid) return named.name;
    }
    // The braced form takes 38 characters and the terminator, so it fits without being cut.
    char text[64];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

}  // namespace

std::vector<std::string> DescribeMediaType(const AM_MEDIA_TYPE& mt) {
    std::vector<std::string> lines;
    lines.push_back("Major Type: " + GuidText(mt.majortype));
    lines.push_back("Subtype: " + GuidText(mt.subtype));
    lines.push_back("Format Type: " + GuidText(mt.formattype));
    const BITMAPINFOHEADER* bmi = nullptr;
    // The block is cast only when it is present and covers the whole structure; otherwise bmi
    // stays null and the result has three lines. The pointer leads into mt's own block, nothing is
    // copied.
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat != nullptr)
        bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    // The bitmap header lies at another offset in this structure, so it needs its own size check
    // and cast.
    if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2) && mt.pbFormat != nullptr)
        bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
    if (bmi != nullptr) {
        char text[160];
        // Width and height print as signed numbers, so the negative height of a top-down bitmap
        // stays visible.
        std::snprintf(text, sizeof(text), "biWidth: %d, biHeight: %d, biBitCount: %u, biSizeImage: %u",
                      static_cast<int>(bmi->biWidth), static_cast<int>(bmi->biHeight),
                      static_cast<unsigned>(bmi->biBitCount), static_cast<unsigned>(bmi->biSizeImage));
        lines.push_back(text);
    }
    return lines;
}
