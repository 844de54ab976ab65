/*
 * Turns a DirectShow video media type into the settings a libavcodec decoder is opened with, and
 * rewrites H.264 data with start codes. ParseVideoCodecSetup reads the format block, checks the
 * picture size, picks the codec and brings H.264 parameter sets into start-code form. The NAL
 * length size it finds is what H264ToAnnexB later needs for each sample, and H264HasPicture then
 * tells whether the result holds a picture. No state is kept between calls.
 */
#include "dshowfilters/VideoCodecSetup.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "dshow/Formats.h"
#include "dshow/VfwErrors.h"

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Both start-code lengths are recognised on reading, though AppendNal writes the four-byte one.
bool StartsWithStartCode(const uint8_t* p, size_t n) {
    return (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) ||
           (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1);
}

void AppendNal(std::vector<uint8_t>* out, const uint8_t* nal, size_t size) {
    out->insert(out->end(), kStartCode, kStartCode + 4);
    out->insert(out->end(), nal, nal + size);
}

// Length-prefixed NAL units (prefix of `lengthSize` bytes, big-endian).
bool LengthPrefixedToAnnexB(const uint8_t* p, size_t n, int lengthSize, std::vector<uint8_t>* out) {
    out->clear();
    size_t pos = 0;
    // With a two-byte prefix, 00 03 AA BB CC becomes 00 00 00 01 AA BB CC.
    while (pos < n) {
        if (n - pos < static_cast<size_t>(lengthSize)) return false;
        size_t len = 0;
        for (int i = 0; i < lengthSize; ++i) len = (len << 8) | p[pos + i];
        pos += lengthSize;
        // One bad length refuses the whole buffer, which is how a wrong guess at the layout shows.
        // Units before it are already in the output, so callers must use that only on true.
        if (len == 0 || len > n - pos) return false;
        AppendNal(out, p + pos, len);
        pos += len;
    }
    return !out->empty();
}

// avcC (ISO 14496-15): version 1, profile, compatibility, level, length size,
// SPS count and SPS, PPS count and PPS, each with a 16-bit length.
bool ParseAvcC(const uint8_t* p, size_t n, VideoCodecSetup* setup) {
    if (n < 7 || p[0] != 1) return false;
    // The two low bits hold the size less one: 3 means four-byte lengths. This replaces a size
    // taken from dwFlags.
    setup->nalLengthSize = (p[4] & 3) + 1;
    std::vector<uint8_t> annexB;
    size_t pos = 5;
    for (int list = 0; list < 2; ++list) {
        if (pos >= n) return false;
        // The SPS count shares its byte with reserved high bits, so 0xE1 means one SPS; the PPS
        // count fills its byte.
        const int count = list == 0 ? (p[pos] & 0x1F) : p[pos];
        ++pos;
        for (int i = 0; i < count; ++i) {
            if (n - pos < 2) return false;
            const size_t len = (size_t(p[pos]) << 8) | p[pos + 1];
            pos += 2;
            if (len > n - pos) return false;
            AppendNal(&annexB, p + pos, len);
            pos += len;
        }
    }
    // Stored only once both lists are read, so a cut-off record leaves the extradata untouched.
    setup->extradata = std::move(annexB);
    return true;
}

// A sequence header as the splitter writes it: start codes, or each
// parameter set after a 16-bit big-endian length.
void ParseSequenceHeader(const uint8_t* p, size_t n, VideoCodecSetup* setup) {
    if (n == 0) return;
    // Cannot be mistaken for 16-bit lengths: a leading 00 00 would be a length of zero, which is
    // refused below.
    if (StartsWithStartCode(p, n)) {
        setup->extradata.assign(p, p + n);
        return;
    }
    // A leading 1 can also be the high byte of a 16-bit length from 256 to 511, so a record that
    // fails to parse goes on to that reading.
    if (p[0] == 1 && ParseAvcC(p, n, setup)) return;
    std::vector<uint8_t> annexB;
    if (LengthPrefixedToAnnexB(p, n, 2, &annexB)) setup->extradata = std::move(annexB);
}

AVCodecID CodecOfFourcc(DWORD fourcc) {
    // The null pointer ends the list of tables; a tag not found gives AV_CODEC_ID_NONE.
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    return av_codec_get_id(tables, fourcc);
}

void TakeBitmap(const BITMAPINFOHEADER& bmi, VideoCodecSetup* setup) {
    setup->width = bmi.biWidth;
    // A top-down bitmap has a negative height; the most negative one has no
    // positive counterpart and is held at the largest (and then refused).
    const std::int64_t height = bmi.biHeight;
    setup->height = static_cast<int>(std::min<std::int64_t>(height < 0 ? -height : height, INT_MAX));
}

}  // namespace

// The result is reset first and filled in step by step, so after a failure it may be partly set
// and is of use only with S_OK.
HRESULT ParseVideoCodecSetup(const AM_MEDIA_TYPE& mt, VideoCodecSetup* setup) {
    if (setup == nullptr) return E_POINTER;
    *setup = VideoCodecSetup{};
    if (mt.majortype != MEDIATYPE_Video || mt.pbFormat == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
    const DWORD fourcc = mt.subtype.Data1;
    const uint8_t* extra = nullptr;
    size_t extraSize = 0;

    if (mt.formattype == FORMAT_MPEG2Video) {
        // The sequence header is a variable tail declared as a small array, so the fixed part is
        // measured up to its offset; sizeof would refuse blocks with a short tail or none.
        if (mt.cbFormat < offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) return VFW_E_TYPE_NOT_ACCEPTED;
        MPEG2VIDEOINFO info;
        std::memcpy(&info, mt.pbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
        TakeBitmap(info.hdr.bmiHeader, setup);
        setup->avgTimePerFrame = info.hdr.AvgTimePerFrame;
        setup->interlaceFlags = info.hdr.dwInterlaceFlags;
        setup->aspectX = info.hdr.dwPictAspectRatioX;
        setup->aspectY = info.hdr.dwPictAspectRatioY;
        // Only 1, 2 and 4 are taken as length sizes; other values leave the default from the
        // reset.
        if (info.dwFlags == 1 || info.dwFlags == 2 || info.dwFlags == 4) setup->nalLengthSize = int(info.dwFlags);
        extra = mt.pbFormat + offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
        // The stated size is capped by what the block holds: 100 bytes claimed with 40 present
        // gives 40.
        extraSize = std::min<size_t>(info.cbSequenceHeader, mt.cbFormat - offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    } else if (mt.formattype == FORMAT_VideoInfo2) {
        if (mt.cbFormat < sizeof(VIDEOINFOHEADER2)) return VFW_E_TYPE_NOT_ACCEPTED;
        VIDEOINFOHEADER2 vih;
        std::memcpy(&vih, mt.pbFormat, sizeof(vih));
        TakeBitmap(vih.bmiHeader, setup);
        setup->avgTimePerFrame = vih.AvgTimePerFrame;
        setup->interlaceFlags = vih.dwInterlaceFlags;
        setup->aspectX = vih.dwPictAspectRatioX;
        setup->aspectY = vih.dwPictAspectRatioY;
        extra = mt.pbFormat + sizeof(vih);
        extraSize = mt.cbFormat - sizeof(vih);
    } else if (mt.formattype == FORMAT_VideoInfo) {
        if (mt.cbFormat < sizeof(VIDEOINFOHEADER)) return VFW_E_TYPE_NOT_ACCEPTED;
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, mt.pbFormat, sizeof(vih));
        TakeBitmap(vih.bmiHeader, setup);
        // This older header has no interlace or aspect fields, so those keep their defaults.
        setup->avgTimePerFrame = vih.AvgTimePerFrame;
        extra = mt.pbFormat + sizeof(vih);
        extraSize = mt.cbFormat - sizeof(vih);
    } else {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (setup->width <= 0 || setup->height <= 0 || setup->width > 16384 || setup->height > 16384) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }

    if (mt.subtype == MEDIASUBTYPE_AVC1 || mt.subtype == MEDIASUBTYPE_H264 || CodecOfFourcc(fourcc) == AV_CODEC_ID_H264) {
        setup->codecId = AV_CODEC_ID_H264;
        // The result is not checked: a stream whose header cannot be read is still accepted, with
        // empty extradata, as parameter sets may also come in-band.
        ParseSequenceHeader(extra, extraSize, setup);
        return S_OK;
    }
    // Other codecs an AVI recording may carry: by their FOURCC, extra data as given.
    const AVCodecID id = CodecOfFourcc(fourcc);
    // Asking for the decoder here refuses the type at connection time instead of when streaming
    // starts.
    if (id == AV_CODEC_ID_NONE || avcodec_find_decoder(id) == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
    // Uncompressed pictures are not this filter's business.
    if (id == AV_CODEC_ID_RAWVIDEO) return VFW_E_TYPE_NOT_ACCEPTED;
    setup->codecId = id;
    setup->extradata.assign(extra, extra + extraSize);
    return S_OK;
}

bool H264ToAnnexB(const uint8_t* data, size_t size, int nalLengthSize, std::vector<uint8_t>* out) {
    // A known length size is used before looking for start codes, since the two can look alike: a
    // four-byte length of 1 is 00 00 00 01, and one of 256 to 511 begins 00 00 01.
    if (nalLengthSize > 0) return LengthPrefixedToAnnexB(data, size, nalLengthSize, out);
    if (StartsWithStartCode(data, size)) {
        out->assign(data, data + size);
        return true;
    }
    // Without a known size, four-byte lengths are tried; the decoder filter passes the sample on
    // unchanged if that fails.
    return LengthPrefixedToAnnexB(data, size, 4, out);
}

bool H264HasPicture(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            const int type = data[i + 3] & 0x1F;
            // Types 1 to 5 are coded slice data: 0x65 gives 5, a picture, while 0x67 gives 7, a
            // parameter set, and the search goes on.
            if (type >= 1 && type <= 5) return true;
            // Together with the loop's own step this lands on the byte after the start code.
            i += 2;
        }
    }
    return false;
}
