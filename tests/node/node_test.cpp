// End-to-end runs of the node program: its whole report, byte for byte, and its
// foreground wait for one line of input.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The node running with LOCALAPPDATA set to a fresh folder, its standard input
// and output on pipes.
class NodeProcess {
public:
    explicit NodeProcess(const std::filesystem::path& local_app_data) {
        int in_pipe[2];
        int out_pipe[2];
        if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in_pipe[0], STDIN_FILENO);
            ::dup2(out_pipe[1], STDOUT_FILENO);
            ::close(in_pipe[1]);
            ::close(out_pipe[0]);
            ::setenv("LOCALAPPDATA", local_app_data.c_str(), 1);
            ::execl(BNV_NODE_PATH, BNV_NODE_PATH, "--ignored-argument",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        m_stdin = in_pipe[1];
        m_stdout = out_pipe[0];
    }
    ~NodeProcess() {
        if (m_stdin >= 0) ::close(m_stdin);
        ::close(m_stdout);
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    void write_input(std::string_view text) const {
        ASSERT_EQ(::write(m_stdin, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        ::close(m_stdin);
        m_stdin = -1;
    }

    // Reads output until `marker` has appeared or the output ends.
    std::string read_until(std::string_view marker) { return read(marker); }
    // Reads output until it ends.
    std::string read_all() { return read({}); }

private:
    std::string read(std::optional<std::string_view> marker) {
        char buf[4096];
        while (!marker || m_output.find(*marker) == std::string::npos) {
            pollfd p{m_stdout, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) break;
            const ssize_t n = ::read(m_stdout, buf, sizeof buf);
            if (n <= 0) break;
            m_output.append(buf, static_cast<std::size_t>(n));
        }
        return m_output;
    }

public:
    bool running() {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_exited = true;
            m_status = status;
        }
        return r == 0;
    }

    // The node's own peak resident memory in KiB while it runs (VmHWM of its
    // process image; unlike the exit rusage it leaves out the test process that
    // forked it), or -1 when it cannot be read.
    long peak_memory_kib() const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
        }
        return -1;
    }

    // Waits (up to 30 s) until the node is blocked reading its standard input, as
    // /proc/<pid>/syscall shows it: the read system call on descriptor 0. False
    // when it exits first, or on a processor whose call number is not listed here.
    bool blocks_reading_input() {
#if defined(__x86_64__)
        constexpr long kRead = 0;
#elif defined(__aarch64__)
        constexpr long kRead = 63;
#else
        constexpr long kRead = -2;  // not known here: never seen, and the test fails
#endif
        for (int i = 0; i < 3000 && running(); ++i) {
            std::ifstream syscall("/proc/" + std::to_string(m_pid) + "/syscall");
            long number = -1;
            std::string fd;
            // "running" while it runs: not blocked yet.
            if ((syscall >> number >> fd) && number == kRead && fd == "0x0") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits up to 30 s for the exit status.
    int wait_exit() {
        for (int i = 0; i < 3000 && !m_exited; ++i) {
            if (running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!m_exited) return -1;
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    bool m_exited = false;
    int m_status = 0;
    std::string m_output;
};

class Node : public testing::Test {
protected:
    void SetUp() override {
        m_base = std::filesystem::temp_directory_path() /
                 ("bnv-node-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_base);
        std::filesystem::create_directories(m_base);
    }
    void TearDown() override { std::filesystem::remove_all(m_base); }

    std::string expected_report() const {
        std::string golden = read_file(std::string(BNV_TEST_DATA_DIR) + "/node_report.golden");
        std::string dir = "\"";
        dir += (m_base / "Brennovale" / "Brennovale chain").string();
        dir += '"';
        const std::size_t at = golden.find("@CHAIN_DIR@");
        if (at != std::string::npos) golden.replace(at, 11, dir);
        return golden;
    }

    std::filesystem::path m_base;
};

TEST_F(Node, PrintsTheWholeReportAndExitsAtEndOfInput) {
    NodeProcess node(m_base);
    node.close_input();
    const std::string output = node.read_all();
    EXPECT_EQ(node.wait_exit(), 0);
    EXPECT_EQ(output, expected_report());
    const auto dir = m_base / "Brennovale" / "Brennovale chain";
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(Node, WaitsForOneLineThenExits) {
    NodeProcess node(m_base);
    const std::string status = "Press ENTER or Ctrl+C to stop node.\x1b[0m\n";
    const std::string shown = node.read_until(status);
    ASSERT_NE(shown.find(status), std::string::npos) << "the readiness lines are flushed";
    EXPECT_TRUE(node.blocks_reading_input()) << "the node must wait for input";
    EXPECT_TRUE(node.running());
    node.write_input("some text the operator typed\n");
    EXPECT_EQ(node.wait_exit(), 0);
    EXPECT_EQ(node.read_all(), expected_report()) << "nothing after the wait";
}

// The wait reads one line and keeps none of it: a line that never ends (here
// 128 MiB without a line feed, then the end of input) is skipped in constant
// memory. Storing it would take at least its own size.
TEST_F(Node, SkipsAnEndlessLineInConstantMemory) {
    NodeProcess node(m_base);
    node.read_until("Press ENTER or Ctrl+C to stop node.\x1b[0m\n");
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 128; ++i) node.write_input(chunk);
    const long peak = node.peak_memory_kib();  // all but the last pipe buffer read
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 32 * 1024);
    node.close_input();
    EXPECT_EQ(node.wait_exit(), 0);
    EXPECT_EQ(node.read_all(), expected_report());
}

// Standard output that cannot be written (a full device, a closed descriptor)
// is a failed start: a message on standard error and a non-zero exit status, not
// a node that reports itself ready to nobody.
TEST_F(Node, WriteFailuresAreReportedAndEndTheRun) {
    struct Case {
        const char* name;
        bool close_stdout;  // otherwise /dev/full
    };
    for (const Case& c : {Case{"/dev/full", false}, Case{"closed", true}}) {
        SCOPED_TRACE(c.name);
        int err_pipe[2];
        ASSERT_EQ(::pipe(err_pipe), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null_in = ::open("/dev/null", O_RDONLY);
            ::dup2(null_in, STDIN_FILENO);
            if (c.close_stdout) {
                ::close(STDOUT_FILENO);
            } else {
                ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
            }
            ::dup2(err_pipe[1], STDERR_FILENO);
            ::close(err_pipe[0]);
            ::setenv("LOCALAPPDATA", m_base.c_str(), 1);
            ::execl(BNV_NODE_PATH, BNV_NODE_PATH, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(err_pipe[1]);
        std::string errors;
        char buf[256];
        for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;)
            errors.append(buf, static_cast<std::size_t>(n));
        ::close(err_pipe[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0);
        EXPECT_EQ(errors, "Writing the report to standard output failed\n");
    }
}

}  // namespace
#endif
