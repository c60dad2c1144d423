#pragma once
// SHA-256 and SHA-512 on many independent messages at once, one message per vector
// lane: 16 SHA-256 or 8 SHA-512 streams in 512-bit registers (AVX-512), 8 or 4 in
// 256-bit registers (AVX2), and one at a time through the one-stream compressions
// (the SHA extensions where present). All backends give the same bytes; every job
// runs on the SHA-2 family's table in use (sha2_lane_kernels.hpp), read once per
// job.
//
// The jobs serve the SHA2 parameter sets of SLH-DSA, whose hashes all start from
// the chaining value after the PK.seed block: many one- or few-block compressions
// from one chaining value, and WOTS+ chains through the lane scheduler (their
// step's description and entry point are SLH-DSA's, crypto/slh_dsa/lane_jobs.hpp).

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/lane_scheduler/chain_feed.hpp"
#include "crypto/sha2/sha2.hpp"

namespace bnv::crypto {

// Message i is the `blocks` padded blocks (64 bytes each for SHA-256, 128 for
// SHA-512) at in + i * blocks * block_size, compressed from the chaining value
// `from`; the first `out_size` bytes of its result (the state's words big-endian)
// go to out + i * out_size.
void sha256_blocks_many(const Sha256State& from, const std::uint8_t* in, std::size_t blocks,
                        std::size_t count, std::uint8_t* out, std::size_t out_size) noexcept;
void sha512_blocks_many(const Sha512State& from, const std::uint8_t* in, std::size_t blocks,
                        std::size_t count, std::uint8_t* out, std::size_t out_size) noexcept;

}  // namespace bnv::crypto
