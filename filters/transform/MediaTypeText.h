// A media type as text lines for the log: major type, subtype and format type
// by name, then the fields of the video format block.
#pragma once

#include <string>
#include <vector>

#include "dshow/MediaType.h"

std::vector<std::string> DescribeMediaType(const AM_MEDIA_TYPE& mt);
