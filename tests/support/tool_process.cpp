/*
 * Starts the executable at BNV_TOOL_PATH as a child, in two ways. run_tool connects three pipes,
 * moves the data through one poll loop and returns once the child is reaped. ToolProcess connects
 * files instead and leaves the child running, so a test can wait for a handler with catches, send
 * a signal and collect the status with wait. Both turn the wait status into one number through
 * decoded.
 */
#include "support/tool_process.hpp"

#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace bnv::test {

namespace {

// The pointers borrow the strings' storage, so program and args must stay alive and unchanged
// until execv, which also needs the closing null pointer.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// An exit code of 3 stays 3, and an end by SIGKILL (9) gives 137, as a shell reports it.
int decoded(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& args, std::string_view input,
                    const std::filesystem::path& folder) {
    ::signal(SIGPIPE, SIG_IGN);  // a tool that exits early must not end the test
    const std::string program = BNV_TOOL_PATH;
    std::vector<char*> argv = argv_of(program, args);
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        // After dup2 the originals must go: a child still holding the write end of its own
        // standard input would never see end of file there.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            ::close(fd);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

    ToolResult result;
    std::size_t written = 0;
    int to_child = in_pipe[1];
    // Closing at once gives the child end of file, and poll ignores an entry whose descriptor is
    // -1.
    if (input.empty()) {
        ::close(to_child);
        to_child = -1;
    }
    bool out_open = true;
    bool err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[65536];
    // Input and both outputs are served together, because a child blocked on a full output pipe
    // would stop reading its input and neither side would move on. The one-second poll timeout
    // lets the deadline be checked when nothing happens.
    while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                         {err_open ? err_pipe[0] : -1, POLLIN, 0},
                         {to_child, POLLOUT, 0}};
        if (::poll(fds, 3, 1000) < 0) continue;
        if (fds[2].revents != 0 && to_child >= 0) {
            const ssize_t n = ::write(to_child, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                ::close(to_child);
                to_child = -1;
            }
        }
        for (int k = 0; k < 2; ++k) {
            // A hang-up leads to a read as well, so output left in the pipe is drained before read
            // returns 0 and ends the stream.
            if (fds[k].revents == 0) continue;
            const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
            if (n <= 0) {
                (k == 0 ? out_open : err_open) = false;
            } else {
                (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    if (to_child >= 0) ::close(to_child);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // A stream still open here means the deadline passed. The kill must precede the blocking
    // waitpid, and the result is then -1 whatever status the child left.
    if (out_open || err_open) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = (out_open || err_open) ? -1 : decoded(status);
    return result;
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::filesystem::path& folder,
                         const std::filesystem::path& out_file,
                         const std::filesystem::path& err_file,
                         const std::filesystem::path& in_file) {
    const std::string program = BNV_TOOL_PATH;
    std::vector<char*> argv = argv_of(program, args);
    const std::string in_name = in_file.empty() ? "/dev/null" : in_file.string();
    m_pid = ::fork();
    if (m_pid == 0) {
        // The files are opened before chdir, so relative names refer to the caller's folder, not
        // the child's.
        const int in = ::open(in_name.c_str(), O_RDONLY);
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (m_pid < 0) throw std::runtime_error("fork");
}

ToolProcess::~ToolProcess() {
    // A reaped process id may already belong to another process, so it must not be signalled.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool ToolProcess::catches(int number, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string path = "/proc/" + std::to_string(m_pid) + "/status";
    for (;;) {
        std::ifstream status(path);
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            // The mask is hexadecimal with signal n at bit n - 1: SIGTERM (15) is bit 14, 0x4000.
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            if ((mask >> (number - 1)) & 1) return true;
        }
        if (m_reaped || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ToolProcess::signal(int number) const {
    if (!m_reaped) ::kill(m_pid, number);
}

int ToolProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_reaped) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            m_status = decoded(status);
            break;
        }
        // On a timeout the child keeps running and wait may be called again; once it is reaped,
        // later calls return the stored status.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m_status;
}

}  // namespace bnv::test

#endif
