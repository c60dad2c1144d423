#pragma once
// Keccak-f[1600], the permutation under every hash of this library.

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

// The backends, callable directly so that tests and benchmarks cover each one.
void keccak_f1600_portable(KeccakLanes& state) noexcept;
void sha3_512_tagged_steps_portable(std::array<std::uint64_t, 8>& x, std::uint64_t first_lane8,
                                    std::uint64_t second_lane0, std::uint64_t steps) noexcept;
#if defined(BNV_X86_BACKENDS)
// Only on a processor with BMI1 and BMI2.
void keccak_f1600_bmi2(KeccakLanes& state) noexcept;
// Only on a processor with AVX-512: the state in five 512-bit registers.
void keccak_f1600_avx512(KeccakLanes& state) noexcept;
void sha3_512_tagged_steps_avx512(std::array<std::uint64_t, 8>& x, std::uint64_t first_lane8,
                                  std::uint64_t second_lane0, std::uint64_t steps) noexcept;
#endif

}  // namespace bnv::crypto
