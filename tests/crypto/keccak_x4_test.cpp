// The 4-way Keccak permutation of the SHAKE parameter sets: every backend the
// processor runs gives, in each of the four states, what the single permutation
// gives.

#include "crypto/keccak/keccak_x4.hpp"

#include <gtest/gtest.h>

#include "crypto/keccak/keccak_p1600.hpp"

namespace bnv::crypto {
namespace {

TEST(KeccakX4, EveryBackendMatchesFourSinglePermutations) {
    // Four different states from a simple generator, permuted twice so that the
    // second round of calls starts from full-entropy states.
    KeccakLanesX4 input;
    std::uint64_t x = 0x0123456789ABCDEFull;
    for (auto& lane : input.lanes)
        for (auto& v : lane) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            v = x;
        }
    std::array<KeccakLanes, 4> expected;
    for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t i = 0; i < 25; ++i) expected[j][i] = input.lanes[i][j];
        keccak_f1600(expected[j]);
        keccak_f1600(expected[j]);
    }

    std::size_t ran = 0;
    for (const auto backend :
         {KeccakX4Backend::Serial, KeccakX4Backend::Avx2, KeccakX4Backend::Avx512}) {
        if (!keccak_x4_available(backend)) continue;
        SCOPED_TRACE(static_cast<int>(backend));
        KeccakLanesX4 state = input;
        keccak_f1600_x4_with(backend, state);
        keccak_f1600_x4_with(backend, state);
        for (std::size_t j = 0; j < 4; ++j)
            for (std::size_t i = 0; i < 25; ++i)
                EXPECT_EQ(state.lanes[i][j], expected[j][i]) << "state " << j << " lane " << i;
        ++ran;
    }
    EXPECT_GE(ran, 1u);

    KeccakLanesX4 dispatched = input;
    keccak_f1600_x4(dispatched);
    keccak_f1600_x4(dispatched);
    for (std::size_t j = 0; j < 4; ++j)
        for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ(dispatched.lanes[i][j], expected[j][i]);
}

}  // namespace
}  // namespace bnv::crypto
