// Types shared by the container parsers (Matroska and MP4) and their users:
// the purpose of a parse, how a frame's type was decided, the frame and text
// callbacks, and the value a push parse throws when its buffer runs short.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What a parse is for; selects which elements are read, which frames are
// delivered and what the parse returns.
enum PARSING_MODE : std::int32_t {
    PARSING_FOR_STARTUP = 0,
    PARSING_FOR_INDEXING = 1,
    PARSING_FOR_PLAYBACK = 2,
    PARSING_FOR_DURATION = 3,
    PARSING_FOR_INDEX_GENERATION = 4,
    PARSING_FOR_FRAME_TIMES = 5,
};

enum FRAME_TYPE : std::int32_t {
    DELTA_FRAME = 0,
    KEY_FRAME = 1,
    UNDEF_FRAME = 2,  // not decided yet: the value after a reset or a seek
};

// How the frame type was decided. The first five are the first slice's
// slice_type modulo 5.
enum KEY_FRAME_IDENT_METHOD : std::int32_t {
    P_SLICE_TYPE = 0,
    B_SLICE_TYPE = 1,
    I_SLICE_TYPE = 2,
    SP_SLICE_TYPE = 3,
    SI_SLICE_TYPE = 4,
    SIMPLE_BLOCK_FLAG = 5,
    IDR_NAL_UNIT = 6,
    SEI_NAL_UNIT = 7,
    UNDEF_IDENT_METHOD = 8,
};

// (frame bytes, size, file position of the carrying block's ID, time in
// seconds, frame type, how it was decided, running frame number from 1).
// The bytes belong to the parser and are valid only during the call.
using MkvFrameCallback = std::function<void(const std::uint8_t* data, std::uint32_t size, std::uint64_t position,
                                            double time, FRAME_TYPE type, KEY_FRAME_IDENT_METHOD method,
                                            std::uint32_t frameNumber)>;

// Report callback: one line of a validation report.
using TextCallback = std::function<void(std::string text)>;

// Status callback: (text, position reached, total length).
using StatusCallback = std::function<void(std::string text, std::uint64_t position, std::int64_t total)>;

// Thrown by the reading primitives when, in push mode, the buffered bytes do
// not hold a whole element; the push loop catches it and asks for more data.
enum ParserError : std::int32_t {
    PARSER_NEED_MORE_DATA = 0,
};
