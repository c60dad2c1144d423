#include "support/process_time.hpp"

#if !defined(_WIN32)

#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace bnv::test {

namespace {

// User plus system time of `pid` (fields 14 and 15 of /proc/PID/stat, counted
// after the parenthesised command name, which may hold spaces); nothing when the
// process is gone or a zombie.
std::optional<std::chrono::milliseconds> processor_time(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return std::nullopt;
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X") return std::nullopt;
    std::string skipped;
    for (int field = 4; field <= 13; ++field) fields >> skipped;
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (!(fields >> user >> system)) return std::nullopt;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    return std::chrono::milliseconds((user + system) * 1000 /
                                     static_cast<unsigned long long>(ticks));
}

}  // namespace

bool has_run_for(pid_t pid, std::chrono::milliseconds cpu, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto used = processor_time(pid);
        if (!used) return false;
        if (*used >= cpu) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace bnv::test

#endif
