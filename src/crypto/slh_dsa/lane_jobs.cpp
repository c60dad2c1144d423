/*
 * Turns SLH-DSA hash jobs into calls on the active kernel table, with the SHAKE entry points first
 * loading the seed as 64-bit lanes and the SHA-2 one passing its state straight on.
 */
#include "crypto/slh_dsa/lane_jobs.hpp"

#include "crypto/byte_order.hpp"
#include "crypto/keccak/lane_kernels.hpp"
#include "crypto/sha2/sha2_lane_kernels.hpp"

namespace bnv::crypto::slh_dsa {

namespace {

SlhShakeLanes slh_lanes(const SlhShakeSeed& seed) noexcept {
    SlhShakeLanes lanes;
    for (std::size_t i = 0; i < seed.n / 8; ++i) lanes.pk_seed[i] = load_le64(seed.pk_seed + 8 * i);
    return lanes;
}

}  // namespace

void slh_shake_hash_many(const SlhShakeSeed& seed,
                         std::span<const std::array<std::uint8_t, 32>> adrs, const std::uint8_t* in,
                         std::size_t m_size, std::uint8_t* out) noexcept {
    if (adrs.empty()) return;
    // The slot follows from the hash size: n = 16, 24, 32 gives 0, 1, 2. An n below 16 would wrap
    // the unsigned index.
    keccak_lane_kernels().active().slh_shake_hash_many[seed.n / 8 - 2](slh_lanes(seed), adrs, in,
                                                                       m_size, out);
}

void slh_shake_chains(const SlhShakeSeed& seed, const std::array<std::uint8_t, 16>& adrs_head,
                      ChainFeed& feed) noexcept {
    SlhShakeLanes lanes = slh_lanes(seed);
    lanes.adrs_head = {load_le64(adrs_head.data()), load_le64(adrs_head.data() + 8)};
    keccak_lane_kernels().active().slh_shake_chains[seed.n / 8 - 2](lanes, feed);
}

void sha256_slh_chains(const Sha256State& seeded, const std::array<std::uint8_t, 10>& head,
                       std::size_t n, ChainFeed& feed) noexcept {
    // n isn't passed on, so the slot alone tells the kernel its width: 24 / 8 - 2 = 1.
    sha2_kernels().active().sha256->sha256_slh_chains[n / 8 - 2](seeded, head, feed);
}

}  // namespace bnv::crypto::slh_dsa
