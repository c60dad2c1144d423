#pragma once
// Keccak-f[1600] on one state: the permutation under SHA-3, SHAKE and Keccak-256
// (the SHA-2 hashes have their own compression functions, sha2/sha2.hpp), and the
// one-state kernel family that runs it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/byte_order.hpp"
#include "crypto/cpu.hpp"
#include "crypto/keccak/keccak_constants.hpp"

namespace bnv::crypto {

// Lane (x, y) of the state is element x + 5 * y; lanes hold bytes little-endian,
// as FIPS 202 lays out the state string.
using KeccakLanes = std::array<std::uint64_t, 25>;

// Applies the 24 rounds of Keccak-f[1600] (FIPS 202, Algorithm 7) in place, with
// the fastest backend this processor runs (chosen once, on first use).
void keccak_f1600(KeccakLanes& state) noexcept;

// The step x <- SHA3-512(x || tag) on 64-byte values with a 12-byte tag: 76 bytes
// over two blocks of the 72-byte rate. The tag is put into the lanes it occupies
// once, at compile time: block 1 lane 8 (tag bytes 0..7) and block 2 lane 0 (tag
// bytes 8..11 and the domain byte); block 2's lane 8 carries pad10*1's last bit.
// A tag of any other length does not compile.
struct Sha3_512StepTag {
    static constexpr std::size_t kSize = 12;

    consteval explicit Sha3_512StepTag(std::string_view tag) {
        if (tag.size() != kSize) throw "a SHA3-512 step tag has exactly 12 bytes";
        std::array<std::uint8_t, 16> bytes{};
        for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(tag[i]);
        bytes[kSize] = keccak::kSha3Domain;
        first_lane8 = load_le64(bytes.data());
        second_lane0 = load_le64(bytes.data() + 8);
    }

    std::uint64_t first_lane8 = 0;
    std::uint64_t second_lane0 = 0;
};

// A chain of `steps` such steps, x held as 8 little-endian lanes.
void sha3_512_tagged_steps(std::array<std::uint64_t, 8>& x, const Sha3_512StepTag& tag,
                           std::uint64_t steps) noexcept;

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
