#pragma once
// The tweakable hash functions of the SLH-DSA-SHA2 parameter sets (FIPS 205,
// sections 11.2.1 for n = 16 and 11.2.2 for n = 24 and 32):
//   F, PRF                          = Trunc_n(SHA-256(PK.seed || 0^(64-n) || ADRSc || x))
//   H, T_l  (n = 16)                = the same with SHA-256
//   H, T_l  (n = 24, 32)            = Trunc_n(SHA-512(PK.seed || 0^(128-n) || ADRSc || x))
//   PRF_msg                         = Trunc_n(HMAC-SHA-256 / -512(SK.prf, opt_rand || M))
//   H_msg                           = MGF1-SHA-256 / -512(R || PK.seed ||
//                                       SHA-256 / -512(R || PK.seed || PK.root || M), m)
// (SHA-512 and its HMAC and MGF1 for n = 24 and 32.)
//
// PK.seed padded to a whole block is the first block of every F, H, T_l and PRF
// call, so the chaining value after it is computed once per key. F, PRF and H
// then fit one more block each (at most 22 + 64 bytes plus padding), which is
// filled by hand and compressed once.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <type_traits>

#include "crypto/secure_wipe.hpp"
#include "crypto/sha2/sha2.hpp"
#include "crypto/sha2/sha2_lanes.hpp"
#include "crypto/slh_dsa/address.hpp"
#include "crypto/slh_dsa/lane_jobs.hpp"
#include "crypto/slh_dsa/params.hpp"
#include "crypto/slh_dsa/wots_feeds.hpp"

namespace bnv::crypto::slh_dsa {

template <std::size_t N>
class Sha2Functions {
    static constexpr bool kWide = N > 16;  // security categories 3 and 5
    using HashHT = std::conditional_t<kWide, Sha512, Sha256>;
    static constexpr std::size_t kAdrs = Address::kCompressedSize;

public:
    // `sk_seed` may be null for verification, which never calls prf().
    Sha2Functions(const std::uint8_t* pk_seed, const std::uint8_t* sk_seed) noexcept {
        std::array<std::uint8_t, 128> block{};
        std::copy_n(pk_seed, N, block.begin());
        m_seeded256.update({block.data(), 64});
        if constexpr (kWide) m_seeded512.update(block);
        if (sk_seed != nullptr) std::copy_n(sk_seed, N, m_sk_seed.begin());
    }
    Sha2Functions(const Sha2Functions&) = delete;
    Sha2Functions& operator=(const Sha2Functions&) = delete;
    ~Sha2Functions() { secure_wipe(m_sk_seed); }

    void f(const Address& adrs, const std::uint8_t* in, std::uint8_t* out) const noexcept {
        std::array<std::uint8_t, 64> block;
        start_block256(block, adrs, 64 + kAdrs + N);
        std::copy_n(in, N, block.begin() + kAdrs);
        compress256(block, out);
        secure_wipe(block);  // F also hashes secret chain values
    }

    void h(const Address& adrs, const std::uint8_t* left, const std::uint8_t* right,
           std::uint8_t* out) const noexcept {
        if constexpr (kWide) {
            std::array<std::uint8_t, 128> block{};
            adrs.compress(block.data());
            std::copy_n(left, N, block.begin() + kAdrs);
            std::copy_n(right, N, block.begin() + kAdrs + N);
            block[kAdrs + 2 * N] = 0x80;
            put_bit_length(block, 128 + kAdrs + 2 * N);
            Sha512State state = m_seeded512.chaining_value();
            sha512_compress(state, block.data(), 1);
            store_be_words(state, {out, N});
        } else {
            std::array<std::uint8_t, 64> block;
            start_block256(block, adrs, 64 + kAdrs + 2 * N);
            std::copy_n(left, N, block.begin() + kAdrs);
            std::copy_n(right, N, block.begin() + kAdrs + N);
            compress256(block, out);
        }
    }

    // T_l over `count` consecutive n-byte values.
    void t(const Address& adrs, const std::uint8_t* in, std::size_t count,
           std::uint8_t* out) const noexcept {
        std::array<std::uint8_t, kAdrs> adrsc;
        adrs.compress(adrsc.data());
        HashHT hash = seeded_ht();
        hash.update(adrsc).update({in, count * N});
        hash.finish_into({out, N});
    }

    void prf(const Address& adrs, std::uint8_t* out) const noexcept {
        std::array<std::uint8_t, 64> block;
        start_block256(block, adrs, 64 + kAdrs + N);
        std::copy_n(m_sk_seed.begin(), N, block.begin() + kAdrs);
        Sha256State state = m_seeded256.chaining_value();
        sha256_compress(state, block.data(), 1);
        store_be_words(state, {out, N});
        secure_wipe(block);
        secure_wipe(state.data(), sizeof(state));
    }

    // PRF for every address of `adrs` (n bytes each to out + i * n), side by side.
    void prf_many(std::span<const Address> adrs, std::uint8_t* out) const noexcept {
        std::array<std::uint8_t, kMaxBatch * 64> blocks;
        for (std::size_t first = 0; first < adrs.size(); first += kMaxBatch) {
            const std::size_t count = std::min(kMaxBatch, adrs.size() - first);
            for (std::size_t j = 0; j < count; ++j) {
                std::array<std::uint8_t, 64> block;
                start_block256(block, adrs[first + j], 64 + kAdrs + N);
                std::copy_n(m_sk_seed.begin(), N, block.begin() + kAdrs);
                std::copy(block.begin(), block.end(), blocks.begin() + j * 64);
                secure_wipe(block);
            }
            sha256_blocks_many(m_seeded256.chaining_value(), blocks.data(), 1, count,
                               out + first * N, N);
        }
        secure_wipe(blocks);
    }

    // out + i * n gets F (m_size = n) or H (m_size = 2n) of the m_size bytes at
    // in + i * m_size under adrs[i], side by side: one SHA-256 block each, or for H
    // at n = 24 and 32 one SHA-512 block.
    void thash_many(std::span<const Address> adrs, const std::uint8_t* in, std::size_t m_size,
                    std::uint8_t* out) const noexcept {
        constexpr std::size_t kBlock = kWide ? 128 : 64;
        std::array<std::uint8_t, kMaxBatch * kBlock> blocks;
        const bool wide = kWide && m_size == 2 * N;
        const std::size_t block_size = wide ? 128 : 64;
        for (std::size_t first = 0; first < adrs.size(); first += kMaxBatch) {
            const std::size_t count = std::min(kMaxBatch, adrs.size() - first);
            for (std::size_t j = 0; j < count; ++j) {
                std::uint8_t* block = blocks.data() + j * block_size;
                std::fill_n(block, block_size, 0);
                adrs[first + j].compress(block);
                std::copy_n(in + (first + j) * m_size, m_size, block + kAdrs);
                block[kAdrs + m_size] = 0x80;
                put_bit_length({block, block_size}, block_size + kAdrs + m_size);
            }
            if (wide)
                sha512_blocks_many(m_seeded512.chaining_value(), blocks.data(), 1, count,
                                   out + first * N, N);
            else
                sha256_blocks_many(m_seeded256.chaining_value(), blocks.data(), 1, count,
                                   out + first * N, N);
        }
        secure_wipe(blocks);  // F hashes secret FORS values
    }

    // The WOTS+ public keys of the `count` key pairs from `first` on (Algorithm 6
    // for each) in the tree that `adrs` names, n bytes each to `out`: their secret
    // starts as one batch of PRF calls, all their chains through one scheduler run,
    // their T_len compressions side by side.
    void wots_pk_many(const Address& adrs, std::uint32_t first, std::size_t count,
                      std::uint8_t* out) const noexcept {
        // Per key: ADRSc, the chain ends and the padding of T_len, in whole blocks of
        // the hash that T uses (after the PK.seed block).
        constexpr std::size_t kBlock = kWide ? 128 : 64;
        constexpr std::size_t kMessage = kAdrs + kLen * N;
        constexpr std::size_t kBlocks = (kMessage + 1 + (kWide ? 16 : 8) + kBlock - 1) / kBlock;
        constexpr std::size_t kStride = kBlocks * kBlock;
        std::array<std::uint8_t, kMaxKeys * kStride> keys;
        std::array<Address, kLen> sk_adrs;
        for (std::size_t j = 0; j < count; ++j) {
            std::uint8_t* key = keys.data() + j * kStride;
            wots_prf_addresses(adrs, first + static_cast<std::uint32_t>(j), sk_adrs);
            prf_many(sk_adrs, key + kAdrs);
        }
        Address hash_adrs = adrs;
        hash_adrs.set_type_and_clear(kWotsHash);
        ChainsOfKeys feed(keys.data() + kAdrs, kStride, count, kLen, first);
        sha256_slh_chains(m_seeded256.chaining_value(), head_of(hash_adrs), N, feed);

        for (std::size_t j = 0; j < count; ++j) {
            std::uint8_t* key = keys.data() + j * kStride;
            Address pk_adrs = adrs;
            pk_adrs.set_type_and_clear(kWotsPk);
            pk_adrs.set_key_pair(first + static_cast<std::uint32_t>(j));
            pk_adrs.compress(key);
            std::fill(key + kMessage, key + kStride, 0);
            key[kMessage] = 0x80;
            put_bit_length({key, kStride}, kBlock + kMessage);
        }
        if constexpr (kWide)
            sha512_blocks_many(m_seeded512.chaining_value(), keys.data(), kBlocks, count, out, N);
        else
            sha256_blocks_many(m_seeded256.chaining_value(), keys.data(), kBlocks, count, out, N);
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
        sha256_slh_chains(m_seeded256.chaining_value(), head_of(adrs), N, feed);
    }

    static void prf_msg(const std::uint8_t* sk_prf, const std::uint8_t* opt_rand,
                        const MessageParts& msg, std::uint8_t* out) noexcept {
        if constexpr (kWide) {
            Bytes64 mac =
                hmac_sha512({sk_prf, N}, {{opt_rand, N}, msg.header, msg.context, msg.message});
            std::copy_n(mac.begin(), N, out);
            secure_wipe(mac);
        } else {
            Bytes32 mac =
                hmac_sha256({sk_prf, N}, {{opt_rand, N}, msg.header, msg.context, msg.message});
            std::copy_n(mac.begin(), N, out);
            secure_wipe(mac);
        }
    }

    static void h_msg(const std::uint8_t* r, const std::uint8_t* pk_seed,
                      const std::uint8_t* pk_root, const MessageParts& msg, std::uint8_t* out,
                      std::size_t out_size) noexcept {
        const ByteView rv{r, N}, seed{pk_seed, N}, root{pk_root, N};
        if constexpr (kWide) {
            const Bytes64 inner = sha512({rv, seed, root, msg.header, msg.context, msg.message});
            mgf1_sha512({rv, seed, inner}, {out, out_size});
        } else {
            const Bytes32 inner = sha256({rv, seed, root, msg.header, msg.context, msg.message});
            mgf1_sha256({rv, seed, inner}, {out, out_size});
        }
    }

private:
    static constexpr std::size_t kLen = 2 * N + 3;  // WOTS+ chains per key
    static constexpr std::size_t kMaxBatch = 64;    // hashes per lane job
    static constexpr std::size_t kMaxKeys = 8;      // WOTS+ keys per wots_pk_many call

    // ADRSc bytes 0..9: layer, tree address, type.
    static std::array<std::uint8_t, 10> head_of(const Address& adrs) noexcept {
        std::array<std::uint8_t, kAdrs> c;
        adrs.compress(c.data());
        std::array<std::uint8_t, 10> head;
        std::copy_n(c.begin(), 10, head.begin());
        return head;
    }

    // A chain's tweak: key pair and chain address, as the SHA-256 lanes take them.
    struct ChainTweak {
        static std::array<std::uint64_t, 2> of(std::uint32_t key_pair,
                                               std::uint32_t chain) noexcept {
            return {key_pair, chain};
        }
    };
    using ChainsOfKeys = WotsKeysFeed<N, ChainTweak>;
    using ChainsOfOneKey = WotsChainsOfOneKey<N, ChainTweak>;

    // ADRSc at the front, SHA-256 padding for a message of `total` bytes behind
    // the n or 2n data bytes that the caller writes at byte 22.
    static void start_block256(std::array<std::uint8_t, 64>& block, const Address& adrs,
                               std::size_t total) noexcept {
        block.fill(0);
        adrs.compress(block.data());
        block[total - 64] = 0x80;
        put_bit_length(block, total);
    }

    // The message length in bits, big-endian, in the last 8 bytes of `block` (the
    // 16-byte field of SHA-512 has its upper half zero here).
    static void put_bit_length(std::span<std::uint8_t> block, std::size_t total) noexcept {
        const std::uint64_t bits = std::uint64_t{total} * 8;
        for (std::size_t i = 0; i < 8; ++i)
            block[block.size() - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }

    void compress256(const std::array<std::uint8_t, 64>& block, std::uint8_t* out) const noexcept {
        Sha256State state = m_seeded256.chaining_value();
        sha256_compress(state, block.data(), 1);
        store_be_words(state, {out, N});
    }

    const HashHT& seeded_ht() const noexcept {
        if constexpr (kWide)
            return m_seeded512;
        else
            return m_seeded256;
    }

    Sha256 m_seeded256;  // after PK.seed || 0^(64-n)
    Sha512 m_seeded512;  // after PK.seed || 0^(128-n); used when n > 16
    std::array<std::uint8_t, N> m_sk_seed{};
};

}  // namespace bnv::crypto::slh_dsa
