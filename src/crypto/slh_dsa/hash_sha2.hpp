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
#include "crypto/slh_dsa/address.hpp"
#include "crypto/slh_dsa/params.hpp"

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

    // PRF for every address of `adrs` (n bytes each to out + i * n).
    void prf_many(std::span<const Address> adrs, std::uint8_t* out) const noexcept {
        for (std::size_t i = 0; i < adrs.size(); ++i) prf(adrs[i], out + i * N);
    }

    // out + i * n gets F (m_size = n) or H (m_size = 2n) of the m_size bytes at
    // in + i * m_size under adrs[i].
    void thash_many(std::span<const Address> adrs, const std::uint8_t* in, std::size_t m_size,
                    std::uint8_t* out) const noexcept {
        for (std::size_t i = 0; i < adrs.size(); ++i) {
            if (m_size == N)
                f(adrs[i], in + i * m_size, out + i * N);
            else
                h(adrs[i], in + i * m_size, in + i * m_size + N, out + i * N);
        }
    }

    // The WOTS+ public keys of the `count` key pairs from `first` on (Algorithm 6
    // for each) in the tree that `adrs` names, n bytes each to `out`.
    void wots_pk_many(const Address& adrs, std::uint32_t first, std::size_t count,
                      std::uint8_t* out) const noexcept {
        constexpr std::size_t kLen = 2 * N + 3;
        std::array<std::uint8_t, kLen * N> chain_ends;
        for (std::size_t j = 0; j < count; ++j) {
            Address key_adrs = adrs;
            key_adrs.set_type_and_clear(kWotsHash);
            key_adrs.set_key_pair(first + static_cast<std::uint32_t>(j));
            wots_chain_ends(key_adrs, kLen, 15, chain_ends.data());
            Address pk_adrs = key_adrs;
            pk_adrs.set_type_and_clear(kWotsPk);
            pk_adrs.set_key_pair(key_adrs.key_pair());
            t(pk_adrs, chain_ends.data(), kLen, out + j * N);
        }
    }

    // The `chains` chain ends of a WOTS+ key (FIPS 205 Algorithm 6, lines 4 to 9):
    // for chain i, PRF with the WOTS_PRF address and then F applied `steps` times
    // from hash address 0. `adrs` has type WOTS_HASH and its key pair set.
    void wots_chain_ends(const Address& adrs, std::size_t chains, std::uint32_t steps,
                         std::uint8_t* out) const noexcept {
        Address sk_adrs = adrs;
        sk_adrs.set_type_and_clear(kWotsPrf);
        sk_adrs.set_key_pair(adrs.key_pair());
        Address chain_adrs = adrs;
        for (std::uint32_t i = 0; i < chains; ++i) {
            sk_adrs.set_chain(i);
            prf(sk_adrs, out + i * N);  // secret until the chain overwrites it
            chain_adrs.set_chain(i);
            chain(chain_adrs, out + i * N, 0, steps);
        }
    }

    // Advances `count` WOTS+ chains in place (FIPS 205 Algorithm 5 for each): chain i
    // holds the n bytes at values + i * n, gets chain address i, and takes
    // steps[i] applications of F from hash address start[i]. `adrs` has type
    // WOTS_HASH and its key pair set.
    void wots_chains(const Address& adrs, std::size_t count, const std::uint32_t* start,
                     const std::uint32_t* steps, std::uint8_t* values) const noexcept {
        Address chain_adrs = adrs;
        for (std::uint32_t i = 0; i < count; ++i) {
            chain_adrs.set_chain(i);
            chain(chain_adrs, values + i * N, start[i], steps[i]);
        }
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
    // FIPS 205 Algorithm 5 (chain): applies F `steps` times to the n bytes at
    // `value`, in place, with hash addresses start, start + 1, ... The block is
    // built once; each step rewrites the hash address (ADRSc bytes 18..21) and
    // lets the compression write its output where the next input goes.
    void chain(const Address& adrs, std::uint8_t* value, std::uint32_t start,
               std::uint32_t steps) const noexcept {
        if (steps == 0) return;
        std::array<std::uint8_t, 64> block;
        start_block256(block, adrs, 64 + kAdrs + N);
        std::copy_n(value, N, block.begin() + kAdrs);
        Sha256State state;
        for (std::uint32_t j = start; j < start + steps; ++j) {
            block[18] = static_cast<std::uint8_t>(j >> 24);
            block[19] = static_cast<std::uint8_t>(j >> 16);
            block[20] = static_cast<std::uint8_t>(j >> 8);
            block[21] = static_cast<std::uint8_t>(j);
            state = m_seeded256.chaining_value();
            sha256_compress(state, block.data(), 1);
            store_be_words(state, {block.data() + kAdrs, N});
        }
        std::copy_n(block.begin() + kAdrs, N, value);
        secure_wipe(block);
        secure_wipe(state.data(), sizeof(state));
    }

    // ADRSc at the front, SHA-256 padding for a message of `total` bytes behind
    // the n or 2n data bytes that the caller writes at byte 22.
    static void start_block256(std::array<std::uint8_t, 64>& block, const Address& adrs,
                               std::size_t total) noexcept {
        block.fill(0);
        adrs.compress(block.data());
        block[total - 64] = 0x80;
        put_bit_length(block, total);
    }

    template <std::size_t B>
    static void put_bit_length(std::array<std::uint8_t, B>& block, std::size_t total) noexcept {
        const std::uint64_t bits = std::uint64_t{total} * 8;
        for (std::size_t i = 0; i < 8; ++i)
            block[B - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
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
