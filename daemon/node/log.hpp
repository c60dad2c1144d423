#pragma once
// The daemon's log: one line per event on standard error, "LEVEL EVENT FIELDS",
// fields as key=value. Lines from several threads never interleave. Nothing
// secret is ever passed here.

#include <mutex>
#include <string_view>

#include "node/options.hpp"

namespace bnv::node {

class Log {
public:
    explicit Log(LogLevel level) noexcept : m_level(level) {}

    [[nodiscard]] bool enabled(LogLevel level) const noexcept { return level <= m_level; }
    // Writes "level event fields" when `level` is enabled; control characters in
    // `fields` are written as '?', so that no outside text can forge a line.
    void write(LogLevel level, std::string_view event, std::string_view fields = {});

    void error(std::string_view event, std::string_view fields = {}) {
        write(LogLevel::Error, event, fields);
    }
    void warn(std::string_view event, std::string_view fields = {}) {
        write(LogLevel::Warn, event, fields);
    }
    void info(std::string_view event, std::string_view fields = {}) {
        write(LogLevel::Info, event, fields);
    }
    void debug(std::string_view event, std::string_view fields = {}) {
        write(LogLevel::Debug, event, fields);
    }

private:
    LogLevel m_level;
    std::mutex m_mutex;
};

}  // namespace bnv::node
