// The splitter's setup data: one input pin taking any byte stream; the
// player inserts the filter itself, so it never joins automatic graph building.
#pragma once

#include "dshow/FilterSetup.h"

extern const AMOVIESETUP_FILTER kSplitterFilterSetup;
