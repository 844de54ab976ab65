// Syntax errors of the WebVTT reader, with the texts they are reported with.
#pragma once

enum VTT_ERROR {
    VTT_ALLOCATION_FAILED = 0,
    VTT_MALFORMED_TAG = 1,
    VTT_EXPECTED_EOL = 2,
    VTT_EXPECTED_WHITESPACE = 3,
    VTT_LONG_COMMENT = 4,
    VTT_ID_TRUNCATED = 5,
    VTT_MALFORMED_TIMESTAMP = 6,
    VTT_EXPECTED_TIMESTAMP = 7,
    VTT_MISSING_CUETIME_SEPARATOR = 8,
    VTT_EXPECTED_CUETIME_SEPARATOR = 9,
    VTT_INVALID_ENDTIME = 10,
    VTT_INVALID_CUESETTING = 11,
    VTT_VERTICAL_ALREADY_SET = 12,
    VTT_VERTICAL_BAD_VALUE = 13,
    VTT_LINE_ALREADY_SET = 14,
    VTT_LINE_BAD_VALUE = 15,
    VTT_POS_ALREADY_SET = 16,
    VTT_POS_BAD_VALUE = 17,
    VTT_SIZE_ALREADY_SET = 18,
    VTT_SIZE_BAD_VALUE = 19,
    VTT_ALIGN_ALREADY_SET = 20,
    VTT_ALIGN_BAD_VALUE = 21,
    VTT_SEPARATOR_IN_TEXT = 22,
    VTT_CUE_INCOMPLETE = 23,
};

constexpr int kVttErrorCount = 24;

// The text of a code; empty for a code outside the table.
const char* VttErrorText(int code);
