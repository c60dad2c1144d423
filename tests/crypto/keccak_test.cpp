// The permutation's backends against a known answer and against each other.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/sha3.hpp"

namespace bnv::crypto {
namespace {

// Every table of the one-state family that this processor runs.
std::vector<std::pair<std::string, const KeccakKernels*>> backends() {
    std::vector<std::pair<std::string, const KeccakKernels*>> all;
    for (const Backend b : keccak_kernels().backends())
        all.emplace_back(std::string(backend_name(b)), keccak_kernels().find(b));
    return all;
}

TEST(KeccakF1600, FamilyListsPortableLastAndUsesTheBest) {
    const std::vector<Backend> all = keccak_kernels().backends();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), Backend::Portable);
    EXPECT_EQ(keccak_kernels().backend(), all.front());
    EXPECT_EQ(keccak_kernels().find(all.front()), &keccak_kernels().active());
    {
        const UseBackend use(keccak_kernels(), Backend::Portable);
        EXPECT_EQ(keccak_kernels().backend(), Backend::Portable);
        EXPECT_EQ(keccak_kernels().active().permute,
                  keccak_kernels().table(Backend::Portable).permute);
    }
    EXPECT_EQ(keccak_kernels().backend(), all.front());
    // Backends this family has no table for are not offered.
    EXPECT_EQ(keccak_kernels().find(Backend::Avx2), nullptr);
    EXPECT_FALSE(keccak_kernels().has(Backend::ShaNi));
}

// Keccak-f[1600] of the all-zero state: the first lanes of the Keccak team's
// published intermediate values.
TEST(KeccakF1600, ZeroStateKnownAnswer) {
    for (const auto& [name, kernels] : backends()) {
        SCOPED_TRACE(name);
        KeccakLanes s{};
        kernels->permute(s);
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
    for (int i = 0; i < 5; ++i) keccak_kernels().table(Backend::Portable).permute(reference);
    for (const auto& [name, kernels] : backends()) {
        KeccakLanes s = seed;
        for (int i = 0; i < 5; ++i) kernels->permute(s);
        EXPECT_EQ(s, reference) << name;
    }
}

// The beacon's fused chain of SHA3-512 steps against the byte sponge, step for
// step, on every backend; zero steps leave x alone.
TEST(Sha3_512TaggedSteps, MatchTheSpongeOnEveryBackend) {
    constexpr std::string_view tag = "any twelve B";
    constexpr Sha3_512StepTag step{tag};

    Bytes64 start{};
    for (std::size_t i = 0; i < start.size(); ++i) start[i] = static_cast<std::uint8_t>(7 * i + 1);
    for (const auto& [name, kernels] : backends()) {
        // The portable steps run on the permutation in use: the table's own.
        const UseBackend use(keccak_kernels(), kernels->backend);
        for (const std::uint64_t count : {0u, 1u, 2u, 5u}) {
            Bytes64 expected = start;
            for (std::uint64_t i = 0; i < count; ++i)
                expected = sha3_512({expected, as_bytes(tag)});
            std::array<std::uint64_t, 8> x{};
            for (std::size_t i = 0; i < 8; ++i) x[i] = load_le64(start.data() + 8 * i);
            kernels->sha3_512_tagged_steps(x, step.first_lane8, step.second_lane0, count);
            Bytes64 got{};
            for (std::size_t i = 0; i < 8; ++i) store_le64(x[i], got.data() + 8 * i);
            EXPECT_EQ(got, expected) << name << ", " << count << " steps";
        }
    }
}

}  // namespace
}  // namespace bnv::crypto
