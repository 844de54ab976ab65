// The set-up of an interview-room set of Matroska or MP4 files, which the
// two formats share but for the modes they accept and where the first
// file's information goes.
#pragma once

#include <functional>

#include "IndexFormat.h"

// `modeAccepted` tells the set's mode fit; `takeFirstFileInfo` copies the
// first file's record from the source into the filter.
HRESULT SetUpFileSet(IIndexSetup& setup, const char* name, bool (*modeAccepted)(VIDEO_MODE),
                     const std::function<HRESULT(IKVZSourceFilter&, IIndexerHost&)>& takeFirstFileInfo);
