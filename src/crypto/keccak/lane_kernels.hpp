#pragma once
// The table through which the lane jobs reach a backend: each lanes_<backend>.cpp
// defines one, built from lane_jobs.inc with that backend's vector operations.
// The family (lanes.cpp) lists them; tests and benchmarks reach one backend's
// permutation through keccak_lane_kernels().find(backend), and SLH-DSA's entry
// points (crypto/slh_dsa/lane_jobs.cpp) reach its SHAKE jobs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/keccak/lane_hashes.hpp"

namespace bnv::crypto {

// The lanes of an SLH-DSA SHAKE job shared by all its hashes: PK.seed and, for
// chains, ADRS bytes 0..15.
struct SlhShakeLanes {
    std::array<std::uint64_t, 4> pk_seed{};
    std::array<std::uint64_t, 2> adrs_head{};
};

struct LaneKernels {
    Backend backend;
    std::size_t width;
    // The narrow form (keccak_lanes.hpp), or nullptr where this table is its own.
    const LaneKernels* narrow;
    // Permutes `width` states laid out as KeccakStates<width>.
    void (*permute)(std::uint64_t* lanes) noexcept;
    void (*walk_sha3_256)(const Sha3ChainTag& tag, ChainFeed& feed) noexcept;
    void (*walk_sha3_512)(const Sha3_512StepTag& tag, ChainFeed& feed) noexcept;
    // Every message at most kHmacLaneMessageMax bytes.
    void (*hmac_sha3_256)(const HmacSha3_256Key& key,
                          std::span<const std::span<const std::uint8_t>> messages,
                          std::span<std::uint8_t> macs) noexcept;
    // Rate 136 sponge over equal-length inputs: domain byte `pad`, `out_size` <= 136
    // output bytes.
    void (*sponge136_many)(std::span<const std::uint8_t* const> inputs, std::size_t length,
                           std::span<std::uint8_t* const> outputs, std::size_t out_size,
                           std::uint8_t pad) noexcept;
    // SLH-DSA SHAKE for n = 16, 24, 32 (index n / 8 - 2).
    std::array<void (*)(const SlhShakeLanes& seed,
                        std::span<const std::array<std::uint8_t, 32>> adrs, const std::uint8_t* in,
                        std::size_t m_size, std::uint8_t* out) noexcept,
               3>
        slh_shake_hash_many;
    std::array<void (*)(const SlhShakeLanes& seed, ChainFeed& feed) noexcept, 3> slh_shake_chains;
};

extern const LaneKernels kPortableLaneKernels;
#if defined(BNV_X86_BACKENDS)
extern const LaneKernels kAvx2LaneKernels;
extern const LaneKernels kAvx512VlLaneKernels;
extern const LaneKernels kAvx512LaneKernels;
#endif

}  // namespace bnv::crypto
