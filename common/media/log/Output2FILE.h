// The sink of the log: one C stream per deliverable.
#pragma once

#include <cstdio>
#include <string>

class Output2FILE {
public:
    // The deliverable's stream: standard error until the logging set-up
    // replaces it with the log file.
    static FILE*& Stream();

    // Makes `stream` the deliverable's stream and closes the one it replaces
    // (unless that is standard error or output), so that a second logging
    // set-up does not leak the first file. A line being written meanwhile
    // finishes on the old stream first.
    static void Replace(FILE* stream);

    // Writes one finished line. The line reaches the file with a single
    // write, so lines of other threads, and of other deliverables appending
    // to the same file, never land inside it. Errors are ignored: logging
    // never fails its caller.
    static void Output(const std::string& msg);

    // The system's error number of the first line that could not be written
    // (a full disk) since the last call, 0 when every line went out; the call
    // clears it. Lets the program tell that its log loses lines.
    static int TakeWriteError();
};
