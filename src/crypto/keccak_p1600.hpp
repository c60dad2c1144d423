#pragma once
// Keccak-f[1600], the permutation under every hash of this library.

#include <array>
#include <cstdint>

namespace bnv::crypto {

// Lane (x, y) of the state is element x + 5 * y; lanes hold bytes little-endian,
// as FIPS 202 lays out the state string.
using KeccakLanes = std::array<std::uint64_t, 25>;

// Applies the 24 rounds of Keccak-f[1600] (FIPS 202, Algorithm 7) in place.
void keccak_f1600(KeccakLanes& state) noexcept;

}  // namespace bnv::crypto
