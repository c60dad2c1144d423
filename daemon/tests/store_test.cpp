// The chain store: round trips, reopening, refusals that write nothing, the
// checks of open(), the safety record, and a writer killed at random moments.
#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <random>
#include <string>

#include "bnv/hash.hpp"
#include "store/chain_store.hpp"
#include "test_chain.hpp"

namespace bnv::store {
namespace {

using test::chain_step;
using test::ChainStep;

// A fresh folder under the system's temporary folder, removed afterwards.
struct TempFolder {
    // Assigned last in the constructor, so it names a folder that exists; if mkdtemp fails, the
    // constructor throws and the destructor never runs.
    std::filesystem::path path;
    TempFolder() {
        // mkdtemp replaces the six X's in place, so the pattern has to be a mutable string;
        // afterwards it holds the real folder name.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bnv-store-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempFolder() {
        // The error_code form keeps remove_all from throwing out of a destructor; a folder that
        // cannot be removed is simply left behind.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// Commits blocks 1..count on an empty store; gives the steps.
std::vector<ChainStep> commit_chain(ChainStore& store, std::uint64_t count) {
    std::vector<ChainStep> steps;
    // Block 1 has no parent, so its parent hash is all zeros; the tests that rebuild the chain
    // start from the same value.
    Bytes32 parent{};
    for (std::uint64_t h = 1; h <= count; ++h) {
        steps.push_back(chain_step(h, parent));
        const ChainStep& s = steps.back();
        // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. A
        // refused commit is recorded as a failure and the loop goes on.
        EXPECT_TRUE(store.commit_block(s.block, s.certificate, s.state).has_value()) << h;
        parent = s.block.hash();
    }
    return steps;
}

// Compares the store with the whole chain in `steps`, by height and by hash. Step i must be block
// i + 1, so steps.size() is the head's height, and `steps` must not be empty because back() is
// read. A failed ASSERT ends this helper only, not the test that called it.
void expect_chain(const ChainStore& store, const std::vector<ChainStep>& steps) {
    const auto head = store.head();
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->height, steps.size());
    EXPECT_EQ(head->hash, steps.back().block.hash());
    EXPECT_EQ(head->header, steps.back().block.header);
    for (const ChainStep& s : steps) {
        const std::uint64_t h = s.block.header.height;
        EXPECT_EQ(store.block(h).value(), s.block) << h;
        EXPECT_EQ(store.block_by_hash(s.block.hash()).value(), s.block) << h;
        EXPECT_EQ(store.certificate(h).value(), s.certificate) << h;
    }
    EXPECT_EQ(store.state(), steps.back().state);
    // One height past the head is a successful lookup with an empty answer, not an error: value()
    // would throw on an error.
    EXPECT_EQ(store.block(steps.size() + 1).value(), std::nullopt);
    EXPECT_EQ(store.certificate(steps.size() + 1).value(), std::nullopt);
}

TEST(ChainStore, KeepsBlocksCertificatesAndStateAcrossReopening) {
    TempFolder folder;
    std::vector<ChainStep> steps;
    {
        auto store = ChainStore::open(folder.path / "chain");
        ASSERT_TRUE(store.has_value()) << store.error();
        // A new folder opens as an empty store, and an absent head, state or safety record reads
        // as nullopt.
        EXPECT_EQ(store->head(), std::nullopt);
        EXPECT_EQ(store->state(), std::nullopt);
        EXPECT_EQ(store->safety_record().value(), std::nullopt);
        steps = commit_chain(*store, 5);
        expect_chain(*store, steps);
        // Only one opening of a folder at a time.
        EXPECT_FALSE(ChainStore::open(folder.path / "chain").has_value());
    }
    // The first store went out of scope above and released the folder; while it lived, this second
    // opening would have been refused.
    auto store = ChainStore::open(folder.path / "chain");
    ASSERT_TRUE(store.has_value()) << store.error();
    expect_chain(*store, steps);
    // The zero hash stands as block 1's parent, yet it must not find a block.
    EXPECT_EQ(store->block_by_hash(Bytes32{}).value(), std::nullopt);
    // The reopened store goes on from its head.
    const ChainStep next = chain_step(6, steps.back().block.hash());
    ASSERT_TRUE(store->commit_block(next.block, next.certificate, next.state).has_value());
    EXPECT_EQ(store->head()->height, 6U);
}

// The head is block 2, so only a block of height 3 with head_hash as parent is acceptable. Each
// case breaks such a step in one respect and expects the matching reason, then reopens the store
// to see that the chain on disk is unchanged.
TEST(ChainStore, RefusesWhatDoesNotExtendTheHeadAndWritesNothing) {
    TempFolder folder;
    std::vector<ChainStep> steps;
    {
        auto store = ChainStore::open(folder.path);
        ASSERT_TRUE(store.has_value()) << store.error();
        steps = commit_chain(*store, 2);
    }
    const Bytes32 head_hash = steps.back().block.hash();
    struct Case {
        const char* name;
        ChainStep step;
        std::string reason;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"height skipped", chain_step(4, head_hash), "block height is not the head's height + 1"});
    // Another block of the head's height (the stored one would be found by hash).
    Case repeated{"height repeated", chain_step(2, steps[0].block.hash()),
                  "block height is not the head's height + 1"};
    // chain_step gave round 2 (2 % 3); round 7 makes this a different block from the stored block
    // 2. The certificate was made before the change and no longer fits either, yet the expected
    // reason is the height, so this case also fixes that the height is checked first.
    repeated.step.block.header.round = 7;
    cases.push_back(repeated);
    cases.push_back(
        {"other parent", chain_step(3, steps[0].block.hash()), "block's parent is not the head"});
    Case other_hash{"certificate of another block", chain_step(3, head_hash),
                    "certificate is for another block"};
    // A certificate has to match its block in hash, height and state root. This case and the next
    // two each spoil one of the three and leave the other two right, so a check that skipped one
    // field would let its case through.
    other_hash.step.certificate.block_hash[0] ^= 1;
    cases.push_back(other_hash);
    Case other_height{"certificate of another height", chain_step(3, head_hash),
                      "certificate is for another block"};
    other_height.step.certificate.height = 4;
    cases.push_back(other_height);
    Case other_root{"certificate of another root", chain_step(3, head_hash),
                    "certificate is for another block"};
    other_root.step.certificate.state_root[31] ^= 1;
    cases.push_back(other_root);
    Case other_state{"state of another root", chain_step(3, head_hash),
                     "state's root is not the block's state root"};
    // The header and certificate still agree on the root of state_at(3), with balances 1003 and 9,
    // while the state handed over has 1004 and 12. Only a comparison of the state's own root with
    // the header can refuse this.
    other_state.step.state = test::state_at(4);
    cases.push_back(other_state);

    for (const Case& c : cases) {
        {
            // Opened in a scope of its own, so that it is closed before the second opening below,
            // which then sees only what reached the disk.
            auto store = ChainStore::open(folder.path);
            ASSERT_TRUE(store.has_value()) << store.error();
            const auto refused =
                store->commit_block(c.step.block, c.step.certificate, c.step.state);
            ASSERT_FALSE(refused.has_value()) << c.name;
            EXPECT_EQ(refused.error(), c.reason) << c.name;
        }
        auto store = ChainStore::open(folder.path);
        ASSERT_TRUE(store.has_value()) << store.error();
        expect_chain(*store, steps);
        // The refused block must not be reachable by its hash either; expect_chain looks up only
        // the blocks that were committed.
        EXPECT_EQ(store->block_by_hash(c.step.block.hash()).value(), std::nullopt) << c.name;
    }
}

TEST(ChainStore, FindsTheBlockOfEachTransaction) {
    // The store trusts its caller for the transactions' signatures, so unsigned
    // transfers do here.
    const auto transfer = [](std::uint64_t nonce) {
        Transaction tx;
        tx.sender = test::test_address(1);
        tx.recipient = test::test_address(2);
        tx.amount = 5;
        tx.nonce = nonce;
        return tx;
    };
    // The lookup key is the SHA3-256 of the body bytes for the test chain's id, so the test can
    // compute it without a signature.
    const auto hash_of = [](const Transaction& tx) {
        return sha3_256(tx.body_bytes(test::kStoreChainId));
    };
    TempFolder folder;
    {
        auto store = ChainStore::open(folder.path);
        ASSERT_TRUE(store.has_value()) << store.error();
        ChainStep first = chain_step(1, Bytes32{});
        // The transactions go in after chain_step has hashed the block for its certificate. The
        // commit is still expected to pass, so this test relies on block.hash() not changing with
        // the list.
        first.block.transactions = {transfer(0), transfer(1)};
        ASSERT_TRUE(store->commit_block(first.block, first.certificate, first.state).has_value());
        ChainStep second = chain_step(2, first.block.hash());
        second.block.transactions = {transfer(2)};
        ASSERT_TRUE(
            store->commit_block(second.block, second.certificate, second.state).has_value());
    }
    auto store = ChainStore::open(folder.path);
    ASSERT_TRUE(store.has_value()) << store.error();
    // Pairs of nonce and expected height: nonces 0 and 1 went into block 1 and nonce 2 into block
    // 2. Nonce 3 was never committed and must give nullopt, not an error.
    const std::pair<std::uint64_t, std::optional<std::uint64_t>> cases[] = {
        {0, 1}, {1, 1}, {2, 2}, {3, std::nullopt}};
    for (const auto& [nonce, height] : cases)
        EXPECT_EQ(store->transaction_height(hash_of(transfer(nonce))).value(), height) << nonce;
}

TEST(ChainStore, StateEntriesFollowEachBlock) {
    // Entries added, changed, unchanged and removed between blocks, validators
    // among them: the reopened store reads back exactly the head's state.
    using test::make_state;
    using test::test_address;
    const auto key = [](std::uint8_t b) { return Bytes(1952, b); };  // ML-DSA-65 size
    // From state 1 to 2, account 1 stays, 2 goes and 3 comes, while validator 7 goes and 8 changes
    // its stake and key. State 3 is empty, so every entry must disappear. In state 4, account 2
    // and validator 7 return with new values, so leftovers of the old ones would show. Entries are
    // in ascending address order, as make_state needs.
    const LedgerState states[] = {
        make_state({{test_address(1), {10, 0}}, {test_address(2), {20, 1}}},
                   {{test_address(7), {500, key(7)}}, {test_address(8), {600, key(8)}}}),
        make_state({{test_address(1), {10, 0}}, {test_address(3), {30, 0}}},
                   {{test_address(8), {650, key(9)}}}),
        make_state({}, {}),
        make_state({{test_address(2), {5, 5}}}, {{test_address(7), {1, key(1)}}}),
    };
    TempFolder folder;
    Bytes32 parent{};
    for (std::uint64_t h = 1; h <= std::size(states); ++h) {
        const LedgerState& state = states[h - 1];
        // The state is passed in so that the header's root is computed from it; the height-derived
        // state would have another root and the commit would be refused.
        const ChainStep step = chain_step(h, parent, state);
        {
            // The store is opened afresh for each block, so the changes are worked out against a
            // state read back from disk and not one kept in memory since the first commit.
            auto store = ChainStore::open(folder.path);
            ASSERT_TRUE(store.has_value()) << store.error();
            ASSERT_TRUE(store->commit_block(step.block, step.certificate, step.state).has_value());
            EXPECT_EQ(store->state(), state) << h;
        }
        auto store = ChainStore::open(folder.path);
        ASSERT_TRUE(store.has_value()) << h << ": " << store.error();
        EXPECT_EQ(store->state(), state) << h;
        parent = step.block.hash();
    }
}

TEST(ChainStore, OpenRefusesAHeadWhoseRecordsDisagree) {
    // Damage written behind the store's back, as a broken disk or a stray tool
    // would leave it: open() must refuse rather than serve a head it cannot back.
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> value;  // nothing: delete the key
        // Compared as a prefix of the error, since some reasons, such as "stored block: ", go on
        // with the decoder's own message.
        std::string reason;
    };
    // The key is the letter b and the height as eight big-endian bytes. The length 9 must be
    // given, because the text holds zero bytes that would otherwise end it after the first letter.
    const std::string height3("b\0\0\0\0\0\0\0\x03", 9);
    const std::string account("a" + test::test_address(0xa1));
    // A well-formed entry that is wrong for the head: balance 0x03ea = 1002 and nonce 2, which
    // this account had at height 2. At height 3 it has 1003 and 3, so only the state root can
    // expose it.
    const std::string account2("\0\0\0\0\0\0\x03\xea\0\0\0\0\0\0\0\x02", 16);
    std::string lower_case = account;
    // Only A to F are changed, so the key's leading letter and the digits stay. The case needs the
    // canonical address to hold an upper-case letter; without one the key would equal `account`,
    // and the error would be the root mismatch instead.
    for (char& c : lower_case)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    const std::string inconsistent = "chain store is inconsistent: ";
    const Case cases[] = {
        {"head block missing", height3, std::nullopt,
         inconsistent + "stored head: its block is missing"},
        {"head block damaged", height3, std::string("\x01garbage"),
         inconsistent + "stored block: "},
        {"certificate missing", "c" + height3.substr(1), std::nullopt,
         inconsistent + "stored head: its certificate is missing or for another block"},
        {"account missing", account, std::nullopt,
         inconsistent + "stored state: its root is not the head's state root"},
        {"account of another height", account, account2,
         inconsistent + "stored state: its root is not the head's state root"},
        {"account damaged", account, account2.substr(1),
         inconsistent + "stored state: a damaged entry"},
        {"account address not canonical", lower_case, account2,
         inconsistent + "stored state: account address: address is not canonical"},
        {"head not a height", "mhead", std::string("3"),
         inconsistent + "stored head: not a height"},
        {"other format", "mformat", std::string("other"),
         "the folder holds a chain store of another format"},
    };
    for (const Case& c : cases) {
        // The damage stays on disk, so each case gets its own folder with a fresh chain of three
        // blocks.
        TempFolder folder;
        {
            auto store = ChainStore::open(folder.path);
            ASSERT_TRUE(store.has_value()) << store.error();
            commit_chain(*store, 3);
        }
        {
            // RocksDB hands back a raw pointer; the unique_ptr closes the database at the end of
            // this scope, which must happen before ChainStore can open the folder again. Default
            // options do not create a database, so a wrong path fails here.
            rocksdb::DB* raw = nullptr;
            ASSERT_TRUE(rocksdb::DB::Open(rocksdb::Options(), folder.path.string(), &raw).ok());
            const std::unique_ptr<rocksdb::DB> db(raw);
            // RocksDB's Delete also succeeds for a key that is not there. A key that no longer
            // matches the store's layout would therefore pass here and show up below as an open()
            // that does not refuse.
            const rocksdb::Status status = c.value
                                               ? db->Put(rocksdb::WriteOptions(), c.key, *c.value)
                                               : db->Delete(rocksdb::WriteOptions(), c.key);
            ASSERT_TRUE(status.ok()) << c.name;
        }
        const auto store = ChainStore::open(folder.path);
        ASSERT_FALSE(store.has_value()) << c.name;
        EXPECT_TRUE(store.error().starts_with(c.reason)) << c.name << ": " << store.error();
    }
}

TEST(ChainStore, SafetyRecordIsReplacedAndKept) {
    TempFolder folder;
    bft::SafetyRecord first;
    first.height = 7;
    first.round = 2;
    first.step = bft::Step::Prevote;
    // Same height and round as the first but a later step, and now with a lock, so reading back
    // the old record or a mixture of the two fails the comparison.
    bft::SafetyRecord second = first;
    second.step = bft::Step::Precommit;
    second.locked_round = 2;
    second.locked_hash.fill(0x5a);
    {
        auto store = ChainStore::open(folder.path);
        ASSERT_TRUE(store.has_value()) << store.error();
        ASSERT_TRUE(store->save_safety_record(first).has_value());
        EXPECT_EQ(store->safety_record().value(), first);
        ASSERT_TRUE(store->save_safety_record(second).has_value());
    }
    auto store = ChainStore::open(folder.path);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(store->safety_record().value(), second);
    // Blocks and the safety record do not overwrite each other.
    const auto steps = commit_chain(*store, 1);
    EXPECT_EQ(store->safety_record().value(), second);
}

// Runs the writer on `folder` until it has reported `kill_after` commits (or ends
// by itself), kills it with SIGKILL, and gives the last height it reported.
std::uint64_t run_and_kill(const std::filesystem::path& folder, std::uint64_t kill_after) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    // The child's output becomes the pipe, and both original descriptors are closed so that none
    // leaks into the writer. COUNT is 200, far above the largest kill_after, so the kill normally
    // comes first. Exit status 127 means that the writer could not be started.
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(BNV_STORE_WRITER_PATH, BNV_STORE_WRITER_PATH, folder.c_str(), "200",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // By now this process has closed its own write end; if it stayed open, read would never report
    // the end of output and the loop would hang.
    std::uint64_t reported = 0;
    std::uint64_t lines = 0;
    bool killed = false;
    // A read may end in the middle of a line, so the rest is kept here: "12\n1" followed by "3\n"
    // gives 12 and then 13.
    std::string pending;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of output: the writer has ended
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
            std::uint64_t height = 0;
            std::from_chars(pending.data(), pending.data() + newline, height);
            reported = height;
            pending.erase(0, newline + 1);
            ++lines;
        }
        // Lines read after the kill were written before it: they count too.
        if (!killed && lines >= kill_after) {
            ::kill(child, SIGKILL);
            killed = true;
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // After a kill both endings are accepted, as the writer may have finished just before the
    // signal arrived. Without a kill it must have exited by itself, with status 0.
    EXPECT_TRUE(killed ? (WIFSIGNALED(status) || WIFEXITED(status)) : WIFEXITED(status));
    if (!killed) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return reported;
}

TEST(ChainStore, CommittedBlocksSurviveAWriterKilledAtRandom) {
    TempFolder folder;
    // The fixed seed repeats the same kill counts in every run; what varies is where in a commit
    // the signal lands.
    std::mt19937_64 random(20261218);
    std::uint64_t committed = 0;
    for (int round = 0; round < 5; ++round) {
        // Gives 1 to 12. At least one line is awaited, so every round gets past opening the store
        // and commits something before the kill.
        const std::uint64_t kill_after = 1 + random() % 12;
        const std::uint64_t reported = run_and_kill(folder.path, kill_after);
        SCOPED_TRACE("round " + std::to_string(round) + ", reported " + std::to_string(reported));
        // The writer goes on from the stored head, so the heights it reports must not fall below
        // what the last round left on disk.
        ASSERT_GE(reported, committed);
        committed = reported;

        auto store = ChainStore::open(folder.path);
        ASSERT_TRUE(store.has_value()) << store.error();
        const auto head = store->head();
        ASSERT_TRUE(head.has_value());
        // Nothing reported is lost; at most the block being written when the kill
        // came is there beyond it.
        ASSERT_GE(head->height, committed);
        // The writer prints a height before it starts the next block. If it is killed after
        // committing block 8 but before printing it, 7 was reported and the head is 8; the head
        // cannot be 9.
        ASSERT_LE(head->height, committed + 1);
        // Raised to the head and not left at the reported height, so that the next round also has
        // to keep a block that was committed but not reported.
        committed = head->height;
        // Heights 1..head, each intact (the block of the test chain) and the
        // child of the one before.
        Bytes32 parent{};
        // chain_step depends only on height and parent hash, so the expected chain can be rebuilt
        // here without any word from the writer process.
        for (std::uint64_t h = 1; h <= head->height; ++h) {
            const ChainStep expected = chain_step(h, parent);
            ASSERT_EQ(store->block(h).value(), expected.block) << h;
            ASSERT_EQ(store->certificate(h).value(), expected.certificate) << h;
            parent = expected.block.hash();
        }
        EXPECT_EQ(head->hash, parent);
        EXPECT_EQ(store->state(), test::state_at(head->height));
    }
}

}  // namespace
}  // namespace bnv::store
