#pragma once
// WOTS+ for both SLH-DSA hash families: the secret starts' PRF addresses, and the
// chains as feeds for the lane scheduler (keccak/lane_hashes.hpp and
// sha2/sha2_lanes.hpp).
// `Tweak::of(key_pair, chain)` gives a chain's tweak lanes in the family's form.

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/lane_scheduler/chain_feed.hpp"
#include "crypto/slh_dsa/address.hpp"

namespace bnv::crypto::slh_dsa {

// The PRF addresses of the len secret chain starts of key pair `key_pair` in the
// tree that `adrs` names (FIPS 205, Algorithm 6): type WOTS_PRF, chain address i.
template <std::size_t Len>
void wots_prf_addresses(const Address& adrs, std::uint32_t key_pair,
                        std::array<Address, Len>& out) noexcept {
    Address base = adrs;
    base.set_type_and_clear(kWotsPrf);
    base.set_key_pair(key_pair);
    for (std::uint32_t i = 0; i < Len; ++i) {
        out[i] = base;
        out[i].set_chain(i);
    }
}

// The chains of `keys` WOTS+ keys, `len` each, every one walked from its secret
// start at position 0 to the end (w - 1 = 15 steps). Key k's chain i holds the n
// bytes at values + k * stride + i * n.
template <std::size_t N, class Tweak>
class WotsKeysFeed final : public ChainFeed {
public:
    WotsKeysFeed(std::uint8_t* values, std::size_t stride, std::size_t keys, std::size_t len,
                 std::uint32_t first_key) noexcept
        : m_values(values), m_stride(stride), m_keys(keys), m_len(len), m_first(first_key) {}

    bool next(LaneChain& chain) noexcept override {
        if (m_next == m_keys * m_len) return false;
        const std::size_t key = m_next / m_len, i = m_next % m_len;
        chain = {
            m_values + key * m_stride + i * N, 0, 15, m_next,
            Tweak::of(m_first + static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(i))};
        ++m_next;
        return true;
    }
    void finished(const LaneChain&) noexcept override {}

private:
    std::uint8_t* m_values;
    std::size_t m_stride, m_keys, m_len;
    std::uint32_t m_first;
    std::size_t m_next = 0;
};

// The chains of one key with their own starts and step counts (at most 15),
// handed out longest first so that the lanes finish together.
template <std::size_t N, class Tweak>
class WotsChainsOfOneKey final : public ChainFeed {
public:
    WotsChainsOfOneKey(std::uint32_t key_pair, std::size_t count, const std::uint32_t* start,
                       const std::uint32_t* steps, std::uint8_t* values) noexcept
        : m_key_pair(key_pair), m_count(count), m_start(start), m_steps(steps), m_values(values) {
        std::array<std::uint8_t, 17> first{};  // a counting sort by 15 - steps
        for (std::size_t i = 0; i < count; ++i) ++first[16 - m_steps[i]];
        for (std::size_t d = 1; d < first.size(); ++d) first[d] += first[d - 1];
        for (std::size_t i = 0; i < count; ++i)
            m_order[first[15 - m_steps[i]]++] = static_cast<std::uint8_t>(i);
    }

    bool next(LaneChain& chain) noexcept override {
        if (m_next == m_count) return false;
        const std::uint32_t i = m_order[m_next++];
        chain = {m_values + i * N, m_start[i], m_steps[i], i, Tweak::of(m_key_pair, i)};
        return true;
    }
    void finished(const LaneChain&) noexcept override {}

private:
    std::uint32_t m_key_pair;
    std::size_t m_count;
    const std::uint32_t* m_start;
    const std::uint32_t* m_steps;
    std::uint8_t* m_values;
    std::array<std::uint8_t, 2 * N + 3> m_order{};  // len = 2n + 3 chains for w = 16
    std::size_t m_next = 0;
};

}  // namespace bnv::crypto::slh_dsa
