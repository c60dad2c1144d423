#pragma once
// Keccak-f[1600] on one state: the permutation under SHA-3, SHAKE and Keccak-256
// (the SHA-2 hashes have their own compression functions, sha2/sha2.hpp), and the
// one-state kernel family that runs it.

#include <array>
#include <cstdint>

#include "crypto/cpu.hpp"

namespace bnv::crypto {

// Lane (x, y) of the state is element x + 5 * y; lanes hold bytes little-endian,
// as FIPS 202 lays out the state string.
using KeccakLanes = std::array<std::uint64_t, 25>;

// Applies the 24 rounds of Keccak-f[1600] (FIPS 202, Algorithm 7) in place, with
// the fastest backend this processor runs (chosen once, on first use).
void keccak_f1600(KeccakLanes& state) noexcept;

// A chain of SHA3-512 steps x <- SHA3-512(x || tag) with a 12-byte tag (76 bytes,
// two blocks), `steps` times, x held as 8 little-endian lanes. The tag comes as
// its block lanes: block 1 lane 8 (tag bytes 0..7) and block 2 lane 0 (tag bytes
// 8..11 and the domain byte 0x06).
void sha3_512_tagged_steps(std::array<std::uint64_t, 8>& x, std::uint64_t first_lane8,
                           std::uint64_t second_lane0, std::uint64_t steps) noexcept;

// The one-state kernels: portable, BMI1/BMI2 (the portable rounds compiled with
// ANDN and RORX) and AVX-512 (the state in five 512-bit registers).
struct KeccakKernels {
    Backend backend;
    void (*permute)(KeccakLanes& state) noexcept;
    void (*sha3_512_tagged_steps)(std::array<std::uint64_t, 8>& x, std::uint64_t first_lane8,
                                  std::uint64_t second_lane0, std::uint64_t steps) noexcept;
};

KernelTables<KeccakKernels>& keccak_kernels() noexcept;

}  // namespace bnv::crypto
