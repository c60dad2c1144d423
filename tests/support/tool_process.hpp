#pragma once
// Runs the bnv executable for end-to-end tests (POSIX only): arguments, standard
// input, working folder in; exit status, standard output and standard error out.

#if !defined(_WIN32)

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bnv::test {

struct ToolResult {
    int status = -1;  // exit status, or 128 + signal when killed, -1 when it did not end
    std::string out;
    std::string err;
};

// Runs `bnv args...` in `folder` with `input` on standard input and waits for it
// (at most 60 s, then it is killed).
ToolResult run_tool(const std::vector<std::string>& args, std::string_view input = {},
                    const std::filesystem::path& folder = {});

// A bnv process running in the background, its standard input the file
// `in_file` (empty: /dev/null) and its standard output and error collected into
// files of the caller's choice.
class ToolProcess {
public:
    ToolProcess(const std::vector<std::string>& args, const std::filesystem::path& folder,
                const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                const std::filesystem::path& in_file = {});
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    ~ToolProcess();

    [[nodiscard]] pid_t pid() const noexcept { return m_pid; }
    // Whether the process has a handler for signal `number` installed, asked of
    // /proc (Linux) until it has or `limit` passes: a slow start (a sanitizer build,
    // a loaded machine) must not meet the signal with its default action.
    [[nodiscard]] bool catches(int number, std::chrono::milliseconds limit) const;
    void signal(int number) const;
    // The exit status (128 + signal when killed by one); waits at most `limit`.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = -1;
};

}  // namespace bnv::test

#endif
