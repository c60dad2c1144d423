// Known answers for the Keccak sponge family through the public functions and
// types, whole and fed piece by piece, and the contract of the incremental types.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>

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
        EXPECT_TRUE(xof.squeeze(rest.first(take)));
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
            // The verifier accepts the truncated tag, and the incremental form, fed
            // in pieces, makes the same tag.
            EXPECT_TRUE(hmac_sha3_256_verify(rec.bytes("key"), rec.bytes("msg"), mac));
            HmacSha3_256 incremental(rec.bytes("key"));
            const auto msg = rec.bytes("msg");
            for (std::size_t at = 0; at < msg.size(); at += 7)
                incremental.update(
                    ByteView(msg).subspan(at, std::min<std::size_t>(7, msg.size() - at)));
            EXPECT_EQ(incremental.finish(), full);
        }
    });
}

// A tag is checked over its own length, truncated or whole, but never shorter than
// 80 bits nor longer than the digest; any changed bit, or the tag of another key
// or message, fails.
TEST(HmacVerify, TruncatedTagsAndTheirLimits) {
    const Bytes key{'k', 'e', 'y'};
    const ByteView message = text_bytes("message");
    const Bytes32 full = hmac_sha3_256(key, message);
    const auto prefix = [&](std::size_t n) { return Bytes(full.begin(), full.begin() + n); };
    auto flipped_last = prefix(32);
    flipped_last[31] ^= 0x80;
    auto flipped_first = prefix(16);
    flipped_first[0] ^= 0x01;
    Bytes longer = prefix(32);
    longer.push_back(0);

    struct Case {
        const char* what;
        Bytes tag;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"whole tag", prefix(32), true},
        {"truncated to 16 bytes", prefix(16), true},
        {"truncated to the 10-byte minimum", prefix(kHmacMinTagSize), true},
        {"one byte under the minimum", prefix(kHmacMinTagSize - 1), false},
        {"empty", {}, false},
        {"one byte longer than the digest", longer, false},
        {"last bit changed", flipped_last, false},
        {"first bit of a truncated tag changed", flipped_first, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hmac_sha3_256_verify(key, message, c.tag), c.valid);
        EXPECT_EQ(HmacSha3_256(key).update(message).verify(c.tag), c.valid);
    }
    EXPECT_FALSE(hmac_sha3_256_verify(Bytes{'K', 'e', 'y'}, message, prefix(32)));
    EXPECT_FALSE(hmac_sha3_256_verify(key, text_bytes("messagE"), prefix(32)));
}

// finish() and verify() start the next message under the same key; a copy forks
// the MAC after a common prefix; keys longer than the block are hashed first.
TEST(HmacStreaming, FinishResetsCopiesForkAndLongKeysAreHashed) {
    const Bytes long_key(200, 0x5C);
    const ByteView prefix = text_bytes("common prefix ");
    HmacSha3_256 mac(long_key);
    mac.update(prefix);
    HmacSha3_256 fork = mac;
    const Bytes a{'a'};
    Bytes prefixed_a(prefix.begin(), prefix.end());
    prefixed_a.push_back('a');
    EXPECT_EQ(mac.update(a).finish(), hmac_sha3_256(long_key, prefixed_a));
    EXPECT_EQ(mac.update(a).finish(), hmac_sha3_256(long_key, a));
    EXPECT_TRUE(fork.update(a).verify(hmac_sha3_256(long_key, prefixed_a)));
    EXPECT_TRUE(fork.verify(hmac_sha3_256(long_key, {})));

    const Bytes32 hashed_key = sha3_256(long_key);
    EXPECT_EQ(HmacSha3_256(long_key).update(a).finish(), hmac_sha3_256(hashed_key, a));
    EXPECT_EQ(HmacSha256(Bytes(65, 1)).update(a).finish(), hmac_sha256(Bytes(65, 1), a));
    EXPECT_EQ(HmacSha512(Bytes(129, 1)).update(a).finish(), hmac_sha512(Bytes(129, 1), a));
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
    ASSERT_TRUE(xof.absorb(a).squeeze(first));
    ASSERT_TRUE(xof_fork.absorb(a).squeeze(second));
    EXPECT_EQ(first, second);
}

// Input after the first squeeze is refused without stopping the process: the
// object fails every later squeeze with zero output, copies of it included, while
// a copy taken before the misuse continues the stream of the message it was given.
TEST(Sha3Streaming, AbsorbAfterSqueezeIsReportedAndFailsTheObject) {
    std::array<std::uint8_t, 16> whole{};
    shake256(text_bytes("message"), whole);

    Shake256 xof;
    xof.absorb(text_bytes("message"));
    std::array<std::uint8_t, 8> out{};
    ASSERT_TRUE(xof.squeeze(out));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin()));
    const Shake256 before_misuse = xof;
    EXPECT_FALSE(xof.failed());

    xof.absorb(text_bytes("more"));
    EXPECT_TRUE(xof.failed());
    out.fill(0xAA);
    const auto refused = xof.squeeze(out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kShakeAbsorbAfterSqueezeError);
    EXPECT_EQ(out, (std::array<std::uint8_t, 8>{}));
    Shake256 copy_of_failed = xof;
    EXPECT_FALSE(copy_of_failed.squeeze(out));

    Shake256 continued = before_misuse;
    ASSERT_TRUE(continued.squeeze(out));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin() + 8));

    Shake128 other;
    other.absorb(text_bytes("m"));
    ASSERT_TRUE(other.squeeze(out));
    EXPECT_FALSE(other.absorb(text_bytes("n")).squeeze(out));
}

}  // namespace
}  // namespace bnv
