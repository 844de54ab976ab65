// The source filter reads a RurOv AVI recording's headers with the AVI
// reader of common/media (avi/AviHeaderInfo.h); this adds the reading from a
// file by name.
#pragma once

#include <string>

#include "avi/AviHeaderInfo.h"

using avi::AviHeaderInfo;
using avi::AviReadAt;
using avi::ReadAviHeaderInfo;

// Reads the headers of a file (UTF-8 name); false as ReadAviHeaderInfo,
// which fills *cutIdx1 (when given) for an idx1 the end of the file cuts.
bool ReadAviFileHeaders(const std::string& path, AviHeaderInfo* info, avi::CutIdx1* cutIdx1 = nullptr);
