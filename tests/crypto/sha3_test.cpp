// Known answers for the Keccak sponge family, whole and fed piece by piece.

#include "crypto/keccak/sha3.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "support/hash_in_pieces.hpp"
#include "support/vector_file.hpp"

namespace bnv::crypto {
namespace {

using test::hash_in_pieces;
using test::load_vectors;

TEST(Sha3KnownAnswers, FixedLengthHashesWholeAndInPieces) {
    std::size_t checked = 0;
    for (const auto& rec : load_vectors("sha3.txt", {"msg", "md"})) {
        SCOPED_TRACE(rec.where());
        const auto msg = rec.bytes("msg");
        const auto md = rec.bytes("md");
        if (rec.section == "SHA3-256") {
            const Bytes32 whole = sha3_256({msg});
            EXPECT_EQ(std::vector<std::uint8_t>(whole.begin(), whole.end()), md);
            const Bytes32 pieces = hash_in_pieces<Sha3_256>(msg);
            EXPECT_EQ(std::vector<std::uint8_t>(pieces.begin(), pieces.end()), md);
        } else if (rec.section == "SHA3-512") {
            const Bytes64 whole = sha3_512({msg});
            EXPECT_EQ(std::vector<std::uint8_t>(whole.begin(), whole.end()), md);
            const Bytes64 pieces = hash_in_pieces<Sha3_512>(msg);
            EXPECT_EQ(std::vector<std::uint8_t>(pieces.begin(), pieces.end()), md);
        } else {
            ASSERT_EQ(rec.section, "Keccak-256");
            const Bytes32 whole = keccak_256({msg});
            EXPECT_EQ(std::vector<std::uint8_t>(whole.begin(), whole.end()), md);
            const Bytes32 pieces = hash_in_pieces<Keccak256>(msg);
            EXPECT_EQ(std::vector<std::uint8_t>(pieces.begin(), pieces.end()), md);
        }
        ++checked;
    }
    EXPECT_GT(checked, 400u);
}

TEST(Sha3KnownAnswers, Shake256AnyOutputLength) {
    for (const auto& rec : load_vectors("shake256.txt", {"msg", "out"})) {
        SCOPED_TRACE(rec.where());
        const auto msg = rec.bytes("msg");
        const auto expected = rec.bytes("out");
        std::vector<std::uint8_t> whole(expected.size());
        shake256({msg}, whole);
        EXPECT_EQ(whole, expected);

        // Squeezing in pieces continues the same stream.
        Shake256 xof;
        xof.absorb(msg);
        std::vector<std::uint8_t> pieces(expected.size());
        std::span<std::uint8_t> rest(pieces);
        for (std::size_t piece = 1; !rest.empty(); piece += 3) {
            const std::size_t take = std::min(piece, rest.size());
            xof.squeeze(rest.first(take));
            rest = rest.subspan(take);
        }
        EXPECT_EQ(pieces, expected);
    }
}

TEST(Sha3KnownAnswers, HmacSha3_256) {
    for (const auto& rec : load_vectors("hmac_sha3_256.txt", {"key", "msg", "mac"})) {
        SCOPED_TRACE(rec.where());
        const auto mac = rec.bytes("mac");
        const Bytes32 full = hmac_sha3_256(rec.bytes("key"), {rec.bytes("msg")});
        // ACVP tags are truncated to their first macLen bits.
        ASSERT_LE(mac.size(), full.size());
        EXPECT_TRUE(std::equal(mac.begin(), mac.end(), full.begin()));
    }
}

// Message sizes around the 136-byte rate and the 72-byte rate, split at every
// point: the split must never change the digest.
TEST(Sha3Streaming, EverySplitPointAroundTheRate) {
    std::vector<std::uint8_t> data(300);
    std::iota(data.begin(), data.end(), std::uint8_t{7});
    for (std::size_t size : {0u, 1u, 71u, 72u, 73u, 135u, 136u, 137u, 271u, 272u, 273u}) {
        const ByteView msg = ByteView(data).first(size);
        const Bytes32 ref256 = sha3_256({msg});
        const Bytes64 ref512 = sha3_512({msg});
        for (std::size_t split = 0; split <= size; ++split) {
            SCOPED_TRACE(testing::Message() << "size " << size << " split " << split);
            EXPECT_EQ(sha3_256({msg.first(split), msg.subspan(split)}), ref256);
            EXPECT_EQ(sha3_512({msg.first(split), msg.subspan(split)}), ref512);
        }
    }
}

TEST(Sha3Streaming, ShakeShortOutputIsPrefixOfLonger) {
    std::array<std::uint8_t, 64> long_out{};
    std::array<std::uint8_t, 32> short_out{};
    const auto msg = as_bytes("prefix property");
    shake256({msg}, long_out);
    shake256({msg}, short_out);
    EXPECT_TRUE(std::equal(short_out.begin(), short_out.end(), long_out.begin()));
    shake256({msg}, std::span<std::uint8_t>{});  // an empty request is allowed
}

TEST(Sha3Streaming, PaddingBytesKeepTheFunctionsApart) {
    const auto empty = ByteView{};
    EXPECT_NE(sha3_256({empty}), keccak_256({empty}));
    std::array<std::uint8_t, 32> shake{};
    shake256({empty}, shake);
    EXPECT_NE(Bytes32(shake), sha3_256({empty}));
}

}  // namespace
}  // namespace bnv::crypto
