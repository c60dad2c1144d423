// The two sets of hashing functions, the library root's (account key chains) and
// the account tree's twins, run through the same cases: they differ only in the
// chain tag they hash.

#include <gtest/gtest.h>

#include <algorithm>

#include "bnv/lib.hpp"
#include "bnv/stateful_hash_tree.hpp"
#include "crypto/keccak/sha3.hpp"

namespace bnv {
namespace {

// Declared ahead because each set names the other one as Other.
struct TreeChainFunctions;

// Puts free functions behind one common interface, so that a typed test can take the whole set as
// a parameter. The bnv:: in each body is needed: without it the call would find the member of the
// same name and recurse.
struct AccountChainFunctions {
    using Other = TreeChainFunctions;
    static constexpr std::string_view kTag = kChainTag;
    static Bytes32 chain_hash(Digest32View v, std::uint64_t start, std::uint64_t steps) {
        return bnv::chain_hash(v, start, steps);
    }
    static Bytes32 sha3_256(ByteView data) { return bnv::sha3_256(data); }
    static DigitList to_base_w(Digest32View digest) { return bnv::to_base_w(digest); }
};

struct TreeChainFunctions {
    using Other = AccountChainFunctions;
    static constexpr std::string_view kTag = lms::kTreeChainTag;
    static Bytes32 chain_hash(Digest32View v, std::uint64_t start, std::uint64_t steps) {
        return lms::chain_hash(v, start, steps);
    }
    static Bytes32 sha3_256(ByteView data) { return lms::sha3_256(data); }
    static DigitList to_base_w(Digest32View digest) { return lms::to_base_w(digest); }
};

// Holds no state; it only gives the typed tests a suite to be instantiated from, once per function
// set.
template <typename Functions>
class ChainFunctions : public testing::Test {};

// Gives the instances readable names in the test output, where the default would be their index.
class SetNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, AccountChainFunctions> ? "Account" : "Tree";
    }
};

using FunctionSets = testing::Types<AccountChainFunctions, TreeChainFunctions>;
TYPED_TEST_SUITE(ChainFunctions, FunctionSets, SetNames);

// Steps by 31 modulo 256. As 31 is odd, the 32 bytes are all different, so a swapped or misplaced
// byte changes the hash input.
Bytes32 sample_value(std::uint8_t seed) {
    Bytes32 v;
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(seed + 31 * i);
    return v;
}

// One step written out with the generic sponge: the lane-level walk must hash
// exactly value || tag || BE16(position), only the low 16 bits of the position,
// and its own tag, not the other set's.
TYPED_TEST(ChainFunctions, OneStepIsSha3OfValueTagAndBigEndianPosition) {
    using F = TypeParam;
    const Bytes32 v = sample_value(3);
    // 0x1234 has two different bytes, 0x12 then 0x34, so it tells the byte orders apart, which 0
    // and 65535 cannot.
    for (std::uint64_t position : {0ull, 1ull, 14ull, 0x1234ull, 65535ull}) {
        SCOPED_TRACE(position);
        const std::array<std::uint8_t, 2> be16{static_cast<std::uint8_t>(position >> 8),
                                               static_cast<std::uint8_t>(position)};
        const Bytes32 step = F::chain_hash(v, position, 1);
        EXPECT_EQ(step, crypto::sha3_256({v, text_bytes(F::kTag), be16}));
        // For 0x1234 this passes 0x11234, whose low 16 bits are the same.
        EXPECT_EQ(F::chain_hash(v, position + 65536, 1), step);
        EXPECT_NE(F::Other::chain_hash(v, position, 1), step);
    }
    EXPECT_NE(F::chain_hash(v, 5, 1), F::chain_hash(v, 6, 1));
}

// With d = 4 the walk takes 4 steps from position 0, then 11 from position 4, and must end where
// 15 steps in one go do. The start of the second piece has to be d, because the position is part
// of what each step hashes. At d = 0 and d = 15 one of the pieces is empty.
TYPED_TEST(ChainFunctions, WalksInPiecesAndZeroStepsReturnTheValue) {
    using F = TypeParam;
    const Bytes32 v = sample_value(9);
    EXPECT_EQ(F::chain_hash(v, 0, 0), v);
    EXPECT_EQ(F::chain_hash(v, 12345, 0), v);
    const Bytes32 end = F::chain_hash(v, 0, 15);
    for (std::uint64_t d = 0; d <= 15; ++d)
        EXPECT_EQ(F::chain_hash(F::chain_hash(v, 0, d), d, 15 - d), end) << "d = " << d;
}

TYPED_TEST(ChainFunctions, BaseWDigitsAndChecksum) {
    Bytes32 ff;
    ff.fill(0xFF);
    Bytes32 mixed{};
    mixed[0] = 0x12;
    mixed[1] = 0x34;
    struct Case {
        const char* name;
        Bytes32 digest;
        std::array<std::uint64_t, 3> checksum;
    };
    // The checksum c is the sum of 15 minus the digit over 64 digits, so at most 64 * 15 = 960. It
    // is written as three base-16 digits, high one first: 960 is 0x3C0, giving 3, 12, 0. The
    // digits 1, 2, 3 and 4 take off 10, and 950 is 0x3B6, giving 3, 11, 6.
    const Case cases[] = {
        {"zeros", Bytes32{}, {3, 12, 0}},  // c = 960
        {"ones", ff, {0, 0, 0}},           // c = 0
        {"0x1234", mixed, {3, 11, 6}},     // c = 960 - 10 = 950
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DigitList d = TypeParam::to_base_w(c.digest);
        // Each byte gives its high half first, so 0x12 becomes 1, then 2.
        for (std::size_t k = 0; k < 32; ++k) {
            EXPECT_EQ(d[2 * k], c.digest[k] >> 4u);
            EXPECT_EQ(d[2 * k + 1], c.digest[k] & 0x0Fu);
        }
        EXPECT_EQ((std::array<std::uint64_t, 3>{d[64], d[65], d[66]}), c.checksum);
    }
    const DigitList d = TypeParam::to_base_w(mixed);
    EXPECT_EQ((std::array<std::uint64_t, 4>{d[0], d[1], d[2], d[3]}),
              (std::array<std::uint64_t, 4>{1, 2, 3, 4}));
}

TYPED_TEST(ChainFunctions, Sha3OfTheEmptyMessageIsThePublishedDigest) {
    EXPECT_EQ(to_hex(TypeParam::sha3_256({})),
              "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

}  // namespace
}  // namespace bnv
