/*
 * Checks the hex encoder and both decoders, one returning a vector and one filling a fixed array,
 * against fixed texts with known bytes.
 */
#include "lib/hex.hpp"

#include <gtest/gtest.h>

namespace bnv::crypto {
namespace {

TEST(Hex, EncodesLowerCaseHighNibbleFirst) {
    const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fa5ff");
    EXPECT_EQ(to_hex({}), "");
}

TEST(Hex, DecodesEitherCaseAndRejectsMalformedText) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"", true, {}},       {"aBcD", true, {0xab, 0xcd}},
        {"0f", true, {0x0f}}, {"abc", false, {}},  // odd length
        {"0x12", false, {}},                       // no prefix is removed here
        {"zz", false, {}},    {"1 ", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = from_hex(c.text);
        ASSERT_EQ(decoded.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*decoded, c.bytes);
        }
        // The validity check must agree with the decoder on each case, including the odd length
        // and the prefix.
        EXPECT_EQ(is_hex(c.text), c.ok);
    }
}

TEST(Hex, DecodeIntoFixedSizeNeedsExactLength) {
    std::array<std::uint8_t, 2> out{};
    EXPECT_TRUE(from_hex_into("A0b1", out));
    EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xa0, 0xb1}));
    // One digit short, then one byte too many, then the right length with a digit that is not hex:
    // each must be refused.
    EXPECT_FALSE(from_hex_into("a0b", out));
    EXPECT_FALSE(from_hex_into("a0b1c2", out));
    EXPECT_FALSE(from_hex_into("a0g1", out));
}

}  // namespace
}  // namespace bnv::crypto
