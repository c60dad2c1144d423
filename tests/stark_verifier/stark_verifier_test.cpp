// State proofs: trace chaining and folding, the recursive root, and verification.

#include "bnv/stark_verifier.hpp"

#include <gtest/gtest.h>

#include "crypto/keccak/sha3.hpp"

namespace bnv {
namespace {

using V = PostQuantumSTARKVerifier;

// Sixty-four hex digits decode to 32 bytes, the width of one digest. The zero string also fills
// the transaction field when a trace has no transactions.
const std::string kZeros(64, '0');
const std::string kOnes(64, '1');

// Parent of two trace nodes, hashed over the raw bytes of l followed by those of r. Swapping the
// arguments gives another digest, so the expected trees below must keep left-to-right order.
Bytes32 pair(const Bytes32& l, const Bytes32& r) { return crypto::sha3_256({l, r}); }

// Literal digests pin the byte format. The folding test builds its expectation with the library's
// own hash_trace_step, so a change inside that function would move both sides there and show up
// only against fixed values like these. One transaction needs no pairing: the trace root is its
// step digest.
TEST(StateProof, GenesisBlockGivesThePublishedRoots) {
    const std::vector<std::string> txs{"tx_mock_hash_001"};
    const StarkProof proof = V::generate_state_stark_proof(kZeros, kOnes, txs, 1);
    EXPECT_EQ(proof.trace_root, "c03d63ac3eaa6c974da196610d826480284a6ad836dd3dda3058cb4b9fbf5e35");
    EXPECT_EQ(proof.recursive_root,
              "2399fcdf40b31a6a1a254c7716c567393e829dc5d88cbd34f3c47b27f8ecb7d5"
              "5323aefedf5bbb6861d1a0fe3a9db69cb205572181e7e9d0677e7a9e0b708d43");
    EXPECT_EQ(proof.proof_version, "PQ-STARK-FRI-v2");
    EXPECT_EQ(proof.tx_count, 1u);
    EXPECT_EQ(proof.block_height, 1u);
    EXPECT_TRUE(V::verify_state_stark_proof(proof));
}

// The trace root for 0, 1, 2, 3 and 5 transactions, rebuilt from the steps.
TEST(StateProof, TraceFoldsPairwiseAndRepeatsTheLastOfAnOddLevel) {
    const std::string prev = "0xaa";
    const std::string next = "bb";
    const std::vector<std::string> all{"t1", "0x01", "t3", "t4", "T5"};

    // Chained steps: the state of step k + 1 is step k's digest.
    std::vector<Bytes32> steps;
    std::string state = prev;
    // One chain of five serves every case, because a step depends only on its own transaction and
    // the ones before it. The first three digests here are also the steps of a three-transaction
    // trace.
    for (const auto& tx : all) {
        steps.push_back(V::hash_trace_step(state, tx, next));
        state = to_hex(steps.back());
    }
    const auto& s = steps;
    const Bytes32 empty_step = V::hash_trace_step(prev, kZeros, next);
    struct Case {
        std::size_t count;
        Bytes32 root;
    };
    // With five transactions s[4] appears four times: it is doubled to make six steps, which give
    // three pairs, and the last pair, (s[4], s[4]), is doubled again to make four. With none, the
    // root is the digest of the single empty step.
    const Case cases[] = {
        {0, empty_step},
        {1, s[0]},
        {2, pair(s[0], s[1])},
        {3, pair(pair(s[0], s[1]), pair(s[2], s[2]))},
        // 5 -> 6 -> 3 -> 4 -> 2 -> 1
        {5,
         pair(pair(pair(s[0], s[1]), pair(s[2], s[3])), pair(pair(s[4], s[4]), pair(s[4], s[4])))},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> txs(all.begin(), all.begin() + static_cast<long>(c.count));
        const StarkProof proof = V::generate_state_stark_proof(prev, next, txs, 7);
        EXPECT_EQ(proof.trace_root, to_hex(c.root)) << c.count << " transactions";
        EXPECT_EQ(proof.tx_count, c.count);
    }
    // The empty trace's middle field is 32 zero bytes.
    EXPECT_EQ(empty_step, crypto::sha3_256({Bytes{0xaa}, Bytes32{}, Bytes{0xbb}}));
}

TEST(StateProof, RecursiveRootBindsHeightRootsAndTraceRoot) {
    const std::vector<std::string> txs{"ab", "cd"};
    const StarkProof proof =
        V::generate_state_stark_proof("0x0x1234", "zz", txs, 0x0102030405060708);
    const Bytes trace = *from_hex(proof.trace_root);
    // The height goes in as eight bytes, highest first, so its digits read 1 to 8. Both leading
    // "0x" are dropped from the previous root, leaving 0x12, 0x34, while "zz" is not hex and is
    // hashed as text. The trace root enters as decoded bytes, not as its hex text.
    const Bytes64 expected = crypto::sha3_512(
        {Bytes{1, 2, 3, 4, 5, 6, 7, 8}, Bytes{0x12, 0x34}, text_bytes("zz"), trace});
    EXPECT_EQ(proof.recursive_root, to_hex(expected));
    EXPECT_EQ(proof.prev_state_root, "0x0x1234");  // stored as given
}

TEST(StateProof, HexFieldsHashTheSameWhateverTheirSpelling) {
    const std::vector<std::string> a{"0xABCD"};
    const std::vector<std::string> b{"abcd"};
    const StarkProof p1 = V::generate_state_stark_proof("0x" + kOnes, "AbCd", a, 3);
    const StarkProof p2 = V::generate_state_stark_proof(kOnes, "abcd", b, 3);
    EXPECT_EQ(p1.trace_root, p2.trace_root);
    EXPECT_EQ(p1.recursive_root, p2.recursive_root);
    EXPECT_NE(p1.prev_state_root, p2.prev_state_root);

    // Each step hashes the digest before it, so swapping two transactions changes both steps and
    // the root.
    const std::vector<std::string> ab{"a1", "b2"};
    const std::vector<std::string> ba{"b2", "a1"};
    EXPECT_NE(V::generate_state_stark_proof(kZeros, kOnes, ab, 1).trace_root,
              V::generate_state_stark_proof(kZeros, kOnes, ba, 1).trace_root);
}

class ProofVerification : public testing::Test {
protected:
    // txs must stay declared above proof: members are initialised in declaration order, and
    // proof's initialiser reads txs.
    const std::vector<std::string> txs{"tx1", "0xfeed"};
    const StarkProof proof = V::generate_state_stark_proof("0xAbC123", "state_two", txs, 42);
};

// The expected roots are compared with the proof's as text. "AbC123" would hash like "0xAbC123"
// but is still refused, since the comparison drops no prefix.
TEST_F(ProofVerification, ExpectedHeightAndRootsMustMatchIgnoringCaseOnly) {
    struct Case {
        std::string prev;
        std::string next;
        std::uint64_t height;
        bool ok;
    };
    const Case cases[] = {
        {"0xAbC123", "state_two", 42, true},
        {"0XABC123", "STATE_TWO", 42, true},  // letters fold, the proof's own copies are hashed
        {"0xAbC123", "state_two", 41, false},
        {"0xAbC123", "state_two", 43, false},
        {"AbC123", "state_two", 42, false},  // no prefix is removed
        {"0xAbC123 ", "state_two", 42, false},
        {"0xAbC123", "state_twO!", 42, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(V::verify_stark_proof(proof, c.prev, c.next, c.height), c.ok)
            << c.prev << " " << c.next << " " << c.height;
    }
}

TEST_F(ProofVerification, TamperedFields) {
    struct Case {
        const char* name;
        void (*tamper)(StarkProof&);
        bool ok;
    };
    // Roots are read as hex, so letter case is free, and tx_count and proof_version are not inputs
    // to the recursive root. The other edits change a hashed input or the stored result. A prefix
    // on the trace root is refused, though the state roots may carry one.
    const Case cases[] = {
        {"untouched", [](StarkProof&) {}, true},
        {"recursive root upper case",
         [](StarkProof& p) {
             for (char& c : p.recursive_root) c = static_cast<char>(std::toupper(c));
         },
         true},
        {"trace root upper case",
         [](StarkProof& p) {
             for (char& c : p.trace_root) c = static_cast<char>(std::toupper(c));
         },
         true},
        {"tx_count and version",
         [](StarkProof& p) {
             p.tx_count = 99;
             p.proof_version = "other";
         },
         true},
        {"recursive root digit", [](StarkProof& p) { p.recursive_root[5] ^= 1; }, false},
        {"recursive root shortened", [](StarkProof& p) { p.recursive_root.pop_back(); }, false},
        {"recursive root lengthened", [](StarkProof& p) { p.recursive_root += "0"; }, false},
        {"trace root other hex", [](StarkProof& p) { p.trace_root = std::string(64, 'e'); }, false},
        {"trace root prefixed", [](StarkProof& p) { p.trace_root = "0x" + p.trace_root; }, false},
        {"height", [](StarkProof& p) { p.block_height += 1; }, false},
        {"prev root", [](StarkProof& p) { p.prev_state_root = "0xAbC124"; }, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one edit from leaking into the next.
        StarkProof p = proof;
        c.tamper(p);
        EXPECT_EQ(V::verify_state_stark_proof(p), c.ok) << c.name;
    }
}

}  // namespace
}  // namespace bnv
