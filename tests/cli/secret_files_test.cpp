// The tool's secret files under attack from a shell on the same machine: files
// that are not what their name promises (another user's, a FIFO, a folder), a
// temporary file's name taken by another file, a write that fails halfway, a
// one-time seed asked to sign twice, and a tree state set back to an earlier
// epoch. Every case runs the bnv executable in a fresh folder.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "bnv/crypto_agility.hpp"
#include "bnv/json.hpp"
#include "support/tool_process.hpp"

namespace bnv::cli {
namespace {

using test::run_tool;
using test::ToolProcess;
using test::ToolResult;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view content, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

// The names in `folder`, sorted.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class SecretFiles : public testing::Test {
protected:
    void SetUp() override {
        m_folder = std::filesystem::temp_directory_path() /
                   ("bnv-secret-files-" + std::to_string(::getpid()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    ToolResult run(const std::vector<std::string>& args, std::string_view input = {}) {
        return run_tool(args, input, m_folder);
    }
    std::filesystem::path file(const std::string& name) const { return m_folder / name; }

    // A fresh ML-DSA-44 key: a secret file of a kind that is read, never changed.
    void make_ml_dsa_key(const std::string& name) {
        const ToolResult made =
            run({"mldsa", "keygen", "--set", "ML-DSA-44", "--secret-key-out", name});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    std::filesystem::path m_folder;
};

// Runs `bnv args` in `folder` with its standard input the file `in_file`.
ToolResult run_with_file_input(const std::vector<std::string>& args,
                               const std::filesystem::path& folder,
                               const std::filesystem::path& in_file) {
    ToolProcess process(args, folder, folder / "stdin-run.out", folder / "stdin-run.err", in_file);
    ToolResult result;
    result.status = process.wait();
    result.out = read_file(folder / "stdin-run.out");
    result.err = read_file(folder / "stdin-run.err");
    std::filesystem::remove(folder / "stdin-run.out");
    std::filesystem::remove(folder / "stdin-run.err");
    return result;
}

// A secret file is the owner's own regular file, and a message about one names
// it truthfully. A FIFO must be refused at once, not wait for a writer (the run
// would otherwise end only at the test's 60 s limit).
TEST_F(SecretFiles, OnlyTheOwnersOwnRegularFilesAreReadAsSecrets) {
    make_ml_dsa_key("mine.key");
    const std::string key_text = read_file(file("mine.key"));
    write_file(file("theirs.key"), key_text);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(file("theirs.key").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::mkfifo(file("pipe.key").c_str(), 0600), 0);
    std::filesystem::create_directories(file("folder.key"));
    write_file(file("open.key"), key_text, 0644);

    struct Case {
        std::string name;
        std::string key;
        std::string err;  // must appear in standard error
    };
    std::vector<Case> cases = {
        {"fifo", "pipe.key", "pipe.key: not a regular file (a FIFO)"},
        {"folder", "folder.key", "folder.key: not a regular file (a folder)"},
        {"open", "open.key", "open.key: secret file is open to group or others (mode 0644)"},
    };
    // Only root can give a file to another user; others skip this one case.
    if (root)
        cases.push_back({"other_owner", "theirs.key",
                         "theirs.key: secret file belongs to "
                         "another user (uid 65534)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result =
            run({"mldsa", "sign", "--secret-key", c.key, "--deterministic", "--text", "m"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    // The same key as the owner's own 0600 file signs.
    EXPECT_EQ(
        run({"mldsa", "sign", "--secret-key", "mine.key", "--deterministic", "--text", "m"}).status,
        0);
}

// "-" reads standard input, which may be a pipe; when it is an open file, the
// message says so and does not suggest "chmod 600 standard input".
TEST_F(SecretFiles, StandardInputOpenToOthersIsExplainedTruthfully) {
    make_ml_dsa_key("mine.key");
    const std::vector<std::string> sign = {"mldsa",  "sign", "--secret-key", "-", "--deterministic",
                                           "--text", "m"};
    EXPECT_EQ(run(sign, read_file(file("mine.key"))).status, 0);  // a pipe
    EXPECT_EQ(run_with_file_input(sign, m_folder, file("mine.key")).status, 0);

    ASSERT_EQ(::chmod(file("mine.key").c_str(), 0644), 0);
    const ToolResult open = run_with_file_input(sign, m_folder, file("mine.key"));
    EXPECT_EQ(open.status, 2);
    EXPECT_EQ(open.out, "");
    EXPECT_NE(open.err.find("standard input"), std::string::npos) << open.err;
    EXPECT_NE(open.err.find("mode 0644"), std::string::npos) << open.err;
    EXPECT_EQ(open.err.find("chmod 600 standard input"), std::string::npos) << open.err;
}

// Signing never touches a file it did not create: another tree whose name is
// the old temporary name "<state>.tmp" survives, and no temporary file is left.
TEST_F(SecretFiles, SigningLeavesOtherFilesNamedLikeItsTemporaryFilesAlone) {
    ASSERT_EQ(run({"tree", "new", "--state", "t"}).status, 0);
    ASSERT_EQ(run({"tree", "new", "--state", "t.tmp"}).status, 0);
    const std::string other = read_file(file("t.tmp"));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(run({"tree", "sign", "--state", "t", "--text", "m"}).status, 0);
    EXPECT_EQ(read_file(file("t.tmp")), other);
    EXPECT_EQ(names_in(m_folder), (std::set<std::string>{"t", "t.tmp"}));
}

// Lowers the largest file this process and its children may write to `bytes`
// (writes beyond it fail with EFBIG instead of raising SIGXFSZ) until destroyed.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_saved_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_saved_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_saved_handler)(int) = nullptr;
};

// A write that fails halfway (here: past the file size limit, as on a full disk)
// leaves the state as it was, prints no signature, and removes its temporary
// file at once: it holds the master seed or the one-time seed.
TEST_F(SecretFiles, AFailedWriteRemovesItsTemporaryFileAndPrintsNoSignature) {
    ASSERT_EQ(run({"tree", "new", "--state", "t"}).status, 0);
    ASSERT_EQ(run({"keypair", "new", "--seed-out", "k"}).status, 0);
    const std::string tree_before = read_file(file("t"));
    const std::string seed_before = read_file(file("k"));
    {
        const FileSizeLimit limit(64);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"tree", "sign", "--state", "t", "--text", "m"},
                 {"tree", "ratchet", "--state", "t"},
                 {"keypair", "sign", "--seed", "k", "--text", "m"},
                 {"envelope", "sign", "--suite", "Winternitz", "--key", "k", "--text", "m"}}) {
            SCOPED_TRACE(args[0] + " " + args[1]);
            const ToolResult result = run(args);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
            EXPECT_EQ(names_in(m_folder), (std::set<std::string>{"k", "t"}));
        }
    }
    EXPECT_EQ(read_file(file("t")), tree_before);
    EXPECT_EQ(read_file(file("k")), seed_before);
    // With room again, both sign.
    EXPECT_EQ(run({"tree", "sign", "--state", "t", "--text", "m"}).status, 0);
    EXPECT_EQ(run({"keypair", "sign", "--seed", "k", "--text", "m"}).status, 0);
}

// A one-time seed signs one digest: the first signature records it, the same
// digest signs again (the same bytes), any other digest is refused by keypair
// sign and by a Winternitz or Lms envelope alike. A seed file without a record
// (as keypair new writes it) has signed nothing.
TEST_F(SecretFiles, AOneTimeSeedSignsItsFirstDigestAgainAndNoOther) {
    const ToolResult made = run({"keypair", "new", "--seed-out", "alice.seed"});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto key = json::from_text<json::KeyPairPublic>(made.out).value();
    const std::string unused_seed = read_file(file("alice.seed"));
    ASSERT_EQ(std::count(unused_seed.begin(), unused_seed.end(), '\n'), 1);

    const ToolResult first = run({"envelope", "sign", "--suite", "Winternitz", "--key",
                                  "alice.seed", "--text", "pay bob 5"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(run({"envelope", "verify", "--text", "pay bob 5"}, first.out).status, 0);
    const std::string digest = to_hex(sha3_256(text_bytes("pay bob 5")));
    EXPECT_EQ(read_file(file("alice.seed")), unused_seed + "signed " + digest + "\n");

    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {"keypair_same_digest", {"keypair", "sign", "--seed", "alice.seed", "--digest", digest}, 0},
        {"keypair_same_text",
         {"keypair", "sign", "--seed", "alice.seed", "--text", "pay bob 5"},
         0},
        {"lms_same_message",
         {"envelope", "sign", "--suite", "Lms", "--key", "alice.seed", "--text", "pay bob 5"},
         0},
        {"keypair_other", {"keypair", "sign", "--seed", "alice.seed", "--text", "pay eve 500"}, 1},
        {"winternitz_other",
         {"envelope", "sign", "--suite", "Winternitz", "--key", "alice.seed", "--text", "x"},
         1},
        {"lms_other",
         {"envelope", "sign", "--suite", "Lms", "--key", "alice.seed", "--hex", "00"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = run(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status == 0) continue;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("alice.seed: this one-time key has signed digest " + digest),
                  std::string::npos)
            << result.err;
    }
    // The same digest gives the same signature.
    const ToolResult again = run({"keypair", "sign", "--seed", "alice.seed", "--digest", digest});
    const auto record = json::parse(again.out);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ((*record)["public_key"].get<std::string>(), to_hex(key.public_key));
    EXPECT_NE(first.out.find((*record)["signature"].get<std::string>()), std::string::npos);
    EXPECT_EQ(read_file(file("alice.seed")), unused_seed + "signed " + digest + "\n");
}

// The record cannot be bypassed: standard input cannot keep it, a malformed
// record is not read as "nothing signed", and a seed file with a second hard
// link is refused, while a symbolic link records into the real file.
TEST_F(SecretFiles, AOneTimeSeedsRecordCannotBeBypassed) {
    ASSERT_EQ(run({"keypair", "new", "--seed-out", "a.seed"}).status, 0);
    const std::string seed_line = read_file(file("a.seed"));
    write_file(file("bad-record.seed"), seed_line + "signed 12\n");
    write_file(file("extra.seed"), seed_line + "\n");
    write_file(file("linked.seed"), seed_line);
    std::filesystem::create_hard_link(file("linked.seed"), file("second-name.seed"));

    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"keypair_stdin",
         {"keypair", "sign", "--seed", "-", "--text", "m"},
         seed_line,
         "--seed -: a one-time seed is read from its file"},
        {"envelope_stdin",
         {"envelope", "sign", "--suite", "Winternitz", "--key", "-", "--text", "m"},
         seed_line,
         "--key -: a one-time seed is read from its file"},
        {"malformed_record",
         {"keypair", "sign", "--seed", "bad-record.seed", "--text", "m"},
         "",
         "bad-record.seed: not a keypair seed file"},
        {"empty_record_line",
         {"keypair", "sign", "--seed", "extra.seed", "--text", "m"},
         "",
         "extra.seed: not a keypair seed file"},
        {"hard_link",
         {"keypair", "sign", "--seed", "second-name.seed", "--text", "m"},
         "",
         "second-name.seed: the file has 2 names (hard links)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = run(c.args, c.input);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    EXPECT_EQ(read_file(file("linked.seed")), seed_line);

    std::filesystem::create_symlink("a.seed", file("link.seed"));
    ASSERT_EQ(run({"keypair", "sign", "--seed", "link.seed", "--text", "m"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(file("link.seed")));
    EXPECT_EQ(run({"keypair", "sign", "--seed", "a.seed", "--text", "n"}).status, 1);
}

// Signers racing on one fresh seed, each with its own digest: exactly one digest
// is ever signed.
TEST_F(SecretFiles, RacingSignersOnOneSeedSignOneDigest) {
    ASSERT_EQ(run({"keypair", "new", "--seed-out", "a.seed"}).status, 0);
    constexpr int kSigners = 12;
    std::vector<std::unique_ptr<ToolProcess>> signers;
    for (int i = 0; i < kSigners; ++i) {
        const std::string id = std::to_string(i);
        signers.push_back(std::make_unique<ToolProcess>(
            std::vector<std::string>{"keypair", "sign", "--seed", "a.seed", "--text", "m" + id},
            m_folder, file("out" + id), file("err" + id)));
    }
    int signed_count = 0;
    int refused = 0;
    for (int i = 0; i < kSigners; ++i) {
        const int status = signers[static_cast<std::size_t>(i)]->wait();
        if (status == 0) ++signed_count;
        if (status == 1 &&
            read_file(file("err" + std::to_string(i)))
                    .find("this one-time key has signed digest") != std::string::npos)
            ++refused;
    }
    EXPECT_EQ(signed_count, 1);
    EXPECT_EQ(refused, kSigners - 1);
}

std::string state_text(std::string_view seed_hex, std::uint64_t epoch, std::uint64_t highest,
                       std::uint64_t next) {
    return "bnv-tree-state 2\nepoch " + std::to_string(epoch) + "\nhighest_epoch " +
           std::to_string(highest) + "\nnext_leaf_index " + std::to_string(next) +
           "\nmaster_seed " + std::string(seed_hex) + "\n";
}

// `tree ratchet` moves to the next epoch with counter 0; the state file keeps
// the highest epoch reached, so an epoch set back is refused for signing, and a
// ratchet from there goes past every epoch reached. A state file of the first
// form (no highest_epoch line) is read and rewritten in the current form.
TEST_F(SecretFiles, RatchetMovesToAFreshEpochAndAnEarlierEpochNeverSignsAgain) {
    const std::string seed_hex(128, 'a');
    write_file(file("t"),
               "bnv-tree-state 1\nepoch 4\nnext_leaf_index 16\nmaster_seed " + seed_hex + "\n");
    const ToolResult exhausted = run({"tree", "sign", "--state", "t", "--text", "m"});
    EXPECT_EQ(exhausted.status, 1);

    const ToolResult ratcheted = run({"tree", "ratchet", "--state", "t"});
    ASSERT_EQ(ratcheted.status, 0) << ratcheted.err;
    const auto tree = json::from_text<json::TreePublic>(ratcheted.out).value();
    EXPECT_EQ(tree.epoch, 5u);
    EXPECT_EQ(tree.next_leaf_index, 0u);
    EXPECT_EQ(read_file(file("t")), state_text(seed_hex, 5, 5, 0));
    const auto status =
        json::from_text<json::TreePublic>(run({"tree", "status", "--state", "t"}).out);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->root, tree.root);

    const ToolResult signed_ = run({"tree", "sign", "--state", "t", "--text", "m"});
    ASSERT_EQ(signed_.status, 0) << signed_.err;
    const auto signature = json::from_text<StatefulSignature>(signed_.out).value();
    EXPECT_EQ(signature.epoch, 5u);
    EXPECT_EQ(signature.leaf_index, 0u);
    EXPECT_TRUE(AccountChainStatefulHashTree::verify_signature(sha3_256(text_bytes("m")), signature,
                                                               to_hex(tree.root)));

    // The epoch line set back below the highest epoch reached.
    write_file(file("t"), state_text(seed_hex, 4, 5, 0));
    const ToolResult back = run({"tree", "sign", "--state", "t", "--text", "m"});
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(back.out, "");
    EXPECT_NE(back.err.find("t: epoch 4 is below epoch 5, which this tree has reached"),
              std::string::npos)
        << back.err;
    EXPECT_EQ(read_file(file("t")), state_text(seed_hex, 4, 5, 0));
    const ToolResult past = run({"tree", "ratchet", "--state", "t"});
    ASSERT_EQ(past.status, 0) << past.err;
    EXPECT_EQ(json::from_text<json::TreePublic>(past.out).value().epoch, 6u);
    EXPECT_EQ(read_file(file("t")), state_text(seed_hex, 6, 6, 0));

    // The current form needs its highest_epoch line.
    write_file(file("t"),
               "bnv-tree-state 2\nepoch 4\nnext_leaf_index 0\nmaster_seed " + seed_hex + "\n");
    const ToolResult missing = run({"tree", "sign", "--state", "t", "--text", "m"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("t: not a tree state file (expected the line 'highest_epoch ...')"),
              std::string::npos)
        << missing.err;

    // The last epoch has no next one.
    write_file(file("t"), state_text(seed_hex, UINT64_MAX, UINT64_MAX, 3));
    const ToolResult last = run({"tree", "ratchet", "--state", "t"});
    EXPECT_EQ(last.status, 1);
    EXPECT_EQ(read_file(file("t")), state_text(seed_hex, UINT64_MAX, UINT64_MAX, 3));
}

// Ratchets racing with each other take turns: each moves the epoch by exactly one.
TEST_F(SecretFiles, RacingRatchetsEachMoveTheEpochOnce) {
    ASSERT_EQ(run({"tree", "new", "--state", "t", "--epoch", "7"}).status, 0);
    constexpr int kRatchets = 12;
    std::vector<std::unique_ptr<ToolProcess>> ratchets;
    for (int i = 0; i < kRatchets; ++i) {
        const std::string id = std::to_string(i);
        ratchets.push_back(std::make_unique<ToolProcess>(
            std::vector<std::string>{"tree", "ratchet", "--state", "t"}, m_folder, file("out" + id),
            file("err" + id)));
    }
    std::set<std::uint64_t> epochs;
    for (int i = 0; i < kRatchets; ++i) {
        ASSERT_EQ(ratchets[static_cast<std::size_t>(i)]->wait(), 0);
        const auto tree =
            json::from_text<json::TreePublic>(read_file(file("out" + std::to_string(i))));
        ASSERT_TRUE(tree.has_value());
        epochs.insert(tree->epoch);
    }
    EXPECT_EQ(epochs.size(), static_cast<std::size_t>(kRatchets));
    EXPECT_EQ(*epochs.begin(), 8u);
    EXPECT_EQ(*epochs.rbegin(), 7u + kRatchets);
}

}  // namespace
}  // namespace bnv::cli

#endif
