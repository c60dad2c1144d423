// The permutation's backends against a known answer and against each other.

#include <gtest/gtest.h>

#include <vector>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/sha3.hpp"

namespace bnv::crypto {
namespace {

using Backend = void (*)(KeccakLanes&) noexcept;

std::vector<std::pair<const char*, Backend>> backends() {
    std::vector<std::pair<const char*, Backend>> all{{"dispatched", keccak_f1600},
                                                     {"portable", keccak_f1600_portable}};
#if defined(BNV_X86_BACKENDS)
    if (cpu_features().bmi2) all.emplace_back("bmi2", keccak_f1600_bmi2);
    if (cpu_features().avx512) all.emplace_back("avx512", keccak_f1600_avx512);
#endif
    return all;
}

// Keccak-f[1600] of the all-zero state: the first lanes of the Keccak team's
// published intermediate values.
TEST(KeccakF1600, ZeroStateKnownAnswer) {
    for (const auto& [name, permute] : backends()) {
        SCOPED_TRACE(name);
        KeccakLanes s{};
        permute(s);
        EXPECT_EQ(s[0], 0xF1258F7940E1DDE7ULL);
        EXPECT_EQ(s[1], 0x84D5CCF933C0478AULL);
        EXPECT_EQ(s[24], 0xEAF1FF7B5CECA249ULL);
    }
}

TEST(KeccakF1600, BackendsAgreeOnEveryLane) {
    KeccakLanes seed{};
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (auto& lane : seed) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        lane = x;
    }
    KeccakLanes reference = seed;
    for (int i = 0; i < 5; ++i) keccak_f1600_portable(reference);
    for (const auto& [name, permute] : backends()) {
        KeccakLanes s = seed;
        for (int i = 0; i < 5; ++i) permute(s);
        EXPECT_EQ(s, reference) << name;
    }
}

// The beacon's fused chain of SHA3-512 steps against the byte sponge, step for
// step, on every backend; zero steps leave x alone.
TEST(Sha3_512TaggedSteps, MatchTheSpongeOnEveryBackend) {
    using Steps = void (*)(std::array<std::uint64_t, 8>&, std::uint64_t, std::uint64_t,
                           std::uint64_t) noexcept;
    std::vector<std::pair<const char*, Steps>> all{{"dispatched", sha3_512_tagged_steps},
                                                   {"portable", sha3_512_tagged_steps_portable}};
#if defined(BNV_X86_BACKENDS)
    if (cpu_features().avx512) all.emplace_back("avx512", sha3_512_tagged_steps_avx512);
#endif
    const std::array<std::uint8_t, 12> tag = {'a', 'n', 'y', ' ', 't', 'w',
                                              'e', 'l', 'v', 'e', ' ', 'B'};
    std::array<std::uint8_t, 16> tail{};  // tag bytes 8..11 and the domain byte
    std::copy_n(tag.begin() + 8, 4, tail.begin());
    tail[4] = 0x06;
    const std::uint64_t first_lane8 = load_le64(tag.data());
    const std::uint64_t second_lane0 = load_le64(tail.data());

    Bytes64 start{};
    for (std::size_t i = 0; i < start.size(); ++i) start[i] = static_cast<std::uint8_t>(7 * i + 1);
    for (const auto& [name, steps] : all) {
        for (const std::uint64_t count : {0u, 1u, 2u, 5u}) {
            Bytes64 expected = start;
            for (std::uint64_t i = 0; i < count; ++i) expected = sha3_512({expected, tag});
            std::array<std::uint64_t, 8> x{};
            for (std::size_t i = 0; i < 8; ++i) x[i] = load_le64(start.data() + 8 * i);
            steps(x, first_lane8, second_lane0, count);
            Bytes64 got{};
            for (std::size_t i = 0; i < 8; ++i) store_le64(x[i], got.data() + 8 * i);
            EXPECT_EQ(got, expected) << name << ", " << count << " steps";
        }
    }
}

}  // namespace
}  // namespace bnv::crypto
