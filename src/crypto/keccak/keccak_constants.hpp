#pragma once
// The constants of the Keccak family, defined here and nowhere else: those of
// Keccak-f[1600]'s rounds (FIPS 202, section 3.2), shared by the single-state and
// the multi-state permutations, and the rates and domain bytes of the sponge
// functions (FIPS 202, sections 6.1 and 6.2, and Appendix B.2).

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

// Rates in bytes: 1600 bits less twice the security level.
inline constexpr std::size_t kSha3_256Rate = 136;
inline constexpr std::size_t kSha3_512Rate = 72;
inline constexpr std::size_t kShake128Rate = 168;
inline constexpr std::size_t kShake256Rate = 136;
inline constexpr std::size_t kKeccak256Rate = 136;

// The domain bits with the first bit of pad10*1, as the byte that follows the
// message: SHA-3 appends 01, SHAKE 1111, and the pre-standard Keccak (as Ethereum
// uses) nothing.
inline constexpr std::uint8_t kSha3Domain = 0x06;
inline constexpr std::uint8_t kShakeDomain = 0x1F;
inline constexpr std::uint8_t kKeccakDomain = 0x01;

// pad10*1's last bit, the top bit of the rate's last byte: its lane, and its value
// in that lane.
[[gnu::always_inline]] constexpr std::size_t final_pad_lane(std::size_t rate) noexcept {
    return (rate - 1) / 8;
}
[[gnu::always_inline]] constexpr std::uint64_t final_pad_bit(std::size_t rate) noexcept {
    return std::uint64_t{0x80} << (8 * ((rate - 1) % 8));
}

// Byte `at` of a state as a lane value: `byte` shifted into its place in lane
// at / 8. These three are always inlined, like byte_order.hpp's functions, for the
// lane backends' sake.
[[gnu::always_inline]] constexpr std::uint64_t byte_in_lane(std::uint8_t byte,
                                                            std::size_t at) noexcept {
    return std::uint64_t{byte} << (8 * (at % 8));
}

}  // namespace bnv::crypto::keccak
