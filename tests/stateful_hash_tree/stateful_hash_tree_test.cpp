// The account tree: its hashing twins, key generation, stateful signing,
// verification against a root, and the wiping of its secrets.

#include "bnv/stateful_hash_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <type_traits>

#include "crypto/keccak/sha3.hpp"
#include "support/vector_file.hpp"

namespace bnv {
namespace {

using Tree = AccountChainStatefulHashTree;
using test::load_vectors;

// Two copies would each carry their own leaf counter and could both sign with the same leaf. A
// one-time chain key must sign only one digest, so the tree can be moved but not copied.
static_assert(!std::is_copy_constructible_v<Tree> && !std::is_copy_assignable_v<Tree>);
// A move hands over the secrets and wipes the source, so an exception halfway could leave the key
// split between two objects.
static_assert(std::is_nothrow_move_constructible_v<Tree> &&
              std::is_nothrow_move_assignable_v<Tree>);

// Bytes step by 3 from start and wrap at 256: start 1 gives 1, 4, 7 up to 190, while start 99 ends
// at 32. Different starts differ in the first byte already, so they give different seeds.
Bytes64 sample_seed(std::uint8_t start) {
    Bytes64 seed;
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<std::uint8_t>(start + 3 * i);
    return seed;
}

Bytes32 digest_of(std::string_view text) { return sha3_256(text_bytes(text)); }

// std::span has no equality operator, so the views returned by the tree are copied into a
// container that EXPECT_EQ can compare.
Bytes to_bytes(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Chain start i of leaf q, from the tree's secret bytes.
Bytes32 chain_start(const AccountChainStatefulHashTree& tree, std::size_t q, std::size_t i) {
    Bytes32 start;
    // Leaves lie one after another, each holding its chain starts in order, 32 bytes apiece. Leaf
    // 3, chain 66 begins at 3 * kLeafSecretsSize + 2112. The view is empty once the tree is wiped
    // or moved from, and subspan past the end is undefined, so read the starts before that.
    const ByteView bytes = tree.leaf_secrets().subspan(q * Tree::kLeafSecretsSize + 32 * i, 32);
    std::copy(bytes.begin(), bytes.end(), start.begin());
    return start;
}

// `count` hex texts of 32 bytes each, cut from one concatenated hex field.
std::vector<std::string> split_values(const std::string& joined, std::size_t count) {
    // A function that returns a value cannot use ASSERT_EQ, so a wrong length is recorded here and
    // the cutting goes on. Value i covers characters 64 * i to 64 * i + 63.
    EXPECT_EQ(joined.size(), 64 * count);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(joined.substr(64 * i, 64));
    return out;
}

// Also true for an empty span, so it cannot tell cleared bytes from released ones. The tests check
// leaf_secrets() with empty() instead.
bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Changes a to z only and leaves digits alone. It would also turn "0x" into "0X", which
// verification does not strip, so callers add the prefix after calling it.
std::string upper(std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

// ---------------------------------------------------------------------------
// The tree's hashing twins.

// The tree's chain, SHA3-256 and digit twins are tested with the library root's
// in chain_functions_test.cpp; SHAKE256 is the tree's alone.
TEST(TreeHashing, ShakeOutputs) {
    EXPECT_TRUE(lms::shake256(text_bytes("seed"), 0).value().empty());
    // FIPS 202 SHAKE256 of the empty message, first 32 bytes.
    EXPECT_EQ(to_hex(lms::shake256({}, 32).value()),
              "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f");
    // SHAKE256 is an extendable-output function: the requested length does not enter the hash, so
    // a shorter output is the beginning of a longer one.
    const Bytes long_out = lms::shake256(text_bytes("seed"), 64).value();
    const Bytes short_out = lms::shake256(text_bytes("seed"), 32).value();
    ASSERT_EQ(long_out.size(), 64u);
    EXPECT_EQ(Bytes(long_out.begin(), long_out.begin() + 32), short_out);
}

// The longest output is made; one byte more, or a length no memory holds, is
// refused before anything is allocated.
TEST(TreeHashing, ShakeOutputLengthIsBounded) {
    const auto longest = lms::shake256(text_bytes("seed"), lms::kShakeMaxOutputLength);
    ASSERT_TRUE(longest.has_value());
    EXPECT_EQ(longest->size(), lms::kShakeMaxOutputLength);
    EXPECT_EQ(Bytes(longest->begin(), longest->begin() + 64),
              lms::shake256(text_bytes("seed"), 64).value());
    // Three sizes above the limit: the first one past it, one far too large to allocate, and the
    // largest size_t, where rounding up or adding to the length would wrap to a small number. All
    // must come back as the same error value.
    for (const std::size_t length : {lms::kShakeMaxOutputLength + 1, std::size_t{1} << 40,
                                     std::numeric_limits<std::size_t>::max()}) {
        const auto refused = lms::shake256(text_bytes("seed"), length);
        ASSERT_FALSE(refused.has_value()) << length;
        EXPECT_EQ(refused.error(), lms::kShakeOutputLengthError);
    }
}

// ---------------------------------------------------------------------------
// Key generation and signing against values computed independently in Python.

TEST(AccountTreeKnownAnswers, KeyGeneration) {
    for (const auto& rec : load_vectors(
             "account_tree.txt",
             {"seed", "epoch", "epoch_seed", "leaf_3_chain_66", "leaf_public_keys", "root"})) {
        SCOPED_TRACE(rec.where());
        Bytes64 seed;
        const Bytes seed_bytes = rec.bytes("seed");
        // The seed array has a fixed size, so the length must be checked with a fatal assertion
        // before std::copy writes into it.
        ASSERT_EQ(seed_bytes.size(), seed.size());
        std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
        const Tree tree = Tree::create(seed, rec.number("epoch"), 0);

        EXPECT_EQ(tree.epoch(), rec.number("epoch"));
        EXPECT_EQ(to_bytes(tree.master_seed()), seed_bytes);
        EXPECT_EQ(to_hex(tree.epoch_seed()), rec.text("epoch_seed"));
        // Fatal because chain_start indexes into these bytes on the next line and would read past
        // the end of a short buffer.
        ASSERT_EQ(tree.leaf_secrets().size(), 16 * Tree::kLeafSecretsSize);
        // Chain 66 is the last of a leaf's 67, and leaf 3 is not the first, so a mistake in either
        // the leaf stride or the chain stride shows here.
        EXPECT_EQ(to_hex(chain_start(tree, 3, 66)), rec.text("leaf_3_chain_66"));
        const auto keys = split_values(rec.text("leaf_public_keys"), 16);
        for (std::size_t q = 0; q < 16; ++q) EXPECT_EQ(to_hex(tree.leaf_public_keys()[q]), keys[q]);
        EXPECT_EQ(to_hex(tree.root()), rec.text("root"));
        EXPECT_EQ(tree.public_identity(), "0xBNV_" + rec.text("root"));
    }
}

// Each record is followed from seed to accepted signature. The expected text holds 67 chain values
// and 4 path entries, one sibling for each halving from 16 leaves to 1.
TEST(AccountTreeKnownAnswers, Signatures) {
    for (const auto& rec : load_vectors("account_tree_signatures.txt",
                                        {"seed", "epoch", "leaf", "digest", "chain_values",
                                         "auth_path", "leaf_public_key", "root"})) {
        SCOPED_TRACE(rec.where());
        Bytes64 seed;
        const Bytes seed_bytes = rec.bytes("seed");
        ASSERT_EQ(seed_bytes.size(), seed.size());
        std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
        Bytes32 digest;
        const Bytes digest_bytes = rec.bytes("digest");
        ASSERT_EQ(digest_bytes.size(), digest.size());
        std::copy(digest_bytes.begin(), digest_bytes.end(), digest.begin());

        const std::uint64_t leaf = rec.number("leaf");
        // Starting the counter at the record's leaf makes the first signature use exactly that
        // leaf, with no need to spend the ones before it.
        Tree tree = Tree::create(seed, rec.number("epoch"), leaf);
        const auto signature = tree.sign_digest(digest);
        ASSERT_TRUE(signature.has_value()) << signature.error();
        EXPECT_EQ(tree.next_leaf_index(), leaf + 1);

        EXPECT_EQ(signature->chain_values, split_values(rec.text("chain_values"), 67));
        EXPECT_EQ(signature->auth_path, split_values(rec.text("auth_path"), 4));
        EXPECT_EQ(signature->leaf_public_key, rec.text("leaf_public_key"));
        EXPECT_EQ(signature->root_hex, rec.text("root"));
        EXPECT_EQ(signature->epoch, rec.number("epoch"));
        EXPECT_EQ(signature->leaf_index, leaf);
        // Verification is static and gets the root from the record, so it needs nothing from the
        // tree that signed.
        EXPECT_TRUE(Tree::verify_signature(digest, *signature, rec.text("root")));
    }
}

// ---------------------------------------------------------------------------
// Key generation.

TEST(AccountTree, LevelsHashPairsOfChildrenUpToTheRoot) {
    const Tree tree = Tree::create(sample_seed(1), 3, 0);
    const std::size_t sizes[] = {16, 8, 4, 2, 1};
    // Sizes must hold before the loops below index into the levels: node j of one level reads
    // nodes 2j and 2j + 1 of the level beneath.
    for (std::size_t k = 0; k < kTreeLevelCount; ++k)
        ASSERT_EQ(tree.tree_level(k).size(), sizes[k]);
    // One past the top level gives an empty view rather than a failure.
    EXPECT_TRUE(tree.tree_level(kTreeLevelCount).empty());
    EXPECT_TRUE(std::equal(tree.tree_level(0).begin(), tree.tree_level(0).end(),
                           tree.leaf_public_keys().begin()));
    for (std::size_t k = 0; k + 1 < kTreeLevelCount; ++k) {
        for (std::size_t j = 0; j < sizes[k + 1]; ++j) {
            // Node 5 of level 1, for example, is the hash of leaf keys 10 and 11, left child
            // first.
            EXPECT_EQ(tree.tree_level(k + 1)[j],
                      crypto::sha3_256({tree.tree_level(k)[2 * j], tree.tree_level(k)[2 * j + 1]}))
                << "level " << k + 1 << " node " << j;
        }
    }
    EXPECT_EQ(tree.tree_level(4)[0], tree.root());

    const std::string& identity = tree.public_identity();
    // Six characters of "0xBNV_" plus 64 hex digits of the root.
    ASSERT_EQ(identity.size(), 70u);
    EXPECT_TRUE(identity.starts_with("0xBNV_"));
    EXPECT_TRUE(std::all_of(identity.begin() + 6, identity.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }));
    EXPECT_EQ(tree.leaves_per_epoch(), 16u);
}

// The starting leaf only sets the counter. Keys and root come from the seed and the epoch, so a
// tree rebuilt at leaf 9 still signs under the root that was published at leaf 0.
TEST(AccountTree, SameSeedAndEpochGiveTheSameTreeWhateverTheStartingLeaf) {
    const Tree a = Tree::create(sample_seed(5), 2, 0);
    const Tree b = Tree::create(sample_seed(5), 2, 9);
    EXPECT_EQ(b.next_leaf_index(), 9u);
    EXPECT_EQ(a.root(), b.root());
    EXPECT_EQ(a.public_identity(), b.public_identity());
    EXPECT_EQ(a.leaf_public_keys(), b.leaf_public_keys());
    EXPECT_TRUE(std::equal(a.leaf_secrets().begin(), a.leaf_secrets().end(),
                           b.leaf_secrets().begin(), b.leaf_secrets().end()));

    // Another epoch, or another seed, is another tree.
    const Tree next_epoch = Tree::create(sample_seed(5), 3, 0);
    // The epoch feeds the epoch seed, so the same master seed gives unrelated leaf keys and a new
    // root for each of these epochs.
    EXPECT_NE(to_bytes(a.epoch_seed()), to_bytes(next_epoch.epoch_seed()));
    EXPECT_NE(a.root(), next_epoch.root());
    EXPECT_NE(a.root(), Tree::create(sample_seed(6), 2, 0).root());
}

// ---------------------------------------------------------------------------
// Signing.

TEST(AccountTreeSigning, SixteenLeavesInOrderThenExhaustedWithTheCounterUnchanged) {
    Tree tree = Tree::create(sample_seed(7), 0, 0);
    const std::string root = to_hex(tree.root());
    for (std::uint64_t q = 0; q < 16; ++q) {
        SCOPED_TRACE(q);
        // Every leaf signs a different message and is checked against the one root taken before
        // signing began, which shows that signing changes the counter but not the public tree.
        const Bytes32 digest = digest_of("message " + std::to_string(q));
        const auto signature = tree.sign_digest(digest);
        ASSERT_TRUE(signature.has_value()) << signature.error();
        EXPECT_EQ(signature->leaf_index, q);
        EXPECT_EQ(tree.next_leaf_index(), q + 1);
        EXPECT_EQ(signature->chain_values.size(), 67u);
        EXPECT_EQ(signature->auth_path.size(), 4u);
        EXPECT_EQ(signature->leaf_public_key, to_hex(tree.leaf_public_keys()[q]));
        EXPECT_TRUE(Tree::verify_signature(digest, *signature, root));
    }
    // The second attempt shows that a refusal has no effect of its own: the counter stays at 16
    // and the same error returns.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto refused = tree.sign_digest(digest_of("one too many"));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "Current epoch capacity exhausted. Ratchet to next epoch.");
        EXPECT_EQ(refused.error().size(), 56u);
        EXPECT_EQ(tree.next_leaf_index(), 16u);
    }
    // Refusal leaves the secrets in place.
    EXPECT_EQ(tree.leaf_secrets().size(), 16 * Tree::kLeafSecretsSize);
}

TEST(AccountTreeSigning, StartingLeafSetsTheRemainingCapacity) {
    struct Case {
        std::uint64_t start;
        int signatures;
    };
    // Leaf 15 is the last usable one and 16 is already past the end. The largest 64-bit value
    // guards the range check itself: a test on the index plus one would wrap to 0 and let it
    // through.
    const Case cases[] = {
        {15, 1}, {16, 0}, {17, 0}, {std::numeric_limits<std::uint64_t>::max(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        Tree tree = Tree::create(sample_seed(8), 4, c.start);
        // Counts up to the first refusal. From 15, one signature moves the counter to 16 and the
        // next call fails, so the final index is the start plus the count.
        int signed_count = 0;
        while (tree.sign_digest(digest_of("x")).has_value()) ++signed_count;
        EXPECT_EQ(signed_count, c.signatures);
        EXPECT_EQ(tree.next_leaf_index(), c.start + static_cast<std::uint64_t>(c.signatures));
    }
}

// Digit 15 reveals the chain end, digit 0 the secret start itself: a digest of
// 0xFF bytes has 64 message digits of 15 and checksum digits 0, 0, 0.
TEST(AccountTreeSigning, AllOnesDigestRevealsChainEndsAndChecksumStarts) {
    Tree tree = Tree::create(sample_seed(9), 0, 2);
    Bytes32 ff;
    ff.fill(0xFF);
    const auto signature = tree.sign_digest(ff);
    ASSERT_TRUE(signature.has_value());
    // A message digit d is signed by walking its chain d steps from the secret start, here all 15.
    // A Winternitz checksum adds up 15 - d over the 64 digits, which is 0 for this digest. Its
    // largest value is 64 * 15 = 960, or 0x3C0, hence three checksum digits.
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(signature->chain_values[i],
                  to_hex(lms::chain_hash(chain_start(tree, 2, i), 0, 15)))
            << i;
    }
    for (std::size_t i = 64; i < 67; ++i)
        EXPECT_EQ(signature->chain_values[i], to_hex(chain_start(tree, 2, i))) << i;
}

// ---------------------------------------------------------------------------
// Verification.

class AccountTreeVerify : public ::testing::Test {
protected:
    // Key generation runs once for the whole suite, and the tests share its one signature.
    // Climbing from leaf 6, the node is a left child, then right, right and left, with siblings 7,
    // 2, 0 and 1, so both hashing orders are exercised. The signature is dereferenced unchecked
    // because leaf 6 is within the 16.
    static void SetUpTestSuite() {
        Tree tree = Tree::create(sample_seed(11), 5, 6);  // leaf 6 = 0b0110
        s_identity = new std::string(tree.public_identity());
        s_signature = new StatefulSignature(*tree.sign_digest(digest_of("pay 10 BNV")));
    }
    static void TearDownTestSuite() {
        delete s_signature;
        delete s_identity;
    }
    // Null until SetUpTestSuite runs and freed in TearDownTestSuite. Tests must edit a copy, since
    // a change made here would reach the tests that run later.
    static inline StatefulSignature* s_signature = nullptr;
    static inline std::string* s_identity = nullptr;
};

TEST_F(AccountTreeVerify, AcceptsTheRootInPrefixedAndUpperCaseForms) {
    const Bytes32 digest = digest_of("pay 10 BNV");
    const std::string& root = s_signature->root_hex;
    struct Case {
        std::string expected_root;
        bool valid;
    };
    // The root is compared after leading "0x" pairs are removed and case is ignored. The prefix
    // match itself is exact, so "0X" stays and makes the text invalid. Texts that are not 64
    // digits after stripping are refused, including the empty one.
    const Case cases[] = {
        {root, true},
        {"0x" + root, true},
        {upper(root), true},
        {"0x0x" + upper(root), true},  // every leading "0x" goes
        {"0X" + root, false},
        {*s_identity, false},  // "0xBNV_" + root: only "0x" is stripped
        {root.substr(0, 62), false},
        {root + "00", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tree::verify_signature(digest, *s_signature, c.expected_root), c.valid)
            << c.expected_root;
}

TEST_F(AccountTreeVerify, TamperedOrMalformedSignaturesAreRejected) {
    const Bytes32 digest = digest_of("pay 10 BNV");
    const std::string root = s_signature->root_hex;
    // A well-formed 64-digit value, so the cases that use it fail because the hashes disagree and
    // not because of the shape checks.
    const std::string other_value = to_hex(digest_of("not a chain value"));
    using Edit = std::function<void(StatefulSignature&, Bytes32&)>;
    struct Case {
        const char* name;
        // std::function rather than a plain function pointer, because some of the edits capture
        // other_value.
        Edit edit;
        bool valid;
    };
    // Only the low four bits of leaf_index choose left or right on a four-entry path: 6 ^ 16 = 22
    // still ends in 0110 and passes, while 6 ^ 1 = 7 puts the first sibling on the wrong side.
    // root_hex is ignored because the climb is compared with the root the caller passes. A changed
    // digest bit alters a chain digit, so the rebuilt leaf key no longer matches.
    const Case cases[] = {
        {"unchanged", [](StatefulSignature&, Bytes32&) {}, true},
        // Letter case and the fields verification ignores.
        {"upper-case chain values",
         [](StatefulSignature& s, Bytes32&) {
             for (auto& v : s.chain_values) v = upper(v);
         },
         true},
        {"upper-case auth path",
         [](StatefulSignature& s, Bytes32&) {
             for (auto& v : s.auth_path) v = upper(v);
         },
         true},
        {"upper-case leaf key",
         [](StatefulSignature& s, Bytes32&) { s.leaf_public_key = upper(s.leaf_public_key); },
         true},
        {"other epoch", [](StatefulSignature& s, Bytes32&) { s.epoch += 1; }, true},
        {"other root_hex", [&](StatefulSignature& s, Bytes32&) { s.root_hex = other_value; }, true},
        {"leaf index bit 4", [](StatefulSignature& s, Bytes32&) { s.leaf_index ^= 16; }, true},
        {"leaf index bit 63", [](StatefulSignature& s, Bytes32&) { s.leaf_index ^= 1ull << 63; },
         true},
        // Shape.
        {"66 chain values", [](StatefulSignature& s, Bytes32&) { s.chain_values.pop_back(); },
         false},
        {"68 chain values",
         [](StatefulSignature& s, Bytes32&) { s.chain_values.push_back(s.chain_values.back()); },
         false},
        {"0x on a chain value",
         [](StatefulSignature& s, Bytes32&) { s.chain_values[5] = "0x" + s.chain_values[5]; },
         false},
        {"62 digits", [](StatefulSignature& s, Bytes32&) { s.chain_values[5].resize(62); }, false},
        {"66 digits", [](StatefulSignature& s, Bytes32&) { s.chain_values[5] += "00"; }, false},
        {"odd length", [](StatefulSignature& s, Bytes32&) { s.chain_values[66].pop_back(); },
         false},
        {"non-hex digit", [](StatefulSignature& s, Bytes32&) { s.chain_values[0][7] = 'g'; },
         false},
        {"auth entry 62 digits", [](StatefulSignature& s, Bytes32&) { s.auth_path[3].resize(62); },
         false},
        {"auth entry non-hex", [](StatefulSignature& s, Bytes32&) { s.auth_path[1][0] = 'z'; },
         false},
        {"leaf key with 0x",
         [](StatefulSignature& s, Bytes32&) { s.leaf_public_key = "0x" + s.leaf_public_key; },
         false},
        // Values.
        {"other chain value",
         [&](StatefulSignature& s, Bytes32&) { s.chain_values[40] = other_value; }, false},
        {"other leaf key", [&](StatefulSignature& s, Bytes32&) { s.leaf_public_key = other_value; },
         false},
        {"other auth entry", [&](StatefulSignature& s, Bytes32&) { s.auth_path[2] = other_value; },
         false},
        {"auth entries swapped",
         [](StatefulSignature& s, Bytes32&) { std::swap(s.auth_path[0], s.auth_path[1]); }, false},
        {"auth path shortened", [](StatefulSignature& s, Bytes32&) { s.auth_path.pop_back(); },
         false},
        {"digest bit 0", [](StatefulSignature&, Bytes32& d) { d[0] ^= 0x01; }, false},
        {"digest bit 255", [](StatefulSignature&, Bytes32& d) { d[31] ^= 0x80; }, false},
        {"leaf index bit 0", [](StatefulSignature& s, Bytes32&) { s.leaf_index ^= 1; }, false},
        {"leaf index bit 1", [](StatefulSignature& s, Bytes32&) { s.leaf_index ^= 2; }, false},
        {"leaf index bit 2", [](StatefulSignature& s, Bytes32&) { s.leaf_index ^= 4; }, false},
        {"leaf index bit 3", [](StatefulSignature& s, Bytes32&) { s.leaf_index ^= 8; }, false},
    };
    for (const Case& c : cases) {
        // Both the signature and the digest are copied, because an edit may change either and the
        // originals serve the next case.
        StatefulSignature signature = *s_signature;
        Bytes32 d = digest;
        c.edit(signature, d);
        EXPECT_EQ(Tree::verify_signature(d, signature, root), c.valid) << c.name;
    }
}

// With no path entries the climb ends at the leaf key: only that key's hex is
// accepted as the root.
TEST_F(AccountTreeVerify, EmptyAuthPathEndsAtTheLeafKey) {
    const Bytes32 digest = digest_of("pay 10 BNV");
    StatefulSignature signature = *s_signature;
    // With no siblings there is nothing to hash and no side to choose, so the leaf key is compared
    // with the expected root directly. The length of the path is not fixed by verification; the
    // root it must reach settles it.
    signature.auth_path.clear();
    EXPECT_TRUE(Tree::verify_signature(digest, signature, signature.leaf_public_key));
    EXPECT_TRUE(Tree::verify_signature(digest, signature, "0x" + upper(signature.leaf_public_key)));
    EXPECT_FALSE(Tree::verify_signature(digest, signature, signature.root_hex));
}

// ---------------------------------------------------------------------------
// Secrets.

TEST(AccountTreeSecrets, WipeClearsSecretsKeepsPublicValuesAndRefusesToSign) {
    Tree tree = Tree::create(sample_seed(13), 1, 3);
    // These are copies, not references into the tree. Comparing the tree with its own storage
    // after the wipe would succeed even if the public values had been cleared too.
    const Bytes32 root = tree.root();
    const std::string identity = tree.public_identity();
    const auto keys = tree.leaf_public_keys();
    const Bytes32 level1_node = tree.tree_level(1)[5];

    for (int round = 0; round < 2; ++round) {  // wiping twice is harmless
        tree.wipe_secrets();
        EXPECT_TRUE(all_zero(tree.master_seed()));
        EXPECT_TRUE(all_zero(tree.epoch_seed()));
        EXPECT_TRUE(tree.leaf_secrets().empty());
        EXPECT_EQ(tree.root(), root);
        EXPECT_EQ(tree.public_identity(), identity);
        EXPECT_EQ(tree.leaf_public_keys(), keys);
        EXPECT_EQ(tree.tree_level(1)[5], level1_node);
        EXPECT_EQ(tree.epoch(), 1u);

        // Leaf 3 is still free, so the refusal comes from the missing secrets and must carry the
        // wiped error, not the capacity one. The counter does not move.
        const auto refused = tree.sign_digest(digest_of("after wipe"));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), kTreeSecretsWipedError);
        EXPECT_EQ(tree.next_leaf_index(), 3u);
    }
}

TEST(AccountTreeSecrets, MoveCarriesTheSecretsAndWipesTheSource) {
    const Bytes32 digest = digest_of("moved");
    // Signing uses no randomness, so a second tree from the same seed gives the exact signature
    // the moved tree must produce.
    Tree twin = Tree::create(sample_seed(17), 0, 0);
    const auto expected = twin.sign_digest(digest);
    ASSERT_TRUE(expected.has_value());

    Tree source = Tree::create(sample_seed(17), 0, 0);
    Tree moved(std::move(source));
    EXPECT_TRUE(all_zero(source.master_seed()));  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(all_zero(source.epoch_seed()));
    EXPECT_TRUE(source.leaf_secrets().empty());
    // A moved-from tree can still be called: it behaves like a wiped one and returns an error
    // instead of signing with cleared bytes.
    const auto refused = source.sign_digest(digest);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kTreeSecretsWipedError);

    // Move assignment replaces the target's tree; the source is wiped again.
    Tree target = Tree::create(sample_seed(99), 0, 0);
    target = std::move(moved);
    EXPECT_TRUE(moved.leaf_secrets().empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(all_zero(moved.master_seed()));
    const auto signature = target.sign_digest(digest);
    ASSERT_TRUE(signature.has_value());
    // Whole signatures are compared, including leaf index 0 and the root, so the counter and the
    // public tree must have travelled through both moves along with the secrets.
    EXPECT_EQ(*signature, *expected);
    EXPECT_EQ(to_bytes(target.master_seed()), to_bytes(sample_seed(17)));
}

}  // namespace
}  // namespace bnv
