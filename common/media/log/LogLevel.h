// Levels of the diagnostic log, most severe first.
#pragma once

enum LogLevel : int {
    LOG_ERROR = 0,
    LOG_WARNING = 1,
    LOG_INFO = 2,
    LOG_DEBUG = 3,
    LOG_DEBUG1 = 4,
    LOG_DEBUG2 = 5,
    LOG_DEBUG3 = 6,
    LOG_DEBUG4 = 7,
};
