#pragma once
// The constants of Keccak-f[1600]'s rounds (FIPS 202, section 3.2), shared by the
// single-state and the multi-state permutations: rho's rotation offsets and
// iota's round constants, both as the standard's algorithms give them.

#include <array>
#include <cstddef>
#include <cstdint>

namespace bnv::crypto::keccak {

// rho's rotation of lane x + 5y (Algorithm 2).
inline constexpr std::array<int, 25> kRho = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                             25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

// iota's constant of each round (Algorithms 5 and 6).
inline constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

}  // namespace bnv::crypto::keccak
