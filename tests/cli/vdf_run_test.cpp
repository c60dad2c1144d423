// Long beacon runs through the tool: the chain run in pieces gives exactly the
// library's output and verdicts (pieces cross checkpoint and piece boundaries),
// a terminal sees a progress line, and Ctrl+C stops the run cleanly.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "bnv/json.hpp"
#include "cli/vdf_run.hpp"
#include "support/process_time.hpp"
#include "support/tool_process.hpp"

namespace bnv::cli {
namespace {

using test::run_tool;

// One chain to run: `iterations` steps from `seed`. An `interval` of 0 is the case without
// checkpoints, not an error.
struct ChainCase {
    std::string name;
    Bytes seed;
    std::uint64_t iterations;
    std::uint64_t interval;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChainCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

// The seed travels as hex because its bytes, such as the 0x01 run below, are not all fit for a
// plain text argument.
std::vector<std::string> vdf_args(std::string_view command, const ChainCase& c) {
    return {"vdf",          std::string(command),         "--seed-hex", to_hex(c.seed),
            "--iterations", std::to_string(c.iterations), "--interval", std::to_string(c.interval)};
}

// Taken from the tool's own header, so the cases below stay on the piece boundaries when the piece
// length changes.
constexpr std::uint64_t kPiece = kVdfPieceSteps;

class PiecewiseChain : public testing::TestWithParam<ChainCase> {};

TEST_P(PiecewiseChain, EvaluatesAsTheLibraryDoes) {
    const ChainCase& c = GetParam();
    const auto result = run_tool(vdf_args("evaluate", c));
    ASSERT_EQ(result.status, 0) << result.err;
    // Comparing the whole JSON text covers the output, the checkpoints and their formatting at
    // once.
    EXPECT_EQ(result.out, json::to_text(PostQuantumVDF{c.interval}.evaluate(c.seed, c.iterations)));
}

TEST_P(PiecewiseChain, VerifiesAsTheLibraryDoes) {
    const ChainCase& c = GetParam();
    const PostQuantumVDF vdf{c.interval};
    const VdfOutput honest = vdf.evaluate(c.seed, c.iterations);
    // A chain with checkpoints yields six claims, one without yields three: honest, changed output
    // and one checkpoint too many.
    std::vector<VdfOutput> claims{honest};
    VdfOutput changed_output = honest;
    changed_output.output[63] ^= 1;
    claims.push_back(changed_output);
    // back() and pop_back() on an empty vector are undefined, so these three claims need at least
    // one checkpoint.
    if (!honest.checkpoints.empty()) {
        VdfOutput changed_checkpoint = honest;
        changed_checkpoint.checkpoints.back()[0] ^= 0x80;
        claims.push_back(changed_checkpoint);
        VdfOutput missing = honest;
        missing.checkpoints.pop_back();
        claims.push_back(missing);
        VdfOutput none = honest;
        none.checkpoints.clear();
        claims.push_back(none);
    }
    VdfOutput extra = honest;
    extra.checkpoints.push_back(honest.output);
    claims.push_back(extra);
    for (std::size_t i = 0; i < claims.size(); ++i) {
        // The library decides what each claim deserves. The test asks for agreement and does not
        // itself list which changes must be refused.
        const bool expected =
            vdf.verify(c.seed, c.iterations, claims[i].output, claims[i].checkpoints);
        const auto result = run_tool(vdf_args("verify", c), json::to_text(claims[i]));
        // Acceptance is status 0 and refusal status 1, so a usage error or a crash with another
        // status fails for either verdict.
        EXPECT_EQ(result.status, expected ? 0 : 1) << "claim " << i << ": " << result.err;
    }
}

// The lengths are chosen around the piece length. 2 * kPiece + 3 steps make two full pieces and a
// rest of three; an interval of kPiece - 7 puts the first two checkpoints 7 and 14 steps before a
// piece ends, while an interval of kPiece puts them exactly on the boundaries.
std::vector<ChainCase> chain_cases() {
    const Bytes text(std::begin("genesis_seed_entropy"), std::end("genesis_seed_entropy") - 1);
    const Bytes long_seed(70, 0x5c);  // only its first 64 bytes count
    return {
        {"genesis", text, 1000, 100},
        {"no_steps", text, 0, 100},
        {"seed_of_64_bytes_and_more", long_seed, 250, 100},
        {"every_step_a_checkpoint", Bytes(63, 1), 5, 1},
        {"pieces_without_checkpoints", text, 2 * kPiece + 3, 0},
        {"checkpoints_apart_from_pieces", text, 2 * kPiece + 3, kPiece - 7},
        {"checkpoint_at_the_end_of_pieces", text, 2 * kPiece, kPiece},
        {"interval_beyond_the_run", text, 10, 11},
    };
}

// The case name becomes part of the test name, so it must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PiecewiseChain, testing::ValuesIn(chain_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// A run long enough to be stopped: about 2^40 steps.
const std::vector<std::string> kEndless{"vdf", "evaluate",     "--seed-text",
                                        "x",   "--iterations", "1099511627776"};

// Appends what arrives on `fd` to `sink` until `until` appears, the limit passes or the stream
// ends. The search covers all of `sink`, so a marker split over two reads is found, and so is one
// left by an earlier call. A timeout is not reported: callers check the text themselves.
std::string read_available(int fd, std::string& sink, std::string_view until,
                           std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (sink.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // The short poll lets the loop look at the deadline again even when nothing arrives.
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // On Linux a read from the master side fails with EIO once the last slave descriptor is
        // closed, so an error ends the stream just as 0 does.
        if (n <= 0) break;
        sink.append(buffer, static_cast<std::size_t>(n));
    }
    return sink;
}

TEST(VdfProgress, ATerminalSeesProgressAndCtrlCStopsTheRun) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    int out_pipe[2];
    ASSERT_EQ(::pipe(out_pipe), 0);
    // Built before the fork, so that the child has no memory to allocate between fork and exec.
    // The pointers refer to kEndless, which outlives the call.
    std::vector<char*> argv{const_cast<char*>(BNV_TOOL_PATH)};
    for (const std::string& arg : kEndless) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Standard error becomes the terminal and standard output the pipe, so progress and result
        // can be told apart. The exit codes 126 and 127 mark a failed setup and differ from the
        // 130 expected later.
        const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0) ::_exit(126);
        ::dup2(slave, STDERR_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::close(out_pipe[0]);
        ::execv(BNV_TOOL_PATH, argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);

    std::string seen;
    // Waiting for a progress line shows that the run is under way before it is interrupted.
    read_available(master, seen, " steps (", std::chrono::seconds(30));
    EXPECT_NE(seen.find("\rvdf evaluate: "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" of 1099511627776 steps ("), std::string::npos) << seen;

    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    read_available(master, seen, "interrupted", std::chrono::seconds(5));
    // A process killed by SIGINT itself would fail here. The tool has to catch the signal and exit
    // by itself with 128 + 2 = 130.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(seen.find("bnv vdf evaluate: interrupted"), std::string::npos) << seen;
    char byte;
    // End of file is reached because the parent closed its write end after the fork and the
    // child's went with its exit. With a write end still open this read would block.
    EXPECT_EQ(::read(out_pipe[0], &byte, 1), 0);  // nothing on standard output
    ::close(out_pipe[0]);
    ::close(master);
}

TEST(VdfProgress, WithoutATerminalNothingButTheInterruptionIsSaid) {
    const auto folder = std::filesystem::temp_directory_path();
    const auto out = folder / ("bnv-vdf-out-" + std::to_string(::getpid()));
    const auto err = folder / ("bnv-vdf-err-" + std::to_string(::getpid()));
    test::ToolProcess run(kEndless, folder, out, err);
    // By default SIGINT ends a process without a message, so the signal must wait until the run
    // catches it.
    ASSERT_TRUE(run.catches(SIGINT, std::chrono::seconds(30)));
    // Past the progress delay of half a second, counted in the run's own time.
    ASSERT_TRUE(
        test::has_run_for(run.pid(), std::chrono::milliseconds(700), std::chrono::seconds(60)));
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(std::chrono::seconds(10)), 130);
    EXPECT_EQ(std::filesystem::file_size(out), 0u);
    std::ifstream text(err);
    std::string line;
    std::getline(text, line);
    // The interruption is the first line, so no progress text came before it, and the failing
    // second read shows that nothing followed.
    EXPECT_EQ(line, "bnv vdf evaluate: interrupted");
    EXPECT_FALSE(std::getline(text, line));
    std::filesystem::remove(out);
    std::filesystem::remove(err);
}

}  // namespace
}  // namespace bnv::cli

#endif
