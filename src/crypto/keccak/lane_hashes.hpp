#pragma once
// Hash jobs over many independent inputs, run in the lanes of the multi-buffer
// permutation (keccak_lanes.hpp): hash chains of any lengths through the lane
// scheduler (crypto/lane_scheduler), HMAC-SHA3-256 of many short messages under
// one key, and SHA3-256 or SHAKE256 of many inputs of one length. SLH-DSA's
// SHAKE jobs run on the same kernels from their own entry points
// (crypto/slh_dsa/lane_jobs.hpp); the chain step of the account chains is
// common/chain_step.hpp's.
//
// Every job runs on the lane family's table in use (keccak_lane_kernels()), read
// once per job, and keeps its states in vector registers from permutation to
// permutation. Every backend gives the same bytes.
// Lanes that held secret values are wiped from memory when a job ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/hmac.hpp"
#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto/lane_scheduler/chain_feed.hpp"

namespace bnv::crypto {

// The tagged hash-chain step x <- SHA3-256(x || tag || BE16(position)) on 32-byte
// values with a 17-byte tag: 51 bytes, one block. `lanes` are the tag's lanes in
// the block: tag bytes 0..7, 8..15 and byte 16 (block lanes 4, 5 and 6).
struct Sha3ChainTag {
    std::array<std::uint64_t, 3> lanes{};
};
void walk_sha3_256_chains(const Sha3ChainTag& tag, ChainFeed& feed) noexcept;

// Chains of the SHA3-512 tagged step (keccak_p1600.hpp); positions are not hashed.
// With LaneSpan::Narrow, on the narrow form of the table (keccak_lanes.hpp).
void walk_sha3_512_chains(const Sha3_512StepTag& tag, ChainFeed& feed,
                          LaneSpan span = LaneSpan::Widest) noexcept;

// HMAC-SHA3-256 (RFC 2104, crypto/hmac.hpp) under one key: the key's inner and
// outer pad blocks are absorbed once, by HmacKey; each MAC then costs two
// permutations, run in lanes from the keyed states.
using HmacSha3_256Key = HmacKey<Sha3_256>;

// Messages of at most this many bytes fit the inner hash's last block with its
// padding; longer ones are taken one at a time.
inline constexpr std::size_t kHmacLaneMessageMax = 134;

// The 32 bytes at macs + 32 * i get HMAC-SHA3-256(key, messages[i]); `macs` has
// 32 bytes per message.
void hmac_sha3_256_many(const HmacSha3_256Key& key,
                        std::span<const std::span<const std::uint8_t>> messages,
                        std::span<std::uint8_t> macs) noexcept;

// outputs[i] = SHA3-256(inputs[i]) (32 bytes written at outputs[i]), or the first
// `out_size` bytes (at most 136) of SHAKE256(inputs[i]); all inputs have `length`
// bytes.
void sha3_256_many(std::span<const std::uint8_t* const> inputs, std::size_t length,
                   std::span<std::uint8_t* const> outputs) noexcept;
void shake256_many(std::span<const std::uint8_t* const> inputs, std::size_t length,
                   std::span<std::uint8_t* const> outputs, std::size_t out_size) noexcept;

}  // namespace bnv::crypto
