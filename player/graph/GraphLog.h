// One log line of the graph manager, usable as a single statement anywhere
// (also as the body of an unbraced if/else):
//   GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::Play(EXITING) - m_bOpen is FALSE";
// The line is built only when its level passes and the log is open.
#pragma once

#include <memory>

#include "log/FILELog.h"

namespace playergraph {

class LogLine {
public:
    explicit LogLine(LogLevel level) {
        if (level <= FILELog::ReportingLevel() && Output2FILE::Stream() != nullptr) {
            m_line = std::make_unique<FILELog>();
            m_stream = &m_line->Get(level);
        }
    }
    template <typename T>
    LogLine& operator<<(const T& value) {
        if (m_stream != nullptr) *m_stream << value;
        return *this;
    }

private:
    std::unique_ptr<FILELog> m_line;
    std::ostringstream* m_stream = nullptr;
};

}  // namespace playergraph

#define GRAPH_LOG(level) ::playergraph::LogLine(level)
