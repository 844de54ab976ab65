// The log lines written while in scope, kept in a temporary file for a test
// to read (the test links the library that logs, and so the logger).
#pragma once

#include <cstdio>
#include <string>

#include "log/Output2FILE.h"

namespace bptest {

class LogCapture {
public:
    LogCapture() : m_saved(Output2FILE::Stream()) { Output2FILE::Stream() = std::tmpfile(); }
    ~LogCapture() {
        std::fclose(Output2FILE::Stream());
        Output2FILE::Stream() = m_saved;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string Text() const {
        std::FILE* f = Output2FILE::Stream();
        std::fflush(f);
        std::rewind(f);
        std::string text;
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fseek(f, 0, SEEK_END);
        return text;
    }

private:
    std::FILE* m_saved;
};

}  // namespace bptest
