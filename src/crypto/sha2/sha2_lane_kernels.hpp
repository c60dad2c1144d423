#pragma once
// The SHA-2 kernel family: one-stream SHA-256 compression and the lane jobs. Each
// sha2_lanes_<backend>.cpp defines a lane table from sha2_lane_jobs.inc; the family
// (sha2_lanes.cpp) puts them together with a one-stream compression. Only sha2.cpp,
// sha2_lanes.cpp, the backends, tests and benchmarks include this.

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/cpu.hpp"
#include "crypto/lane_scheduler/chain_feed.hpp"
#include "crypto/sha2/sha2.hpp"

namespace bnv::crypto {

// One backend's lane jobs.
struct Sha2LaneKernels {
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

// The family's table: a one-stream SHA-256 compression (sha2.hpp's
// sha256_compress), and the lane jobs for SHA-256 and for SHA-512, which may come
// from different backends (SHA-NI's one stream beats eight AVX2 lanes for SHA-256;
// AVX2 still wins for SHA-512).
struct Sha2Kernels {
    Backend backend;
    void (*sha256_compress)(Sha256State& state, const std::uint8_t* blocks,
                            std::size_t count) noexcept;
    const Sha2LaneKernels* sha256;  // sha256_width, sha256_blocks_many, sha256_slh_chains
    const Sha2LaneKernels* sha512;  // sha512_width, sha512_blocks_many
};

KernelTables<Sha2Kernels>& sha2_kernels() noexcept;

// The pieces: the lane tables of each backend (the portable one compresses one
// message at a time through sha256_compress), and the one-stream compressions.
extern const Sha2LaneKernels kPortableSha2Lanes;
void sha256_compress_portable(Sha256State& state, const std::uint8_t* blocks,
                              std::size_t count) noexcept;
#if defined(BNV_X86_BACKENDS)
extern const Sha2LaneKernels kAvx2Sha2Lanes;
extern const Sha2LaneKernels kAvx512Sha2Lanes;
void sha256_compress_sha_ni(Sha256State& state, const std::uint8_t* blocks,
                            std::size_t count) noexcept;
#endif

}  // namespace bnv::crypto
