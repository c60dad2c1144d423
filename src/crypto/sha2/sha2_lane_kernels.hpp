#pragma once
// The table through which the SHA-2 lane jobs reach a backend: each
// sha2_lanes_<backend>.cpp defines one from sha2_lane_jobs.inc. Only the dispatch
// (sha2_lanes.cpp) and the backends include this.

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/keccak/lane_hashes.hpp"
#include "crypto/sha2/sha2.hpp"

namespace bnv::crypto {

struct Sha2Kernels {
    std::size_t sha256_width;
    std::size_t sha512_width;
    void (*sha256_blocks_many)(const Sha256State& from, const std::uint8_t* in, std::size_t blocks,
                               std::size_t count, std::uint8_t* out, std::size_t out_size) noexcept;
    void (*sha512_blocks_many)(const Sha512State& from, const std::uint8_t* in, std::size_t blocks,
                               std::size_t count, std::uint8_t* out, std::size_t out_size) noexcept;
    // For n = 16, 24, 32 (index n / 8 - 2).
    std::array<void (*)(const Sha256State& seeded, const std::array<std::uint8_t, 10>& head,
                        ChainFeed& feed) noexcept,
               3>
        sha256_slh_chains;
};

extern const Sha2Kernels kSerialSha2Kernels;
#if defined(BNV_X86_BACKENDS)
extern const Sha2Kernels kAvx2Sha2Kernels;
extern const Sha2Kernels kAvx512Sha2Kernels;
#endif

}  // namespace bnv::crypto
