// The tree signer under concurrency and crashes: many `bnv tree sign` processes
// on one state file at once, some killed (SIGKILL) at random moments. No leaf
// may sign twice, the stored counter may never move back, and the state file
// must be readable at every instant.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "bnv/json.hpp"
#include "support/tool_process.hpp"

namespace bnv::cli {
namespace {

using test::run_tool;
using test::ToolProcess;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The next_leaf_index of a state file's text; nothing when the text is not a
// whole state file.
std::optional<std::uint64_t> stored_counter(const std::string& text) {
    std::istringstream lines(text);
    std::string header, epoch, next, seed;
    if (!std::getline(lines, header) || header != "bnv-tree-state 1") return std::nullopt;
    if (!std::getline(lines, epoch) || !std::getline(lines, next) || !std::getline(lines, seed))
        return std::nullopt;
    if (!next.starts_with("next_leaf_index ") || seed.size() != 12 + 128) return std::nullopt;
    return std::stoull(next.substr(16));
}

// Reads the state file over and over while signers run, and records whether it
// was ever unreadable or its counter ever smaller than before.
class CounterWatch {
public:
    explicit CounterWatch(std::filesystem::path state)
        : m_state(std::move(state)), m_thread([this] { watch(); }) {}
    ~CounterWatch() { stop(); }

    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    [[nodiscard]] bool went_back() const { return m_went_back; }
    [[nodiscard]] bool unreadable() const { return m_unreadable; }
    [[nodiscard]] std::uint64_t reads() const { return m_reads; }

private:
    void watch() {
        std::uint64_t last = 0;
        while (!m_stop) {
            const auto counter = stored_counter(read_file(m_state));
            ++m_reads;
            if (!counter) {
                m_unreadable = true;
                continue;
            }
            if (*counter < last) m_went_back = true;
            last = *counter;
        }
    }

    std::filesystem::path m_state;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_went_back{false};
    std::atomic<bool> m_unreadable{false};
    std::atomic<std::uint64_t> m_reads{0};
    std::thread m_thread;
};

TEST(TreeSigner, SignersRacingAndKilledAtRandomNeverUseALeafTwice) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("bnv-tree-kill-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    std::mt19937 random(20261216);
    constexpr int kSignersPerRound = 32;  // twice the tree's leaves
    constexpr int kRounds = 10;
    const auto time_limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int signed_total = 0;
    int killed_total = 0;
    int exhausted_total = 0;

    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < time_limit; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string state = "round" + std::to_string(round) + ".state";
        const auto made = run_tool({"tree", "new", "--state", state}, {}, folder);
        ASSERT_EQ(made.status, 0) << made.err;
        const auto tree = json::from_text<json::TreePublic>(made.out).value();

        CounterWatch watch(folder / state);
        std::vector<std::unique_ptr<ToolProcess>> signers;
        std::vector<int> kill_after_ms;
        std::uniform_int_distribution<int> delay(0, 25);
        for (int i = 0; i < kSignersPerRound; ++i) {
            const std::string id = std::to_string(round) + "-" + std::to_string(i);
            signers.push_back(std::make_unique<ToolProcess>(
                std::vector<std::string>{"tree", "sign", "--state", state, "--text", "m" + id},
                folder, folder / ("out" + id), folder / ("err" + id)));
            // A third of the signers are killed at a random moment of their run.
            kill_after_ms.push_back(random() % 3 == 0 ? delay(random) : -1);
        }
        const auto start = std::chrono::steady_clock::now();
        for (int ms = 0; ms <= 25; ++ms) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
            for (std::size_t i = 0; i < signers.size(); ++i)
                if (kill_after_ms[i] == ms) signers[i]->signal(SIGKILL);
        }

        std::set<std::uint64_t> leaves;
        for (int i = 0; i < kSignersPerRound; ++i) {
            const std::string id = std::to_string(round) + "-" + std::to_string(i);
            const int status = signers[static_cast<std::size_t>(i)]->wait();
            const std::string out = read_file(folder / ("out" + id));
            const std::string err = read_file(folder / ("err" + id));
            if (status == 128 + SIGKILL) {
                ++killed_total;
                // A signer killed after its output was complete still counts.
                if (!json::from_text<StatefulSignature>(out)) continue;
            } else if (status == 1) {
                EXPECT_EQ(err,
                          "bnv tree sign: Current epoch capacity exhausted. Ratchet to next "
                          "epoch.\n");
                ++exhausted_total;
                continue;
            } else {
                ASSERT_EQ(status, 0) << err;
            }
            const auto signature = json::from_text<StatefulSignature>(out);
            ASSERT_TRUE(signature.has_value()) << signature.error();
            EXPECT_TRUE(leaves.insert(signature->leaf_index).second)
                << "leaf " << signature->leaf_index << " signed twice";
            EXPECT_TRUE(AccountChainStatefulHashTree::verify_signature(
                sha3_256(text_bytes("m" + id)), *signature, to_hex(tree.root)));
            ++signed_total;
        }
        watch.stop();
        EXPECT_FALSE(watch.went_back());
        EXPECT_FALSE(watch.unreadable());
        EXPECT_GT(watch.reads(), 0u);

        // Every leaf that signed lies below the stored counter, which never
        // passes the tree's capacity.
        const auto counter = stored_counter(read_file(folder / state));
        ASSERT_TRUE(counter.has_value());
        EXPECT_LE(*counter, kTreeLeavesPerEpoch);
        if (!leaves.empty()) {
            EXPECT_LT(*leaves.rbegin(), *counter);
        }
    }
    // The run exercised what it is about: kills, successes and exhaustion.
    EXPECT_GT(killed_total, 0);
    EXPECT_GT(signed_total, 0);
    EXPECT_GT(exhausted_total, 0);
    RecordProperty("signed", signed_total);
    RecordProperty("killed", killed_total);
    RecordProperty("exhausted", exhausted_total);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace bnv::cli

#endif
