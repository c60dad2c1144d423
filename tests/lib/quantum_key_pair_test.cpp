// The hash-chain key pair: derivation, signatures, tampering, wiping and moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <type_traits>

#include "bnv/lib.hpp"
#include "support/vector_file.hpp"

namespace bnv {
namespace {

// The tests build key pairs from known seeds, so results repeat from run to run, and check them
// against recorded vectors, altered signatures, or the chain starts that the key itself exposes.
// Small helpers cut 32-byte values out of a flat run of bytes, which lets a signature entry be
// compared with chain_hash applied to the matching start. Signing needs the secrets, while
// verification takes just the digest, the signature and the public key; the wipe and move tests
// rest on that split. These assertions fix at compile time that a key pair can be moved but not
// copied.
static_assert(!std::is_copy_constructible_v<QuantumKeyPair>);
static_assert(!std::is_copy_assignable_v<QuantumKeyPair>);
static_assert(std::is_nothrow_move_constructible_v<QuantumKeyPair>);
static_assert(std::is_nothrow_move_assignable_v<QuantumKeyPair>);

Bytes32 filled(std::uint8_t value) {
    Bytes32 b;
    b.fill(value);
    return b;
}

// Value i of 32-byte values back to back: a signature entry or a chain start.
Bytes32 entry(ByteView values, std::size_t i) {
    // There is no bounds check, so the caller must keep 32 * i + 32 within the view. For a
    // 2144-byte signature the last valid i is 66, which reads bytes 2112 to 2143.
    Bytes32 e;
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(32 * i), 32, e.begin());
    return e;
}

// An empty needle counts as found in a non-empty haystack, because std::search then returns the
// beginning.
bool contains(std::span<const std::uint8_t> haystack, std::span<const std::uint8_t> needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

TEST(QuantumKeyPair, KnownAnswersFromSeed) {
    const auto records =
        test::load_vectors("quantum_key_pair.txt", {"seed", "public_key", "digest", "signature"});
    // The exact count also stops an empty or shortened vector file from passing with a loop that
    // checks little or nothing.
    ASSERT_EQ(records.size(), 3u);
    for (const auto& rec : records) {
        SCOPED_TRACE(rec.where());
        Bytes32 seed, digest;
        const Bytes seed_bytes = rec.bytes("seed"), digest_bytes = rec.bytes("digest");
        // The sizes must be asserted before the copies below: std::copy has no limit of its own
        // and would write past the 32-byte arrays if a record were longer.
        ASSERT_EQ(seed_bytes.size(), 32u);
        ASSERT_EQ(digest_bytes.size(), 32u);
        std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
        std::copy(digest_bytes.begin(), digest_bytes.end(), digest.begin());

        const QuantumKeyPair key = QuantumKeyPair::from_seed(seed);
        EXPECT_EQ(to_hex(key.public_key()), rec.text("public_key"));
        EXPECT_EQ(key.address(), address_of_public_key(key.public_key()));
        EXPECT_TRUE(std::ranges::equal(key.seed(), seed));
        const auto signature = key.sign(digest);
        ASSERT_TRUE(signature.has_value());
        EXPECT_EQ(to_hex(*signature), rec.text("signature"));
        EXPECT_TRUE(QuantumKeyPair::verify(digest, *signature, key.public_key()));
    }
}

// Mostly high digits keep the 2144 verifications of the alteration sweep cheap
// (verification walks 15 - d steps per chain), while the last bytes and the
// checksum (0, 3, 12) still give chains that are verified from digits 0, 3, 5,
// 10, 12 and 15.
Bytes32 mostly_high_digest() {
    Bytes32 d = filled(0xFF);
    // The last four bytes supply the low and middle digits: 0x00 gives 0 and 0, 0x0F gives 0 and
    // 15, 0xF0 gives 15 and 0, and 0x5A gives 5 and 10.
    d[28] = 0x00;
    d[29] = 0x0F;
    d[30] = 0xF0;
    d[31] = 0x5A;
    return d;
}

// GoogleTest constructs a new fixture for each test, so a test may alter its copies without
// affecting another.
class QuantumKeyPairSignature : public ::testing::Test {
protected:
    const QuantumKeyPair key = QuantumKeyPair::from_seed(filled(0x42));
    const Bytes32 digest = mostly_high_digest();
    // This member must stay below key and digest: members are initialised in order of declaration,
    // and this initialiser reads both.
    const QuantumSignature signature = key.sign(digest).value();
};

TEST_F(QuantumKeyPairSignature, EveryOneByteAlterationIsRejected) {
    ASSERT_TRUE(QuantumKeyPair::verify(digest, signature, key.public_key()));
    for (std::size_t i = 0; i < signature.size(); ++i) {
        QuantumSignature altered = signature;
        // The flipped bit moves with the index, so all eight positions are covered: byte 0 has bit
        // 0 flipped, byte 13 has bit 5 flipped (mask 0x20). The mask is never zero, so the copy
        // always differs from the signature.
        altered[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        EXPECT_FALSE(QuantumKeyPair::verify(digest, altered, key.public_key())) << "byte " << i;
    }
    for (std::size_t i = 0; i < 32; ++i) {
        Bytes32 other_digest = digest, other_key = key.public_key();
        // For a byte of 0xFF this gives 0x7F: its high digit drops from 15 to 7, and the checksum
        // over the digits changes with it.
        other_digest[i] ^= 0x80;
        other_key[i] ^= 0x01;
        EXPECT_FALSE(QuantumKeyPair::verify(other_digest, signature, key.public_key())) << i;
        EXPECT_FALSE(QuantumKeyPair::verify(digest, signature, other_key)) << i;
    }
    const QuantumKeyPair other = QuantumKeyPair::from_seed(filled(0x43));
    EXPECT_FALSE(QuantumKeyPair::verify(digest, signature, other.public_key()));
}

TEST_F(QuantumKeyPairSignature, WrongLengthsAreRejected) {
    Bytes longer(signature.begin(), signature.end());
    longer.push_back(0);
    const ByteView whole(signature);
    // The lengths tried are 2143, 2145, 0 and 32, the last being one whole entry. The views do not
    // own their bytes, so longer has to outlive the loop.
    for (ByteView candidate : {whole.first(2143), ByteView(longer), ByteView{}, whole.first(32)})
        EXPECT_FALSE(QuantumKeyPair::verify(digest, candidate, key.public_key()))
            << candidate.size();
}

// Digit 0 reveals the chain start, digit 15 the chain end.
TEST(QuantumKeyPair, ExtremeDigestsRevealStartsAndEnds) {
    const QuantumKeyPair key = QuantumKeyPair::from_seed(filled(7));
    // This has to hold before start(i) is used, since entry reads without checking the length.
    ASSERT_EQ(key.private_chains().size(), kChainCount * 32);
    const auto start = [&](std::size_t i) { return entry(key.private_chains(), i); };

    // Each of the 64 zero digits adds 15 to the checksum, giving 960 = 0x3C0, hence the last three
    // digits 3, 12 and 0.
    const QuantumSignature zeros = key.sign(Bytes32{}).value();  // digits 0.., then 3, 12, 0
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(entry(zeros, i), start(i)) << i;
    EXPECT_EQ(entry(zeros, 64), chain_hash(start(64), 0, 3));
    EXPECT_EQ(entry(zeros, 65), chain_hash(start(65), 0, 12));
    EXPECT_EQ(entry(zeros, 66), start(66));

    // With all 64 digits at 15 the checksum is 0, so the three checksum chains are not advanced
    // and their starts appear unchanged.
    const QuantumSignature ones = key.sign(filled(0xFF)).value();  // digits 15.., then 0, 0, 0
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ(entry(ones, i), chain_hash(start(i), 0, 15)) << i;
    for (std::size_t i = 64; i < 67; ++i) EXPECT_EQ(entry(ones, i), start(i)) << i;
}

TEST(QuantumKeyPair, SameSeedSameKeyOneByteOffUnrelated) {
    const QuantumKeyPair a = QuantumKeyPair::from_seed(filled(9));
    const QuantumKeyPair b = QuantumKeyPair::from_seed(filled(9));
    EXPECT_EQ(a.public_key(), b.public_key());
    EXPECT_EQ(a.address(), b.address());
    EXPECT_TRUE(std::ranges::equal(a.seed(), b.seed()));
    EXPECT_TRUE(std::ranges::equal(a.private_chains(), b.private_chains()));

    Bytes32 seed = filled(9);
    seed[31] = 8;
    const QuantumKeyPair c = QuantumKeyPair::from_seed(seed);
    EXPECT_NE(a.public_key(), c.public_key());
    EXPECT_NE(a.address(), c.address());
    // Comparing chain by chain is stricter than comparing the whole run, which would already
    // differ if a single chain did.
    for (std::size_t i = 0; i < kChainCount; ++i)
        EXPECT_NE(entry(a.private_chains(), i), entry(c.private_chains(), i));
}

TEST(QuantumKeyPair, WipedKeyKeepsItsPublicPartsAndRefusesToSign) {
    QuantumKeyPair key = QuantumKeyPair::from_seed(filled(5));
    const Bytes32 digest = sha3_256(text_bytes("before"));
    const QuantumSignature before = key.sign(digest).value();
    // The public key and address are copied before the wipe, so the later comparisons do not read
    // both sides from the wiped object.
    const Bytes32 public_key = key.public_key();
    const std::string address = key.address();

    key.wipe_secrets();
    // The two secrets look different after a wipe: the seed keeps its length and reads as 32 zero
    // bytes, while the chain starts become an empty view.
    EXPECT_TRUE(std::ranges::equal(key.seed(), Bytes32{}));
    EXPECT_TRUE(key.private_chains().empty());
    EXPECT_EQ(key.public_key(), public_key);
    EXPECT_EQ(key.address(), address);
    EXPECT_TRUE(QuantumKeyPair::verify(digest, before, key.public_key()));

    for (int attempt = 0; attempt < 2; ++attempt) {  // the refusal changes nothing
        const auto refused = key.sign(digest);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), kKeyPairWipedError);
        EXPECT_EQ(key.public_key(), public_key);
        EXPECT_TRUE(key.private_chains().empty());
    }
    key.wipe_secrets();  // wiping twice is harmless
    EXPECT_TRUE(key.private_chains().empty());
}

TEST(QuantumKeyPair, MovesCarryTheSecretsAndWipeTheSource) {
    const Bytes32 digest = sha3_256(text_bytes("moved"));
    QuantumKeyPair source = QuantumKeyPair::from_seed(filled(1));
    const QuantumSignature expected = source.sign(digest).value();

    QuantumKeyPair moved(std::move(source));
    // Signing the same digest with the same key gives the same bytes, so equality shows that the
    // chain starts arrived intact.
    EXPECT_EQ(moved.sign(digest).value(), expected);
    EXPECT_TRUE(std::ranges::equal(moved.seed(), filled(1)));
    EXPECT_TRUE(std::ranges::equal(source.seed(), Bytes32{}));  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(source.private_chains().empty());
    EXPECT_EQ(source.sign(digest).error(), kKeyPairWipedError);

    QuantumKeyPair target = QuantumKeyPair::from_seed(filled(2));
    // The target already holds a key from another seed, so this also checks that assignment
    // replaces existing secrets.
    target = std::move(moved);
    EXPECT_EQ(target.sign(digest).value(), expected);
    EXPECT_TRUE(moved.private_chains().empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(std::ranges::equal(moved.seed(), Bytes32{}));
}

// The destructor's stores must survive the end of the object's lifetime. The seed
// is held in the object itself; the chain starts are on the heap, in a Secret<>
// that wipes them before it frees them.
TEST(QuantumKeyPair, DestructionLeavesNoSecretInItsStorage) {
    const Bytes32 seed = sha3_256(text_bytes("distinctive seed"));
    // The array outlives the key placed in it, so its bytes can still be inspected after the
    // destructor has run. The alignas is needed because a byte array alone need not be aligned for
    // the key type.
    alignas(QuantumKeyPair) std::array<std::uint8_t, sizeof(QuantumKeyPair)> storage{};
    auto* key = new (storage.data()) QuantumKeyPair(QuantumKeyPair::from_seed(seed));
    // Finding the seed first gives the final check its meaning; without it, a seed held elsewhere
    // would make that check pass for no reason.
    ASSERT_TRUE(contains(storage, seed));

    // The destructor is called directly because the storage belongs to the array; delete would try
    // to free it.
    key->~QuantumKeyPair();
    EXPECT_FALSE(contains(storage, seed));
}

}  // namespace
}  // namespace bnv
