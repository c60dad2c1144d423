#pragma once
// The tweakable hash functions of the SLH-DSA-SHAKE parameter sets (FIPS 205,
// section 11.1), all SHAKE256:
//   F, H, T_l (PK.seed, ADRS, M)   = SHAKE256(PK.seed || ADRS || M, 8n)
//   PRF(PK.seed, SK.seed, ADRS)    = SHAKE256(PK.seed || ADRS || SK.seed, 8n)
//   PRF_msg(SK.prf, opt_rand, M)   = SHAKE256(SK.prf || opt_rand || M, 8n)
//   H_msg(R, PK.seed, PK.root, M)  = SHAKE256(R || PK.seed || PK.root || M, 8m)
//
// F, H and PRF take at most 3n + 32 = 128 bytes, which fits one 136-byte block,
// and n is a multiple of 8, so every field starts on a lane boundary. Single calls
// fill the lanes directly and run one permutation; batches of them, the WOTS+
// chains (nearly all the work) and the T_l compressions of several WOTS+ keys go
// to the lane jobs (keccak/lane_hashes.hpp), as many side by side as the
// processor's vectors hold.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/keccak_constants.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/lane_hashes.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto/keccak/sponge.hpp"
#include "crypto/secure_wipe.hpp"
#include "crypto/slh_dsa/address.hpp"
#include "crypto/slh_dsa/lane_jobs.hpp"
#include "crypto/slh_dsa/params.hpp"
#include "crypto/slh_dsa/wots_feeds.hpp"

namespace bnv::crypto::slh_dsa {

template <std::size_t N>
class ShakeFunctions {
    static constexpr std::size_t kLanes = N / 8;  // lanes of one n-byte value
    static_assert(N % 8 == 0 && kLanes + 4 + 2 * kLanes <= 16);

public:
    // `sk_seed` may be null for verification, which never calls prf().
    ShakeFunctions(const std::uint8_t* pk_seed, const std::uint8_t* sk_seed) noexcept {
        std::copy_n(pk_seed, N, m_pk_seed_bytes.begin());
        for (std::size_t i = 0; i < kLanes; ++i) m_pk_seed[i] = load_le64(pk_seed + 8 * i);
        if (sk_seed != nullptr)
            for (std::size_t i = 0; i < kLanes; ++i) m_sk_seed[i] = load_le64(sk_seed + 8 * i);
    }
    ShakeFunctions(const ShakeFunctions&) = delete;
    ShakeFunctions& operator=(const ShakeFunctions&) = delete;
    ~ShakeFunctions() { secure_wipe(m_sk_seed.data(), sizeof(m_sk_seed)); }

    void f(const Address& adrs, const std::uint8_t* in, std::uint8_t* out) const noexcept {
        std::array<std::uint64_t, kLanes> x;
        for (std::size_t i = 0; i < kLanes; ++i) x[i] = load_le64(in + 8 * i);
        KeccakLanes s;
        one_block(s, adrs, x.data(), kLanes);
        store(s, out);
        // F also hashes secret chain values; the permuted state would give them back.
        secure_wipe(s.data(), sizeof(s));
        secure_wipe(x.data(), sizeof(x));
    }

    void h(const Address& adrs, const std::uint8_t* left, const std::uint8_t* right,
           std::uint8_t* out) const noexcept {
        std::array<std::uint64_t, 2 * kLanes> x;
        for (std::size_t i = 0; i < kLanes; ++i) {
            x[i] = load_le64(left + 8 * i);
            x[kLanes + i] = load_le64(right + 8 * i);
        }
        KeccakLanes s;
        one_block(s, adrs, x.data(), 2 * kLanes);
        store(s, out);
    }

    // T_l over `count` consecutive n-byte values.
    void t(const Address& adrs, const std::uint8_t* in, std::size_t count,
           std::uint8_t* out) const noexcept {
        std::array<std::uint8_t, N> pk_seed;
        for (std::size_t i = 0; i < kLanes; ++i) store_le64(m_pk_seed[i], pk_seed.data() + 8 * i);
        Shake256 xof;
        xof.absorb(pk_seed).absorb(adrs.bytes()).absorb({in, count * N});
        xof.squeeze({out, N});
    }

    void prf(const Address& adrs, std::uint8_t* out) const noexcept {
        KeccakLanes s;
        one_block(s, adrs, m_sk_seed.data(), kLanes);
        store(s, out);
        secure_wipe(s.data(), sizeof(s));
    }

    // PRF for every address of `adrs` (n bytes each to out + i * n).
    void prf_many(std::span<const Address> adrs, std::uint8_t* out) const noexcept {
        std::array<std::uint8_t, N> sk_seed;
        for (std::size_t i = 0; i < kLanes; ++i) store_le64(m_sk_seed[i], sk_seed.data() + 8 * i);
        // The secret goes in as every message: one n-byte M per address.
        std::array<std::uint8_t, kMaxBatch * N> messages;
        for (std::size_t first = 0; first < adrs.size(); first += kMaxBatch) {
            const std::size_t count = std::min(kMaxBatch, adrs.size() - first);
            for (std::size_t j = 0; j < count; ++j)
                std::copy(sk_seed.begin(), sk_seed.end(), messages.begin() + j * N);
            thash_many(adrs.subspan(first, count), messages.data(), N, out + first * N);
        }
        secure_wipe(messages);
        secure_wipe(sk_seed);
    }

    // out + i * n = SHAKE256(PK.seed || adrs[i] || M_i, 8n) with M_i the m_size
    // bytes (n: F; 2n: H) at in + i * m_size.
    void thash_many(std::span<const Address> adrs, const std::uint8_t* in, std::size_t m_size,
                    std::uint8_t* out) const noexcept {
        std::array<std::array<std::uint8_t, 32>, kMaxBatch> bytes;
        for (std::size_t first = 0; first < adrs.size(); first += kMaxBatch) {
            const std::size_t count = std::min(kMaxBatch, adrs.size() - first);
            for (std::size_t j = 0; j < count; ++j) bytes[j] = adrs[first + j].bytes();
            slh_shake_hash_many(seed(), std::span(bytes).first(count), in + first * m_size, m_size,
                                out + first * N);
        }
    }

    // The WOTS+ public keys of the `count` key pairs from `first` on (Algorithm 6
    // for each) in the tree that `adrs` names (layer and tree address), n bytes
    // each to `out`: their secret starts as one batch of PRF calls, all their
    // chains through one scheduler run, their T_len compressions side by side.
    void wots_pk_many(const Address& adrs, std::uint32_t first, std::size_t count,
                      std::uint8_t* out) const noexcept {
        constexpr std::size_t kHeader = N + 32;  // PK.seed || ADRS, ahead of the chain ends
        constexpr std::size_t kLen = 2 * N + 3;
        constexpr std::size_t kStride = kHeader + kLen * N;
        std::array<std::uint8_t, kMaxKeys * kStride> keys;
        std::array<Address, kLen> sk_adrs;
        for (std::size_t j = 0; j < count; ++j) {
            std::uint8_t* key = keys.data() + j * kStride;
            wots_prf_addresses(adrs, first + static_cast<std::uint32_t>(j), sk_adrs);
            prf_many(sk_adrs, key + kHeader);
        }
        ChainsOfKeys feed(keys.data() + kHeader, kStride, count, kLen, first);
        slh_shake_chains(seed(), head_of(adrs), feed);

        std::array<const std::uint8_t*, kMaxKeys> inputs;
        std::array<std::uint8_t*, kMaxKeys> outputs;
        for (std::size_t j = 0; j < count; ++j) {
            std::uint8_t* key = keys.data() + j * kStride;
            for (std::size_t i = 0; i < kLanes; ++i) store_le64(m_pk_seed[i], key + 8 * i);
            Address pk_adrs = adrs;
            pk_adrs.set_type_and_clear(kWotsPk);
            pk_adrs.set_key_pair(first + static_cast<std::uint32_t>(j));
            std::copy(pk_adrs.bytes().begin(), pk_adrs.bytes().end(), key + N);
            inputs[j] = key;
            outputs[j] = out + j * N;
        }
        shake256_many(std::span(inputs).first(count), kStride, std::span(outputs).first(count), N);
        secure_wipe(keys);  // held the secret chain starts
    }

    // Advances `count` WOTS+ chains in place (FIPS 205 Algorithm 5 for each): chain i
    // holds the n bytes at values + i * n, gets chain address i, and takes
    // steps[i] applications of F from hash address start[i]. `adrs` has type
    // WOTS_HASH and its key pair set. The chains go through the lane scheduler,
    // longest first.
    void wots_chains(const Address& adrs, std::size_t count, const std::uint32_t* start,
                     const std::uint32_t* steps, std::uint8_t* values) const noexcept {
        ChainsOfOneKey feed(adrs.key_pair(), count, start, steps, values);
        slh_shake_chains(seed(), head_of(adrs), feed);
    }

    static void prf_msg(const std::uint8_t* sk_prf, const std::uint8_t* opt_rand,
                        const MessageParts& msg, std::uint8_t* out) noexcept {
        Shake256 xof;
        xof.absorb({sk_prf, N}).absorb({opt_rand, N});
        xof.absorb(msg.header).absorb(msg.context).absorb(msg.message);
        xof.squeeze({out, N});
    }

    static void h_msg(const std::uint8_t* r, const std::uint8_t* pk_seed,
                      const std::uint8_t* pk_root, const MessageParts& msg, std::uint8_t* out,
                      std::size_t out_size) noexcept {
        Shake256 xof;
        xof.absorb({r, N}).absorb({pk_seed, N}).absorb({pk_root, N});
        xof.absorb(msg.header).absorb(msg.context).absorb(msg.message);
        xof.squeeze({out, out_size});
    }

private:
    static constexpr std::size_t kMaxBatch = 64;  // addresses per lane job
    static constexpr std::size_t kMaxKeys = 8;    // WOTS+ keys per wots_pk_many call

    SlhShakeSeed seed() const noexcept { return {N, m_pk_seed_bytes.data()}; }

    static std::array<std::uint8_t, 16> head_of(const Address& adrs) noexcept {
        std::array<std::uint8_t, 16> head;
        std::copy_n(adrs.bytes().begin(), 16, head.begin());
        return head;
    }

    // A chain's tweak lanes: ADRS bytes 16..23 (type WOTS_HASH = 0, key pair) and
    // 24..27 (chain address), little-endian as they sit in the block.
    struct ChainTweak {
        static std::array<std::uint64_t, 2> of(std::uint32_t key_pair,
                                               std::uint32_t chain) noexcept {
            return {std::uint64_t{std::byteswap(key_pair)} << 32, std::byteswap(chain)};
        }
    };
    using ChainsOfKeys = WotsKeysFeed<N, ChainTweak>;
    using ChainsOfOneKey = WotsChainsOfOneKey<N, ChainTweak>;

    // The padded block PK.seed || ADRS || x (x: `x_lanes` lanes), SHAKE's domain
    // bits 1111 and pad10*1 (FIPS 202, 5.1 and 6.2) in lanes.
    void fill(KeccakLanes& s, const std::array<std::uint64_t, 4>& adrs_lanes,
              const std::uint64_t* x, std::size_t x_lanes) const noexcept {
        s.fill(0);
        for (std::size_t i = 0; i < kLanes; ++i) s[i] = m_pk_seed[i];
        for (std::size_t i = 0; i < 4; ++i) s[kLanes + i] = adrs_lanes[i];
        for (std::size_t i = 0; i < x_lanes; ++i) s[kLanes + 4 + i] = x[i];
        keccak::pad(keccak::lanes_of(s), 8 * (kLanes + 4 + x_lanes), keccak::kShake256Rate,
                    keccak::kShakeDomain);
    }

    void one_block(KeccakLanes& s, const Address& adrs, const std::uint64_t* x,
                   std::size_t x_lanes) const noexcept {
        std::array<std::uint64_t, 4> adrs_lanes;
        for (std::size_t i = 0; i < 4; ++i) adrs_lanes[i] = load_le64(adrs.bytes().data() + 8 * i);
        fill(s, adrs_lanes, x, x_lanes);
        keccak_f1600(s);
    }

    static void store(const KeccakLanes& s, std::uint8_t* out) noexcept {
        for (std::size_t i = 0; i < kLanes; ++i) store_le64(s[i], out + 8 * i);
    }

    std::array<std::uint8_t, N> m_pk_seed_bytes{};
    std::array<std::uint64_t, kLanes> m_pk_seed{};
    std::array<std::uint64_t, kLanes> m_sk_seed{};
};

}  // namespace bnv::crypto::slh_dsa
