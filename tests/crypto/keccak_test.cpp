// The permutation's backends against a known answer and against each other.

#include <gtest/gtest.h>

#include <vector>

#include "crypto/keccak/keccak_p1600.hpp"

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

}  // namespace
}  // namespace bnv::crypto
