// Text for a media type, for the logs of the player and the transform filter
// only: a one-line summary ("Video: H264 1280x720 30fps") and a full dump of
// the type and its format block. Nothing decides on these texts.
//
// Format blocks come from other filters and are treated as untrusted: every
// field is read only when it lies inside cbFormat; what does not fit is left
// out of the text.
#pragma once

#include <string>
#include <vector>

#include "dshow/Formats.h"
#include "dshow/MediaType.h"

namespace mediatype {

std::string MediaTypeToString(const AM_MEDIA_TYPE& mt);
// Empties `lines` and appends the dump.
void DumpMediaType(const AM_MEDIA_TYPE& mt, std::vector<std::string>& lines);
// The same dump as a new list.
std::vector<std::string> DescribeMediaType(const AM_MEDIA_TYPE& mt);

// Codec names by subtype and the format's own code; empty when unknown.
std::string VideoCodecName(const GUID& subtype, DWORD biCompression);
std::string AudioCodecName(const GUID& subtype, WORD wFormatTag);
std::string SubtitleCodecName(const GUID& subtype);

// Zeroes `bih`, then copies the bitmap header out of a video format block;
// FALSE for other format types or a block too short to hold it.
BOOL GetBitmapInfoHeader(const AM_MEDIA_TYPE& mt, BITMAPINFOHEADER* bih);
// Picture size and aspect ratio (reduced); all four 0 and FALSE when the
// format type has no picture or the block is too short.
BOOL GetVideoDimensions(const AM_MEDIA_TYPE& mt, DWORD* width, DWORD* height, DWORD* aspectX, DWORD* aspectY);
// "{XXXXXXXX-XXXX-...}" in upper case.
std::wstring GuidToText(const GUID& guid);

}  // namespace mediatype
