// Hash primitives, base-16 digits and the hex text rules of the library root.

#include <gtest/gtest.h>

#include "bnv/lib.hpp"
#include "crypto/keccak/sha3.hpp"

namespace bnv {
namespace {

Bytes32 sample_value(std::uint8_t seed) {
    Bytes32 v;
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(seed + 31 * i);
    return v;
}

Bytes bytes_of(std::string_view text) {
    const ByteView b = text_bytes(text);
    return {b.begin(), b.end()};
}

TEST(Digests, EmptyMessageDigestsAreThePublishedOnes) {
    EXPECT_EQ(to_hex(sha3_256({})),
              "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
    EXPECT_EQ(to_hex(keccak256({})),
              "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

// One step written out byte by byte with the generic sponge: the lane-level fast
// path must hash exactly value || tag || BE16(position).
TEST(ChainHash, OneStepIsSha3OfValueTagAndBigEndianPosition) {
    const Bytes32 v = sample_value(3);
    for (std::uint64_t position : {0ull, 1ull, 14ull, 0x1234ull, 65535ull}) {
        const std::array<std::uint8_t, 2> be16{static_cast<std::uint8_t>(position >> 8),
                                               static_cast<std::uint8_t>(position)};
        const Bytes32 expected = crypto::sha3_256({v, text_bytes(kChainTag), be16});
        EXPECT_EQ(chain_hash(v, position, 1), expected) << "position " << position;
    }
}

TEST(ChainHash, WalksInPiecesAndZeroStepsReturnsTheValue) {
    const Bytes32 v = sample_value(9);
    EXPECT_EQ(chain_hash(v, 0, 0), v);
    EXPECT_EQ(chain_hash(v, 12345, 0), v);
    const Bytes32 end = chain_hash(v, 0, 15);
    for (std::uint64_t d = 0; d <= 15; ++d)
        EXPECT_EQ(chain_hash(chain_hash(v, 0, d), d, 15 - d), end) << "d = " << d;
}

TEST(ChainHash, OnlyTheLow16BitsOfThePositionAreHashed) {
    const Bytes32 v = sample_value(1);
    EXPECT_EQ(chain_hash(v, 5, 1), chain_hash(v, 5 + 65536, 1));
    EXPECT_NE(chain_hash(v, 5, 1), chain_hash(v, 6, 1));
}

TEST(BaseW, DigitsAndChecksum) {
    struct Case {
        const char* name;
        Bytes32 digest;
        std::array<std::uint64_t, 3> checksum;
    };
    Bytes32 ff;
    ff.fill(0xFF);
    Bytes32 mixed{};
    mixed[0] = 0x12;
    mixed[1] = 0x34;
    const Case cases[] = {
        {"zeros", Bytes32{}, {3, 12, 0}},  // c = 960
        {"ones", ff, {0, 0, 0}},           // c = 0
        {"0x1234", mixed, {3, 11, 6}},     // c = 960 - 10 = 950
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DigitList d = to_base_w(c.digest);
        for (std::size_t k = 0; k < 32; ++k) {
            EXPECT_EQ(d[2 * k], c.digest[k] >> 4u);
            EXPECT_EQ(d[2 * k + 1], c.digest[k] & 0x0Fu);
        }
        EXPECT_EQ(d[64], c.checksum[0]);
        EXPECT_EQ(d[65], c.checksum[1]);
        EXPECT_EQ(d[66], c.checksum[2]);
    }
    const DigitList d = to_base_w(mixed);
    EXPECT_EQ((std::array<std::uint64_t, 4>{d[0], d[1], d[2], d[3]}),
              (std::array<std::uint64_t, 4>{1, 2, 3, 4}));
}

TEST(FromHex, OneOptionalPrefixThenEvenLengthHexOfEitherCase) {
    struct Case {
        std::string_view text;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"0xAb01", Bytes{0xAB, 0x01}}, {"ab01", Bytes{0xAB, 0x01}}, {"0x", Bytes{}}, {"", Bytes{}},
        {"0x0x12", std::nullopt},                                // one prefix only
        {"0X12", std::nullopt},                                  // upper-case X is no prefix
        {"x12", std::nullopt},         {"0xabc", std::nullopt},  // odd length after the prefix
        {"0xzz", std::nullopt},        {"0x 12", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(from_hex(c.text), c.bytes) << c.text;
    // What to_hex writes reads back, with or without the prefix.
    const Bytes32 v = sample_value(5);
    EXPECT_EQ(from_hex(to_hex(v)), Bytes(v.begin(), v.end()));
    EXPECT_EQ(from_hex("0x" + to_hex(v)), Bytes(v.begin(), v.end()));
}

TEST(FieldBytes, HexRemainderDecodesAnythingElseIsText) {
    struct Case {
        std::string_view text;
        Bytes bytes;
    };
    const Case cases[] = {
        {"0xABcd", {0xAB, 0xCD}},
        {"0x0x12", {0x12}},          // every leading "0x" goes
        {"abc", bytes_of("abc")},    // odd length: the text
        {"0xzz", bytes_of("0xzz")},  // not hex: the whole text, prefix included
        {"0xabc", bytes_of("0xabc")},
        {"0X12", bytes_of("0X12")},  // upper-case X is no prefix
        {"0x", {}},
        {"", {}},
        {"tx_mock_hash_001", bytes_of("tx_mock_hash_001")},
    };
    for (const Case& c : cases) EXPECT_EQ(field_bytes(c.text), c.bytes) << c.text;
}

TEST(HexTextMatches, StripsPrefixesFromTheGivenTextOnlyAndFoldsCase) {
    struct Case {
        std::string_view computed;
        std::string_view given;
        bool matches;
    };
    const Case cases[] = {
        {"ab12", "0xAB12", true},      {"ab12", "0x0xab12", true}, {"ab12", "AB12", true},
        {"ab12", "ab1", false},        {"ab12", "0Xab12", false},  {"ab12", " ab12", false},
        {"0xab", "ab", false},  // the computed text is never trimmed
        {"ab12", "0xBNV_ab12", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex_text_matches(c.computed, c.given), c.matches)
            << c.computed << " vs " << c.given;
}

}  // namespace
}  // namespace bnv
