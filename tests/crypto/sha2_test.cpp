// Known answers for SHA-256, SHA-512 and HMAC through the public functions and
// types, whole and fed piece by piece; MGF1, truncated digests and the agreement
// of the SHA-256 backends through the internal hashing layer.

#include "crypto/sha2/sha2.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "bnv/hash.hpp"
#include "crypto/sha2/sha2_lane_kernels.hpp"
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

TEST(Sha2KnownAnswers, ShortAndLongMessagesWholeAndInPieces) {
    test::for_each_backend({&crypto::sha2_kernels()}, [&] {
        std::size_t checked = 0;
        for (const auto& rec : load_vectors("sha2.txt", {"msg", "md"})) {
            SCOPED_TRACE(rec.where());
            const auto msg = rec.bytes("msg");
            const auto md = rec.bytes("md");
            if (rec.section == "SHA-256") {
                EXPECT_EQ(vec(sha256(msg)), md);
                EXPECT_EQ(vec(hash_in_pieces<Sha256>(msg)), md);
            } else {
                ASSERT_EQ(rec.section, "SHA-512");
                EXPECT_EQ(vec(sha512(msg)), md);
                EXPECT_EQ(vec(hash_in_pieces<Sha512>(msg)), md);
            }
            ++checked;
        }
        EXPECT_GT(checked, 200u);
    });
}

// SHAVS Monte Carlo: 1000 chained hashes of the last three digests per checkpoint.
TEST(Sha2KnownAnswers, MonteCarloCheckpoints) {
    test::for_each_backend({&crypto::sha2_kernels()}, [&] {
        for (const auto& rec : load_vectors("sha2_monte.txt", {"seed", "md"})) {
            SCOPED_TRACE(rec.where());
            std::vector<std::uint8_t> md0 = rec.bytes("seed"), md1 = md0, md2 = md0;
            for (int i = 0; i < 1000; ++i) {
                std::vector<std::uint8_t> next =
                    rec.section == "SHA-256"
                        ? vec(Sha256().update(md0).update(md1).update(md2).finish())
                        : vec(Sha512().update(md0).update(md1).update(md2).finish());
                md0 = std::move(md1);
                md1 = std::move(md2);
                md2 = std::move(next);
            }
            EXPECT_EQ(md2, rec.bytes("md"));
        }
    });
}

TEST(Sha2KnownAnswers, HmacWithShortBlockAndLongKeys) {
    test::for_each_backend({&crypto::sha2_kernels()}, [&] {
        std::size_t longer_than_block = 0;
        for (const auto& rec : load_vectors("sha2_hmac.txt", {"key", "msg", "mac"})) {
            SCOPED_TRACE(rec.where());
            const auto key = rec.bytes("key");
            const auto msg = rec.bytes("msg");
            const auto mac = rec.bytes("mac");
            std::vector<std::uint8_t> full;
            if (rec.section == "HMAC-SHA-256") {
                full = vec(hmac_sha256(key, msg));
                longer_than_block += key.size() > 64;
            } else {
                ASSERT_EQ(rec.section, "HMAC-SHA-512");
                full = vec(hmac_sha512(key, msg));
                longer_than_block += key.size() > 128;
            }
            // CAVP tags are truncated to their first Tlen bytes.
            ASSERT_LE(mac.size(), full.size());
            EXPECT_TRUE(std::equal(mac.begin(), mac.end(), full.begin()));
            // The verifiers accept the truncated tag and refuse it with a bit changed;
            // the incremental form, fed in two pieces, makes the same tag.
            Bytes changed = mac;
            changed.back() ^= 0x01;
            const std::size_t half = msg.size() / 2;
            if (rec.section == "HMAC-SHA-256") {
                EXPECT_TRUE(hmac_sha256_verify(key, msg, mac));
                EXPECT_FALSE(hmac_sha256_verify(key, msg, changed));
                HmacSha256 mac_in_pieces(key);
                mac_in_pieces.update(ByteView(msg).first(half)).update(ByteView(msg).subspan(half));
                EXPECT_EQ(vec(mac_in_pieces.finish()), full);
            } else {
                EXPECT_TRUE(hmac_sha512_verify(key, msg, mac));
                EXPECT_FALSE(hmac_sha512_verify(key, msg, changed));
                HmacSha512 mac_in_pieces(key);
                mac_in_pieces.update(ByteView(msg).first(half)).update(ByteView(msg).subspan(half));
                EXPECT_EQ(vec(mac_in_pieces.finish()), full);
            }
        }
        EXPECT_GT(longer_than_block, 0u);
    });
}

TEST(Sha2KnownAnswers, Mgf1AcrossDigestBoundaries) {
    using crypto::mgf1_sha256;
    using crypto::mgf1_sha512;
    for (const auto& rec : load_vectors("sha2_mgf1.txt", {"seed", "out"})) {
        SCOPED_TRACE(rec.where());
        const auto seed = rec.bytes("seed");
        const auto expected = rec.bytes("out");
        std::vector<std::uint8_t> out(expected.size());
        if (rec.section == "MGF1-SHA-256") {
            mgf1_sha256({seed}, out);
        } else {
            ASSERT_EQ(rec.section, "MGF1-SHA-512");
            mgf1_sha512({seed}, out);
        }
        EXPECT_EQ(out, expected);
        // The seed may arrive in pieces.
        if (seed.size() > 3) {
            std::vector<std::uint8_t> split(expected.size());
            const ByteView s(seed);
            if (rec.section == "MGF1-SHA-256")
                mgf1_sha256({s.first(3), s.subspan(3)}, split);
            else
                mgf1_sha512({s.first(3), s.subspan(3)}, split);
            EXPECT_EQ(split, expected);
        }
    }
}

// Sizes around the block and around the point where the length field no longer
// fits behind the last byte (55/56 for SHA-256, 111/112 for SHA-512), split at
// every point: the split must never change the digest.
TEST(Sha2Streaming, EverySplitPointAroundThePadding) {
    std::vector<std::uint8_t> data(300);
    std::iota(data.begin(), data.end(), std::uint8_t{3});
    for (std::size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 111u, 112u, 127u, 128u, 129u, 257u}) {
        const ByteView msg = ByteView(data).first(size);
        const Bytes32 ref256 = sha256(msg);
        const Bytes64 ref512 = sha512(msg);
        for (std::size_t split = 0; split <= size; ++split) {
            SCOPED_TRACE(testing::Message() << "size " << size << " split " << split);
            EXPECT_EQ(Sha256().update(msg.first(split)).update(msg.subspan(split)).finish(),
                      ref256);
            EXPECT_EQ(Sha512().update(msg.first(split)).update(msg.subspan(split)).finish(),
                      ref512);
        }
    }
}

TEST(Sha2Streaming, TruncatedFinishIsPrefixOfDigest) {
    const std::array<std::uint8_t, 5> msg = {1, 2, 3, 4, 5};
    const Bytes64 full = sha512(msg);
    std::array<std::uint8_t, 24> truncated{};
    crypto::Sha512 h;
    h.update(msg).finish_into(truncated);
    EXPECT_TRUE(std::equal(truncated.begin(), truncated.end(), full.begin()));
}

// Every table of the SHA-2 family compresses as the portable code does, block by
// block and many blocks in one call, directly and through sha256_compress.
TEST(Sha2Backends, EveryOneStreamCompressionMatchesPortableCode) {
    using namespace crypto;
    std::vector<std::uint8_t> blocks(64 * 40);
    std::uint32_t x = 0x9e3779b9;
    for (auto& b : blocks) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    Sha256State portable = kSha256Initial;
    sha256_compress_portable(portable, blocks.data(), 40);
    for (const Backend backend : sha2_kernels().backends()) {
        SCOPED_TRACE(backend_name(backend));
        const UseBackend use(sha2_kernels(), backend);
        const auto compress = sha2_kernels().table(backend).sha256_compress;
        for (std::size_t i = 0; i < 40; ++i) {
            Sha256State a = kSha256Initial, b = kSha256Initial;
            sha256_compress_portable(a, blocks.data() + 64 * i, 1);
            compress(b, blocks.data() + 64 * i, 1);
            EXPECT_EQ(a, b) << "block " << i;
        }
        Sha256State all = kSha256Initial;
        compress(all, blocks.data(), 40);
        EXPECT_EQ(all, portable);
        Sha256State dispatched = kSha256Initial;
        sha256_compress(dispatched, blocks.data(), 40);
        EXPECT_EQ(dispatched, portable);
    }
}

// The family offers SHA-NI exactly where the processor has it, and the table in
// use compresses one stream with it there.
TEST(Sha2Backends, ShaExtensionsAreUsedWhereThereAreAny) {
    using namespace crypto;
    EXPECT_EQ(sha2_kernels().has(Backend::ShaNi), available(Backend::ShaNi));
    EXPECT_EQ(sha2_kernels().backends().back(), Backend::Portable);
    if (!available(Backend::ShaNi)) GTEST_SKIP() << "no SHA extensions on this processor";
    EXPECT_EQ(sha2_kernels().active().sha256_compress,
              sha2_kernels().table(Backend::ShaNi).sha256_compress);
}

}  // namespace
}  // namespace bnv
