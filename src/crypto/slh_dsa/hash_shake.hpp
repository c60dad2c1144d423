#pragma once
// The tweakable hash functions of the SLH-DSA-SHAKE parameter sets (FIPS 205,
// section 11.1), all SHAKE256:
//   F, H, T_l (PK.seed, ADRS, M)   = SHAKE256(PK.seed || ADRS || M, 8n)
//   PRF(PK.seed, SK.seed, ADRS)    = SHAKE256(PK.seed || ADRS || SK.seed, 8n)
//   PRF_msg(SK.prf, opt_rand, M)   = SHAKE256(SK.prf || opt_rand || M, 8n)
//   H_msg(R, PK.seed, PK.root, M)  = SHAKE256(R || PK.seed || PK.root || M, 8m)
//
// F, H and PRF take at most 3n + 32 = 128 bytes, which fits one 136-byte block,
// and n is a multiple of 8, so every field starts on a lane boundary. They are
// computed by filling the lanes directly and running one permutation. The WOTS+
// chains, which make up nearly all the work, run four at a time through the
// 4-way permutation, keeping their values in lanes from step to step.

#include <algorithm>
#include <array>
#include <cstdint>

#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/secure_wipe.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto/slh_dsa/address.hpp"
#include "crypto/slh_dsa/params.hpp"

namespace bnv::crypto::slh_dsa {

template <std::size_t N>
class ShakeFunctions {
    static constexpr std::size_t kLanes = N / 8;  // lanes of one n-byte value
    static_assert(N % 8 == 0 && kLanes + 4 + 2 * kLanes <= 16);

public:
    // `sk_seed` may be null for verification, which never calls prf().
    ShakeFunctions(const std::uint8_t* pk_seed, const std::uint8_t* sk_seed) noexcept {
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

    // The `chains` chain ends of a WOTS+ key (FIPS 205 Algorithm 6, lines 4 to 9):
    // for chain i, PRF with the WOTS_PRF address and then F applied `steps` times
    // from hash address 0. `adrs` has type WOTS_HASH and its key pair set. The
    // chains are independent, so they run four at a time through the 4-way
    // permutation; a last, partial group computes spare lanes and drops them.
    void wots_chain_ends(const Address& adrs, std::size_t chains, std::uint32_t steps,
                         std::uint8_t* out) const noexcept {
        Address sk_adrs = adrs;
        sk_adrs.set_type_and_clear(kWotsPrf);
        sk_adrs.set_key_pair(adrs.key_pair());
        std::array<std::uint64_t, 4> prf_lanes, hash_lanes;
        for (std::size_t i = 0; i < 4; ++i) {
            prf_lanes[i] = load_le64(sk_adrs.bytes().data() + 8 * i);
            hash_lanes[i] = load_le64(adrs.bytes().data() + 8 * i);
        }
        // Lane 3 holds ADRS bytes 24..31: the chain address (big-endian) in its
        // low half, the hash address in its high half; both start at zero here.
        KeccakStates<4> s;
        std::array<std::array<std::uint64_t, kLanes>, 4> x;
        for (std::size_t first = 0; first < chains; first += 4) {
            for (std::size_t j = 0; j < 4; ++j) {
                const auto chain = static_cast<std::uint32_t>(first + j);
                fill_x4(s, j, prf_lanes, chain, 0, m_sk_seed.data());
            }
            keccak_f1600_x4(s);
            for (std::uint32_t step = 0; step < steps; ++step) {
                for (std::size_t j = 0; j < 4; ++j) {
                    for (std::size_t i = 0; i < kLanes; ++i) x[j][i] = s.lanes[i][j];
                    const auto chain = static_cast<std::uint32_t>(first + j);
                    fill_x4(s, j, hash_lanes, chain, step, x[j].data());
                }
                keccak_f1600_x4(s);
            }
            for (std::size_t j = 0; j < 4 && first + j < chains; ++j)
                for (std::size_t i = 0; i < kLanes; ++i)
                    store_le64(s.lanes[i][j], out + (first + j) * N + 8 * i);
        }
        secure_wipe(&s, sizeof(s));
        secure_wipe(x.data(), sizeof(x));
    }

    // Advances `count` WOTS+ chains in place (FIPS 205 Algorithm 5 for each): chain i
    // holds the n bytes at values + i * n, gets chain address i, and takes
    // steps[i] applications of F from hash address start[i]. `adrs` has type
    // WOTS_HASH and its key pair set. Four chains run at a time; they are
    // grouped by length first, so that a group's lanes finish close together.
    void wots_chains(const Address& adrs, std::size_t count, const std::uint32_t* start,
                     const std::uint32_t* steps, std::uint8_t* values) const noexcept {
        std::array<std::uint64_t, 4> hash_lanes;
        for (std::size_t i = 0; i < 4; ++i) hash_lanes[i] = load_le64(adrs.bytes().data() + 8 * i);
        // Chains in order of their step counts, by counting: a WOTS+ key has
        // count <= len = 2n + 3 chains, and no chain takes more than w - 1 = 15 steps.
        std::array<std::uint32_t, 2 * N + 3> order;
        std::size_t ordered = 0;
        for (std::uint32_t length = 0; length < 16; ++length)
            for (std::uint32_t i = 0; i < count; ++i)
                if (steps[i] == length) order[ordered++] = i;

        KeccakStates<4> s{};
        std::array<std::array<std::uint64_t, kLanes>, 4> x;
        for (std::size_t first = 0; first < ordered; first += 4) {
            const std::size_t lanes = std::min<std::size_t>(4, ordered - first);
            for (std::size_t j = 0; j < lanes; ++j)
                for (std::size_t i = 0; i < kLanes; ++i)
                    x[j][i] = load_le64(values + order[first + j] * N + 8 * i);
            const std::uint32_t longest = steps[order[first + lanes - 1]];
            for (std::uint32_t t = 0; t < longest; ++t) {
                for (std::size_t j = 0; j < lanes; ++j) {
                    const std::uint32_t chain = order[first + j];
                    if (t < steps[chain])
                        fill_x4(s, j, hash_lanes, chain, start[chain] + t, x[j].data());
                }
                keccak_f1600_x4(s);
                for (std::size_t j = 0; j < lanes; ++j)
                    if (t < steps[order[first + j]])
                        for (std::size_t i = 0; i < kLanes; ++i) x[j][i] = s.lanes[i][j];
            }
            for (std::size_t j = 0; j < lanes; ++j)
                for (std::size_t i = 0; i < kLanes; ++i)
                    store_le64(x[j][i], values + order[first + j] * N + 8 * i);
        }
        secure_wipe(&s, sizeof(s));
        secure_wipe(x.data(), sizeof(x));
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
    static std::uint64_t load_le64(const std::uint8_t* p) noexcept {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    }
    static void store_le64(std::uint64_t v, std::uint8_t* p) noexcept {
        for (std::size_t i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    static std::uint32_t byte_swap32(std::uint32_t v) noexcept {
        return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    }

    // The padded block PK.seed || ADRS || x (x: `x_lanes` lanes), SHAKE's domain
    // bits 1111 and pad10*1 (FIPS 202, 5.1 and 6.2) in lanes.
    void fill(KeccakLanes& s, const std::array<std::uint64_t, 4>& adrs_lanes,
              const std::uint64_t* x, std::size_t x_lanes) const noexcept {
        s.fill(0);
        for (std::size_t i = 0; i < kLanes; ++i) s[i] = m_pk_seed[i];
        for (std::size_t i = 0; i < 4; ++i) s[kLanes + i] = adrs_lanes[i];
        for (std::size_t i = 0; i < x_lanes; ++i) s[kLanes + 4 + i] = x[i];
        s[kLanes + 4 + x_lanes] ^= 0x1F;
        s[16] ^= 0x80ull << 56;
    }

    // State j of `s`: PK.seed || ADRS || x with the given chain and hash
    // addresses in ADRS, padded as in fill().
    void fill_x4(KeccakStates<4>& s, std::size_t j, const std::array<std::uint64_t, 4>& adrs_lanes,
                 std::uint32_t chain, std::uint32_t hash, const std::uint64_t* x) const noexcept {
        for (std::size_t i = 0; i < 25; ++i) s.lanes[i][j] = 0;
        for (std::size_t i = 0; i < kLanes; ++i) s.lanes[i][j] = m_pk_seed[i];
        for (std::size_t i = 0; i < 3; ++i) s.lanes[kLanes + i][j] = adrs_lanes[i];
        s.lanes[kLanes + 3][j] =
            std::uint64_t{byte_swap32(chain)} | (std::uint64_t{byte_swap32(hash)} << 32);
        for (std::size_t i = 0; i < kLanes; ++i) s.lanes[kLanes + 4 + i][j] = x[i];
        s.lanes[2 * kLanes + 4][j] ^= 0x1F;
        s.lanes[16][j] ^= 0x80ull << 56;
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

    std::array<std::uint64_t, kLanes> m_pk_seed{};
    std::array<std::uint64_t, kLanes> m_sk_seed{};
};

}  // namespace bnv::crypto::slh_dsa
