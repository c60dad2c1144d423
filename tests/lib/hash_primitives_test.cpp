// Keccak-256 and the hex text rules of the library root (the chain functions and
// base-16 digits are in chain_functions_test.cpp).

#include <gtest/gtest.h>

#include "bnv/lib.hpp"
#include "support/text_bytes.hpp"

namespace bnv {
namespace {

using test::bytes_of;

// Keccak-256 differs from SHA3-256 in its padding byte alone, and so does its
// empty-message digest (SHA3-256's is checked with the chain functions).
TEST(Digests, Keccak256OfTheEmptyMessageIsThePublishedOne) {
    EXPECT_EQ(to_hex(keccak256({})),
              "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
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
    Bytes32 v{};
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(7 * i + 5);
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
