// Account addresses: the EIP-55 checksum behind "0xBNV_" and the address of a key.

#include <gtest/gtest.h>

#include <string>

#include "bnv/lib.hpp"
#include "support/vector_file.hpp"

namespace bnv {
namespace {

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

TEST(Eip55, PublishedTestCasesInAnyInputCase) {
    const auto records = test::load_vectors("eip55.txt", {"lower", "checksummed"});
    ASSERT_FALSE(records.empty());
    for (const auto& rec : records) {
        SCOPED_TRACE(rec.where());
        const std::string expected = "0xBNV_" + rec.text("checksummed");
        EXPECT_EQ(to_eip55_address(rec.text("lower")), expected);
        // The input is lower-cased first, so its case never matters.
        EXPECT_EQ(to_eip55_address(upper(rec.text("lower"))), expected);
        EXPECT_EQ(to_eip55_address(rec.text("checksummed")), expected);
    }
}

TEST(Eip55, InputsWithoutLettersOrBeyond64Characters) {
    const std::string hex40 = "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", "0xBNV_"},
        {"0123456789012345678901234567890123456789",
         "0xBNV_0123456789012345678901234567890123456789"},
        // Letters other than a-f follow the same rule: upper-case where the digit is >= 8.
        // Keccak-256("zz") starts 0x93: digit 0 is 9 (upper), digit 1 is 3 (stays).
        {"ZZ", "0xBNV_Zz"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_eip55_address(c.input), c.expected) << c.input;

    // Past 64 characters: the first 64 follow the digest of the whole lower-case
    // input, the rest are returned lower-cased.
    const std::string long_input = upper(std::string(70, 'a'));
    const std::string address = to_eip55_address(long_input);
    const Bytes32 h = keccak256(text_bytes(std::string(70, 'a')));
    for (std::size_t i = 0; i < 64; ++i) {
        const unsigned nibble = (i % 2 == 0) ? h[i / 2] >> 4u : h[i / 2] & 0x0Fu;
        EXPECT_EQ(address[6 + i], nibble >= 8 ? 'A' : 'a') << i;
    }
    EXPECT_EQ(address.substr(6 + 64), "aaaaaa");
}

TEST(AccountAddress, LastTwentyBytesOfKeccak256OfTheKey) {
    const Bytes32 keys[] = {Bytes32{}, sha3_256(text_bytes("key one")),
                            sha3_256(text_bytes("key two"))};
    for (const Bytes32& key : keys) {
        const std::string address = address_of_public_key(key);
        ASSERT_EQ(address.size(), 46u);
        EXPECT_EQ(address.substr(0, 6), "0xBNV_");
        const Bytes32 k = keccak256(key);
        std::string digits = address.substr(6);
        for (char& c : digits)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        EXPECT_EQ(digits, to_hex(ByteView(k).last(20)));
        EXPECT_EQ(address, to_eip55_address(digits));
        // Keccak-256, not SHA3-256: the two paddings give unrelated addresses.
        const Bytes32 s = sha3_256(key);
        EXPECT_NE(digits, to_hex(ByteView(s).last(20)));
    }
}

}  // namespace
}  // namespace bnv
