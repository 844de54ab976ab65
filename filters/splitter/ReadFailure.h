// Why reading a recording stopped, as the pull reader saw it, and the reason
// the splitter gives the player for it: what failed (no buffer, a read, a
// read that came short, handing the bytes on), at which byte of which file,
// and why, with the failure code kept for support. The player shows it as
// "The recording could not be read past HH:MM:SS: REASON".
#pragma once

#include <string>
#include <vector>

#include "RecordingFiles.h"
#include "win32/Errors.h"
#include "win32/Types.h"

struct ReadFailure {
    enum class Step {
        Buffer,     // no buffer to read into
        Read,       // the read itself failed
        ShortRead,  // fewer bytes came than the piece needs
        Deliver,    // the bytes that came could not be handed on
        Oversized,  // a piece of the recording the parse cannot finish in the whole read buffer
        DamagedToTheEnd,  // damage from `begin` to the stream's end `end`, with nothing readable after it
    };
    Step step = Step::Buffer;
    HRESULT code = E_FAIL;
    // The input bytes [begin, end) of the piece; -1 for Buffer.
    LONGLONG begin = -1;
    LONGLONG end = -1;
    // ShortRead: the bytes that came; Oversized: the bytes the buffer holds
    // (the piece starts at `begin`).
    LONGLONG actual = 0;
    // DamagedToTheEnd: the media times of the recording it loses, from the
    // end of the pictures read before it to the recording's end; -1 where
    // unknown.
    REFERENCE_TIME lostFrom = -1;
    REFERENCE_TIME lostTo = -1;
};

// The recording as the splitter names it: its set's files, where it reads a
// set, else its one file's name as the source gave it.
struct RecordingNames {
    std::vector<SetFile> set;
    std::wstring single;
};

// A recording's name as the splitter may show or log it: a network name
// shown whole could carry its user's credentials or a key in its
// parameters, so of it only the last path part (the file) is named.
std::wstring ShownRecordingName(const std::wstring& name);

// "reading NAME failed at its byte N: ..." and its like; see the cases in
// tests/splitter/ReadFailureTextTest.cpp.
std::wstring ReadFailureText(const ReadFailure& failure, const RecordingNames& names);
