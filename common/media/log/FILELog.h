// The logger that call sites use, and the test every logging site makes.
#pragma once

#include "log/Log.h"
#include "log/Output2FILE.h"

class FILELog : public Log<Output2FILE> {};

// Writes one line at `level` when the level passes the threshold and a sink
// is installed; otherwise neither the message nor the time stamp is made:
//   FILE_LOG(LOG_INFO) << "CKVZSourceFilter::Load(ENTERING)";
#define FILE_LOG(level)                                                                      \
    if ((level) > FILELog::ReportingLevel() || Output2FILE::Stream() == nullptr) {           \
    } else                                                                                   \
        FILELog().Get(level)
