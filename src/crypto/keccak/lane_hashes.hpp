#pragma once
// Hash jobs over many independent inputs, run in the lanes of the multi-buffer
// permutation (keccak_lanes.hpp): hash chains of any lengths through one lane
// scheduler, HMAC-SHA3-256 of many short messages under one key, and SHA3-256 or
// SHAKE256 of many inputs of one length.
//
// Every job runs on the lane family's table in use (keccak_lane_kernels()), read
// once per job, and keeps its states in vector registers from permutation to
// permutation. Every backend gives the same bytes.
// Lanes that held secret values are wiped from memory when a job ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/keccak/keccak_p1600.hpp"

namespace bnv::crypto {

// One chain for the lane scheduler: the value at `value` (read when the chain
// enters a lane, overwritten with its end when it leaves), the position of its
// first step and the number of steps. `tweak` holds what a step hashes besides
// value and position, for the kinds of chain that have such a thing (SLH-DSA: the
// chain's address). `id` is the feed's own, passed back.
struct LaneChain {
    std::uint8_t* value = nullptr;
    std::uint64_t start = 0;
    std::uint64_t steps = 0;
    std::size_t id = 0;
    std::array<std::uint64_t, 2> tweak{};
};

// Where the scheduler takes its chains from, one at a time and only when a lane is
// free, so a feed can produce chains lazily, hold back, or stop early. After every
// step at which chains end, the scheduler reports them finished and then asks
// again for every idle lane; the run ends when every lane is idle and next() has
// nothing. Chains of zero steps are passed straight back.
class ChainFeed {
public:
    // The next chain, or false when there is none for now.
    virtual bool next(LaneChain& chain) noexcept = 0;
    // Called once per chain, in the order the chains finish, with its end in place.
    virtual void finished(const LaneChain& chain) noexcept = 0;

protected:
    ~ChainFeed() = default;
};

// The tagged hash-chain step x <- SHA3-256(x || tag || BE16(position)) on 32-byte
// values with a 17-byte tag: 51 bytes, one block. `lanes` are the tag's lanes in
// the block: tag bytes 0..7, 8..15 and byte 16 (block lanes 4, 5 and 6).
struct Sha3ChainTag {
    std::array<std::uint64_t, 3> lanes{};
};
void walk_sha3_256_chains(const Sha3ChainTag& tag, ChainFeed& feed) noexcept;

// The step x <- SHA3-512(x || tag) on 64-byte values with a 12-byte tag (76 bytes,
// two blocks); positions are not hashed.
struct Sha3_512StepTag {
    std::array<std::uint8_t, 12> bytes{};
};
// With LaneSpan::Narrow, on the narrow form of the table (keccak_lanes.hpp).
void walk_sha3_512_chains(const Sha3_512StepTag& tag, ChainFeed& feed,
                          LaneSpan span = LaneSpan::Widest) noexcept;

// SLH-DSA's tweakable hashes for the SHAKE parameter sets (FIPS 205, 11.1), whose
// inputs fit one SHAKE256 block: PK.seed || ADRS || M for an M of n or 2n bytes
// (F, PRF, H), n = 16, 24 or 32.
struct SlhShakeSeed {
    std::size_t n = 0;
    const std::uint8_t* pk_seed = nullptr;  // n bytes
};

// out + i * n gets the n-byte SHAKE256(PK.seed || adrs[i] || M_i), where M_i is the
// `m_size` (n or 2n) bytes at in + i * m_size.
void slh_shake_hash_many(const SlhShakeSeed& seed,
                         std::span<const std::array<std::uint8_t, 32>> adrs, const std::uint8_t* in,
                         std::size_t m_size, std::uint8_t* out) noexcept;

// WOTS+ chains (FIPS 205, Algorithm 5): x <- F(PK.seed, ADRS, x) with the hash
// address set to the position, on n-byte values. ADRS bytes 0..15 (layer and tree
// address) are `adrs_head`, the same for every chain; each chain's tweak holds
// ADRS bytes 16..23 (type and key pair) and 24..27 (chain address, bytes 28..31
// zero) as little-endian lanes. Positions stay below 256.
void slh_shake_chains(const SlhShakeSeed& seed, const std::array<std::uint8_t, 16>& adrs_head,
                      ChainFeed& feed) noexcept;

// HMAC-SHA3-256 (RFC 2104, 136-byte block) under one key: the key's inner and
// outer pad blocks are absorbed once, here; each MAC then costs two permutations,
// run in lanes. Wiped on destruction.
class HmacSha3_256Key {
public:
    explicit HmacSha3_256Key(std::span<const std::uint8_t> key) noexcept;
    HmacSha3_256Key(const HmacSha3_256Key&) = delete;
    HmacSha3_256Key& operator=(const HmacSha3_256Key&) = delete;
    ~HmacSha3_256Key();

    // The sponge states after the key XOR ipad and the key XOR opad blocks.
    [[nodiscard]] const KeccakLanes& inner() const noexcept { return m_inner; }
    [[nodiscard]] const KeccakLanes& outer() const noexcept { return m_outer; }

private:
    KeccakLanes m_inner{};
    KeccakLanes m_outer{};
};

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
