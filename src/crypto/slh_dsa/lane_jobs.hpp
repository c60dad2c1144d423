#pragma once
// SLH-DSA's tweakable hashes run many at a time in the lanes of the hash families'
// multi-lane kernels: what each job hashes, and its entry point. The kernels that
// run them are Keccak's (crypto/keccak/lane_kernels.hpp, lane_jobs.inc) and
// SHA-2's (crypto/sha2/sha2_lane_kernels.hpp, sha2_lane_jobs.inc); each entry
// point reads its family's table in use once per job.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/lane_scheduler/chain_feed.hpp"
#include "crypto/sha2/sha2.hpp"

namespace bnv::crypto::slh_dsa {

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

// SLH-DSA's WOTS+ chains for the SHA2 sets (FIPS 205, Algorithm 5 with F of
// section 11.2): x <- Trunc_n(SHA-256(PK.seed || 0^(64 - n) || ADRSc || x)) with
// the hash address set to the position (below 256), n = 16, 24 or 32 bytes.
// `seeded` is the chaining value after the PK.seed block; `head` is ADRSc bytes
// 0..9 (layer, tree address, type), the same for every chain; each chain's tweaks
// are its key pair address and its chain address.
void sha256_slh_chains(const Sha256State& seeded, const std::array<std::uint8_t, 10>& head,
                       std::size_t n, ChainFeed& feed) noexcept;

}  // namespace bnv::crypto::slh_dsa
