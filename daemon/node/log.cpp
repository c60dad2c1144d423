/*
 * Builds the whole line before taking the mutex, so the lock covers only the write and the flush.
 */
#include "node/log.hpp"

#include <cstdio>
#include <string>

namespace bnv::node {

void Log::write(LogLevel level, std::string_view event, std::string_view fields) {
    if (!enabled(level)) return;
    std::string line(log_level_name(level));
    line += ' ';
    line += event;
    if (!fields.empty()) {
        line += ' ';
        // The cast keeps bytes above 0x7f, negative where char is signed, from turning into '?'.
        for (const char c : fields)
            line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    line += '\n';
    const std::lock_guard lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace bnv::node
