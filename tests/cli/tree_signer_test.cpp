// The tree signer under concurrency and crashes: many `bnv tree sign` processes
// on one state file at once, some killed (SIGKILL) at random moments, some
// reaching the file through a symbolic link, while another thread removes the
// lock file the signers once relied on. No leaf may sign twice, the stored
// counter may never move back, and the state file must be readable at every
// instant.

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

// The next_leaf_index of a state file's text (either form); nothing when the
// text is not a whole state file.
std::optional<std::uint64_t> stored_counter(const std::string& text) {
    std::istringstream lines(text);
    std::string header, epoch, highest, next, seed;
    if (!std::getline(lines, header)) return std::nullopt;
    if (header == "bnv-tree-state 2") {
        if (!std::getline(lines, epoch) || !std::getline(lines, highest) ||
            !highest.starts_with("highest_epoch "))
            return std::nullopt;
    } else if (header != "bnv-tree-state 1" || !std::getline(lines, epoch)) {
        return std::nullopt;
    }
    if (!std::getline(lines, next) || !std::getline(lines, seed)) return std::nullopt;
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
    int signed_total = 0;
    int killed_total = 0;
    int exhausted_total = 0;

    for (int round = 0; round < kRounds; ++round) {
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

// A fresh folder for one test, removed afterwards.
class SignerFolder {
public:
    explicit SignerFolder(const std::string& name)
        : m_path(std::filesystem::temp_directory_path() /
                 ("bnv-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~SignerFolder() { std::filesystem::remove_all(m_path); }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// What a round of signers racing on one tree gave.
struct RaceResult {
    std::map<std::uint64_t, int> uses;  // leaf index -> signatures made with it
    int exhausted = 0;
    int other_failures = 0;
    std::string first_failure;
};

// Starts `signers` signers at once, signer i through the name names[i % size],
// waits for all, and checks every signature against `root`.
RaceResult race_signers(const std::filesystem::path& folder, const std::vector<std::string>& names,
                        int signers, const std::string& root, const std::string& tag) {
    std::vector<std::unique_ptr<ToolProcess>> running;
    for (int i = 0; i < signers; ++i) {
        const std::string id = tag + "-" + std::to_string(i);
        running.push_back(std::make_unique<ToolProcess>(
            std::vector<std::string>{"tree", "sign", "--state",
                                     names[static_cast<std::size_t>(i) % names.size()], "--text",
                                     "m" + id},
            folder, folder / ("out" + id), folder / ("err" + id)));
    }
    RaceResult result;
    for (int i = 0; i < signers; ++i) {
        const std::string id = tag + "-" + std::to_string(i);
        const int status = running[static_cast<std::size_t>(i)]->wait();
        const std::string out = read_file(folder / ("out" + id));
        const std::string err = read_file(folder / ("err" + id));
        if (status == 1 && err ==
                               "bnv tree sign: Current epoch capacity exhausted. Ratchet to next "
                               "epoch.\n") {
            ++result.exhausted;
            continue;
        }
        const auto signature = json::from_text<StatefulSignature>(out);
        if (status != 0 || !signature ||
            !AccountChainStatefulHashTree::verify_signature(sha3_256(text_bytes("m" + id)),
                                                            *signature, root)) {
            if (result.other_failures++ == 0)
                result.first_failure = "status " + std::to_string(status) + ": " + err + out;
            continue;
        }
        ++result.uses[signature->leaf_index];
    }
    return result;
}

// Every one of the tree's 16 leaves signed exactly once, and the signers beyond
// them were told the tree is exhausted.
void expect_each_leaf_once(const RaceResult& result, int signers) {
    EXPECT_EQ(result.other_failures, 0) << result.first_failure;
    EXPECT_EQ(result.uses.size(), kTreeLeavesPerEpoch);
    for (const auto& [leaf, count] : result.uses)
        EXPECT_EQ(count, 1) << "leaf " << leaf << " signed " << count << " times";
    EXPECT_EQ(result.exhausted, signers - static_cast<int>(kTreeLeavesPerEpoch));
}

std::string new_tree(const std::filesystem::path& folder, const std::string& state) {
    const auto made = run_tool({"tree", "new", "--state", state}, {}, folder);
    EXPECT_EQ(made.status, 0) << made.err;
    const auto tree = json::from_text<json::TreePublic>(made.out);
    return tree ? to_hex(tree->root) : std::string();
}

// A symbolic link to the state file is the same tree: signers racing through the
// link and through the real name share the leaves, and the link stays a link.
TEST(TreeSigner, SignersThroughASymbolicLinkAndTheRealNameShareOneCounter) {
    const SignerFolder folder("tree-link");
    std::filesystem::create_directories(folder.path() / "keys");
    std::filesystem::create_directories(folder.path() / "elsewhere");
    const std::string root = new_tree(folder.path(), "keys/alice.tree");
    ASSERT_FALSE(root.empty());
    std::filesystem::create_symlink("keys/alice.tree", folder.path() / "cur.tree");
    std::filesystem::create_symlink("../keys/alice.tree", folder.path() / "elsewhere/a.tree");

    constexpr int kSigners = 24;
    const RaceResult result = race_signers(
        folder.path(), {"cur.tree", "keys/alice.tree", "elsewhere/a.tree", "./keys/../cur.tree"},
        kSigners, root, "link");
    expect_each_leaf_once(result, kSigners);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "cur.tree"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "elsewhere/a.tree"));
    EXPECT_EQ(stored_counter(read_file(folder.path() / "keys/alice.tree")), kTreeLeavesPerEpoch);
}

// A second hard link would be split from the first by the next replacement, so a
// state file with two names signs through neither.
TEST(TreeSigner, AStateFileWithASecondHardLinkIsRefusedUnderBothNames) {
    const SignerFolder folder("tree-hard-link");
    const std::string root = new_tree(folder.path(), "alice.tree");
    ASSERT_FALSE(root.empty());
    std::filesystem::create_hard_link(folder.path() / "alice.tree", folder.path() / "copy.tree");
    const std::string before = read_file(folder.path() / "alice.tree");
    for (const char* name : {"alice.tree", "copy.tree"}) {
        const auto signed_ =
            run_tool({"tree", "sign", "--state", name, "--text", "x"}, {}, folder.path());
        EXPECT_EQ(signed_.status, 2) << name;
        EXPECT_EQ(signed_.out, "") << name;
        EXPECT_NE(signed_.err.find("2 names (hard links)"), std::string::npos) << signed_.err;
    }
    EXPECT_EQ(read_file(folder.path() / "alice.tree"), before);
    // With the second name gone, the tree signs again from its first leaf.
    std::filesystem::remove(folder.path() / "copy.tree");
    const auto signed_ =
        run_tool({"tree", "sign", "--state", "alice.tree", "--text", "x"}, {}, folder.path());
    ASSERT_EQ(signed_.status, 0) << signed_.err;
    EXPECT_EQ(json::from_text<StatefulSignature>(signed_.out).value().leaf_index, 0u);
}

// Removes `path` over and over until stopped, counting the removals that found
// a file.
class Remover {
public:
    explicit Remover(std::filesystem::path path)
        : m_path(std::move(path)), m_thread([this] { run(); }) {}
    ~Remover() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    [[nodiscard]] std::uint64_t removed() const { return m_removed; }

private:
    void run() {
        while (!m_stop) {
            if (::unlink(m_path.c_str()) == 0) ++m_removed;
            std::this_thread::yield();
        }
    }
    std::filesystem::path m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_removed{0};
    std::thread m_thread;
};

// A removed lock file must not let two signers in at once: with a thread
// removing "<state>.lock" throughout, each round of 32 signers still signs each
// leaf exactly once and the stored counter never moves back.
TEST(TreeSigner, RemovingTheLockFileWhileSignersRaceNeverSignsALeafTwice) {
    const SignerFolder folder("tree-lock-removed");
    constexpr int kRounds = 6;
    constexpr int kSigners = 32;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string state = std::string("s").append(std::to_string(round)).append(".tree");
        const std::string root = new_tree(folder.path(), state);
        ASSERT_FALSE(root.empty());
        CounterWatch watch(folder.path() / state);
        Remover remover(folder.path() / (state + ".lock"));
        const RaceResult result =
            race_signers(folder.path(), {state}, kSigners, root, std::to_string(round));
        remover.stop();
        watch.stop();
        expect_each_leaf_once(result, kSigners);
        EXPECT_FALSE(watch.went_back());
        EXPECT_FALSE(watch.unreadable());
        EXPECT_EQ(stored_counter(read_file(folder.path() / state)), kTreeLeavesPerEpoch);
    }
}

}  // namespace
}  // namespace bnv::cli

#endif
