// Known answers for the Keccak sponge family through the public functions and
// types, whole and fed piece by piece, and the contract of the incremental types.

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "bnv/hash.hpp"
#include "bnv/hex.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "support/backends.hpp"
#include "support/hash_in_pieces.hpp"
#include "support/vector_file.hpp"

namespace bnv {
namespace {

using test::hash_in_pieces;
using test::load_vectors;

template <std::size_t N>
std::vector<std::uint8_t> vec(const std::array<std::uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

// Each test runs once per one-state Keccak backend this processor has.
void on_every_backend(const std::function<void()>& body) {
    test::for_each_backend({&crypto::keccak_kernels()}, body);
}

TEST(Sha3KnownAnswers, FixedLengthHashesWholeAndInPieces) {
    const auto records = load_vectors("sha3.txt", {"msg", "md"});
    on_every_backend([&] {
        std::size_t checked = 0;
        for (const auto& rec : records) {
            SCOPED_TRACE(rec.where());
            const auto msg = rec.bytes("msg");
            const auto md = rec.bytes("md");
            if (rec.section == "SHA3-256") {
                EXPECT_EQ(vec(sha3_256(msg)), md);
                EXPECT_EQ(vec(hash_in_pieces<Sha3_256>(msg)), md);
            } else if (rec.section == "SHA3-512") {
                EXPECT_EQ(vec(sha3_512(msg)), md);
                EXPECT_EQ(vec(hash_in_pieces<Sha3_512>(msg)), md);
            } else {
                ASSERT_EQ(rec.section, "Keccak-256");
                EXPECT_EQ(vec(keccak256(msg)), md);
                EXPECT_EQ(vec(hash_in_pieces<Keccak256>(msg)), md);
            }
            ++checked;
        }
        EXPECT_GT(checked, 400u);
    });
}

// The output squeezed in pieces of 1, 4, 7, ... bytes continues one stream.
template <typename Xof>
std::vector<std::uint8_t> squeeze_in_pieces(ByteView msg, std::size_t length) {
    Xof xof;
    xof.absorb(msg);
    std::vector<std::uint8_t> out(length);
    std::span<std::uint8_t> rest(out);
    for (std::size_t piece = 1; !rest.empty(); piece += 3) {
        const std::size_t take = std::min(piece, rest.size());
        xof.squeeze(rest.first(take));
        rest = rest.subspan(take);
    }
    return out;
}

TEST(Sha3KnownAnswers, ShakeAnyOutputLengthWholeAndInPieces) {
    on_every_backend([&] {
        for (const auto* file : {"shake128.txt", "shake256.txt"}) {
            for (const auto& rec : load_vectors(file, {"msg", "out"})) {
                SCOPED_TRACE(rec.where());
                const auto msg = rec.bytes("msg");
                const auto expected = rec.bytes("out");
                std::vector<std::uint8_t> whole(expected.size());
                if (rec.section == "SHAKE128") {
                    shake128(msg, whole);
                    EXPECT_EQ(squeeze_in_pieces<Shake128>(msg, expected.size()), expected);
                } else {
                    ASSERT_EQ(rec.section, "SHAKE256");
                    shake256(msg, whole);
                    EXPECT_EQ(squeeze_in_pieces<Shake256>(msg, expected.size()), expected);
                }
                EXPECT_EQ(whole, expected);
            }
        }
    });
}

TEST(Sha3KnownAnswers, HmacSha3_256) {
    const auto records = load_vectors("hmac_sha3_256.txt", {"key", "msg", "mac"});
    on_every_backend([&] {
        for (const auto& rec : records) {
            SCOPED_TRACE(rec.where());
            const auto mac = rec.bytes("mac");
            const Bytes32 full = hmac_sha3_256(rec.bytes("key"), rec.bytes("msg"));
            // ACVP tags are truncated to their first macLen bits.
            ASSERT_LE(mac.size(), full.size());
            EXPECT_TRUE(std::equal(mac.begin(), mac.end(), full.begin()));
        }
    });
}

// Message sizes around the 136-byte rate and the 72-byte rate, split at every
// point: the split must never change the digest.
TEST(Sha3Streaming, EverySplitPointAroundTheRate) {
    std::vector<std::uint8_t> data(300);
    std::iota(data.begin(), data.end(), std::uint8_t{7});
    for (std::size_t size : {0u, 1u, 71u, 72u, 73u, 135u, 136u, 137u, 271u, 272u, 273u}) {
        const ByteView msg = ByteView(data).first(size);
        const Bytes32 ref256 = sha3_256(msg);
        const Bytes64 ref512 = sha3_512(msg);
        for (std::size_t split = 0; split <= size; ++split) {
            SCOPED_TRACE(testing::Message() << "size " << size << " split " << split);
            EXPECT_EQ(Sha3_256().update(msg.first(split)).update(msg.subspan(split)).finish(),
                      ref256);
            EXPECT_EQ(Sha3_512().update(msg.first(split)).update(msg.subspan(split)).finish(),
                      ref512);
        }
    }
}

TEST(Sha3Streaming, ShakeShortOutputIsPrefixOfLonger) {
    std::array<std::uint8_t, 64> long_out{};
    std::array<std::uint8_t, 32> short_out{};
    const ByteView msg = text_bytes("prefix property");
    shake256(msg, long_out);
    shake256(msg, short_out);
    EXPECT_TRUE(std::equal(short_out.begin(), short_out.end(), long_out.begin()));
    shake128(msg, long_out);
    shake128(msg, short_out);
    EXPECT_TRUE(std::equal(short_out.begin(), short_out.end(), long_out.begin()));
    shake256(msg, std::span<std::uint8_t>{});  // an empty request is allowed
}

TEST(Sha3Streaming, PaddingBytesKeepTheFunctionsApart) {
    const ByteView empty;
    EXPECT_NE(sha3_256(empty), keccak256(empty));
    std::array<std::uint8_t, 32> shake{};
    shake256(empty, shake);
    EXPECT_NE(Bytes32(shake), sha3_256(empty));
}

// finish() starts the next message; a copy forks the hash after a common prefix.
TEST(Sha3Streaming, FinishResetsAndCopiesFork) {
    const ByteView prefix = text_bytes("common prefix ");
    const ByteView a = text_bytes("a");
    const ByteView b = text_bytes("b");
    Sha3_256 h;
    h.update(prefix);
    Sha3_256 fork = h;
    EXPECT_EQ(h.update(a).finish(), Sha3_256().update(prefix).update(a).finish());
    EXPECT_EQ(fork.update(b).finish(), Sha3_256().update(prefix).update(b).finish());
    EXPECT_EQ(h.update(b).finish(), sha3_256(b));
    EXPECT_EQ(fork.finish(), sha3_256({}));

    Shake128 xof;
    xof.absorb(prefix);
    Shake128 xof_fork = xof;
    std::array<std::uint8_t, 40> first{}, second{};
    xof.absorb(a).squeeze(first);
    xof_fork.absorb(a).squeeze(second);
    EXPECT_EQ(first, second);
}

TEST(Sha3StreamingDeathTest, AbsorbAfterSqueezeStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::array<std::uint8_t, 8> out{};
    EXPECT_DEATH(
        {
            Shake256 xof;
            xof.absorb(text_bytes("message"));
            xof.squeeze(out);
            xof.absorb(text_bytes("more"));
        },
        "");
}

}  // namespace
}  // namespace bnv
