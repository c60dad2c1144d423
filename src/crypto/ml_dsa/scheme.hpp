#pragma once
// ML-DSA key generation, signing and verification on encoded keys (FIPS 204,
// Algorithms 6, 7 and 8 with the encodings of section 7.2), one instance per
// parameter set. Message formatting and length checks belong to the callers in
// ml_dsa.cpp; here every span already has its exact size.
//
// Secret-dependent work (key generation, signing, key import) makes no branch and
// no memory access that depends on secret values, apart from what the standard
// itself leaves variable: the rejection of half-bytes in ExpandS and the rejection
// loop of signing, whose candidates are discarded. SampleInBall is treated as
// public, since it sees only a commitment hash. Every secret temporary is wiped.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "crypto/ct_poison.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto/ml_dsa/kernels.hpp"
#include "crypto/ml_dsa/packing.hpp"
#include "crypto/ml_dsa/params.hpp"
#include "crypto/ml_dsa/poly.hpp"
#include "crypto/ml_dsa/sampling.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto::ml_dsa {

template <typename P>
class Scheme {
public:
    static constexpr std::size_t k = P::k;
    static constexpr std::size_t l = P::l;

    using PublicKey = std::span<const std::uint8_t, P::public_key_bytes>;
    using SecretKey = std::span<const std::uint8_t, P::secret_key_bytes>;
    using Signature = std::span<const std::uint8_t, P::signature_bytes>;
    using Mu = std::span<const std::uint8_t, kMuBytes>;
    // One byte per coefficient, 0 or 1 (the use_hints kernel reads the bytes).
    using Hints = std::array<std::array<bool, kN>, k>;
    static_assert(sizeof(bool) == 1);

    // ML-DSA.KeyGen_internal (Algorithm 6) from the seed xi.
    static void generate(std::span<const std::uint8_t, kSeedBytes> xi,
                         std::span<std::uint8_t, P::public_key_bytes> public_key,
                         std::span<std::uint8_t, P::secret_key_bytes> secret_key) noexcept {
        KeyWork work;
        Shake256 h;
        const std::array<std::uint8_t, 2> shape{static_cast<std::uint8_t>(k),
                                                static_cast<std::uint8_t>(l)};
        h.absorb(xi).absorb(shape);
        h.squeeze(work.seeds);
        const auto rho = std::span(work.seeds).template first<kSeedBytes>();
        const auto rho_prime = std::span(work.seeds).template subspan<kSeedBytes, kRhoPrimeBytes>();
        const auto key = std::span(work.seeds).template last<kSeedBytes>();

        // ExpandS (Algorithm 33): s1 with nonces 0 to l - 1, s2 with l to l + k - 1.
        const Kernels& K = kernels();
        in_groups_of_four(
            l + k, [&](std::size_t r) -> Poly& { return r < l ? work.s1[r] : work.s2[r - l]; },
            [](std::size_t r) { return static_cast<std::uint16_t>(r); },
            [&](const PolysX4& out, const NoncesX4& nonces, std::size_t count) {
                sample_bounded_x4(K, rho_prime, out, nonces, count, P::eta);
            });

        derive_t(K, rho, work);
        encode_public_key(public_key, rho, work.t1);

        Bytes64 tr;
        shake256({public_key}, tr);
        std::copy(rho.begin(), rho.end(), secret_key.begin());
        std::copy(key.begin(), key.end(), secret_key.begin() + P::sk_key_offset);
        std::copy(tr.begin(), tr.end(), secret_key.begin() + P::sk_tr_offset);
        for (std::size_t r = 0; r < l; ++r)
            pack_offset<P::eta_bits, P::eta>(
                secret_key.subspan(P::sk_s1_offset + r * P::poly_eta_bytes, P::poly_eta_bytes),
                work.s1[r]);
        for (std::size_t r = 0; r < k; ++r)
            pack_offset<P::eta_bits, P::eta>(
                secret_key.subspan(P::sk_s2_offset + r * P::poly_eta_bytes, P::poly_eta_bytes),
                work.s2[r]);
        for (std::size_t r = 0; r < k; ++r)
            pack_offset<P::t0_bits, (1 << (kD - 1))>(
                secret_key.subspan(P::sk_t0_offset + r * P::poly_t0_bytes, P::poly_t0_bytes),
                work.t0[r]);
        secure_wipe(&work, sizeof(work));
    }

    // Recomputes the public key that belongs to an encoded secret key. False when
    // s1 or s2 has a coefficient outside [-eta, eta], or when the stored t0 or tr
    // does not match the key (a corrupted or foreign key); `public_key` is then
    // unspecified.
    static bool public_key_of(SecretKey secret_key,
                              std::span<std::uint8_t, P::public_key_bytes> public_key) noexcept {
        KeyWork work;
        std::int32_t bad = 0;
        for (std::size_t r = 0; r < l; ++r)
            bad |= decode_eta(work.s1[r], secret_key, P::sk_s1_offset, r);
        for (std::size_t r = 0; r < k; ++r)
            bad |= decode_eta(work.s2[r], secret_key, P::sk_s2_offset, r);
        const auto rho = secret_key.template first<kSeedBytes>();
        if (bad < 0) {
            secure_wipe(&work, sizeof(work));
            return false;
        }
        derive_t(kernels(), rho, work);

        // Compare the derived t0 with the stored one without branching on either.
        std::int32_t diff = 0;
        for (std::size_t r = 0; r < k; ++r) {
            decode_t0(work.t, secret_key, r);
            for (std::size_t i = 0; i < kN; ++i) diff |= work.t.c[i] ^ work.t0[r].c[i];
        }
        encode_public_key(public_key, rho, work.t1);
        secure_wipe(&work, sizeof(work));

        Bytes64 tr;
        shake256({public_key}, tr);
        std::uint8_t tr_diff = 0;
        for (std::size_t i = 0; i < kTrBytes; ++i)
            tr_diff |= static_cast<std::uint8_t>(tr[i] ^ secret_key[P::sk_tr_offset + i]);
        return (diff | tr_diff) == 0;
    }

    // mu = H(tr || M', 64), with M' the concatenation of `message_parts`.
    static void message_representative(std::span<const std::uint8_t, kTrBytes> tr,
                                       std::initializer_list<ByteView> message_parts,
                                       std::span<std::uint8_t, kMuBytes> mu) noexcept {
        Shake256 h;
        h.absorb(tr);
        for (const ByteView part : message_parts) h.absorb(part);
        h.squeeze(mu);
    }

    // tr = H(pk, 64), as stored in the secret key.
    static Bytes64 public_key_hash(PublicKey public_key) noexcept {
        Bytes64 tr;
        shake256({public_key}, tr);
        return tr;
    }

    // ML-DSA.Sign_internal (Algorithm 7) from mu: the step mu = H(tr || M') is the
    // caller's. `rnd` is 32 zero bytes for the deterministic variant.
    // `ResponseBound` is the bound gamma1 - beta on ||z|| of FIPS 204. Only tests
    // raise it (at most to gamma1, which keeps z encodable), to obtain signatures
    // that nothing but the verifier's own norm check rejects.
    template <std::int32_t ResponseBound = P::gamma1 - P::beta>
    static void sign(SecretKey secret_key, Mu mu, std::span<const std::uint8_t, kSeedBytes> rnd,
                     std::span<std::uint8_t, P::signature_bytes> signature) noexcept {
        // About 110 KB for ML-DSA-87: kept off the stack. Allocation failure ends the
        // process (noexcept), as out-of-memory does everywhere in the library.
        const Kernels& K = kernels();
        // Not zeroed: every member is written before it is read.
        auto work = std::make_unique_for_overwrite<SignWork>();
        SignWork& w = *work;
        const auto rho = secret_key.template first<kSeedBytes>();

        // A, expanded once and kept in the NTT domain.
        in_groups_of_four(
            k * l, [&](std::size_t e) -> Poly& { return w.a[e / l][e % l]; },
            [](std::size_t e) { return matrix_nonce(e / l, e % l); },
            [&](const PolysX4& out, const NoncesX4& nonces, std::size_t count) {
                sample_matrix_x4(K, rho, out, nonces, count);
            });
        for (std::size_t r = 0; r < l; ++r) {
            decode_eta(w.s1_hat[r], secret_key, P::sk_s1_offset, r);
            K.ntt(w.s1_hat[r]);
        }
        for (std::size_t r = 0; r < k; ++r) {
            decode_eta(w.s2_hat[r], secret_key, P::sk_s2_offset, r);
            K.ntt(w.s2_hat[r]);
            decode_t0(w.t0_hat[r], secret_key, r);
            K.ntt(w.t0_hat[r]);
        }

        // rho'' = H(K || rnd || mu, 64).
        Shake256 h;
        h.absorb(secret_key.subspan(P::sk_key_offset, kSeedBytes)).absorb(rnd).absorb(mu);
        h.squeeze(w.rho_second);

        for (std::uint32_t kappa = 0;; kappa += static_cast<std::uint32_t>(l)) {
            // y = ExpandMask(rho'', kappa); w = NTT^-1(A * NTT(y)); w1 = HighBits(w).
            expand_mask(K, w, kappa);
            for (std::size_t r = 0; r < l; ++r) {
                w.z[r] = w.y[r];
                K.ntt(w.z[r]);
            }
            for (std::size_t i = 0; i < k; ++i) {
                K.multiply_accumulate(w.w[i], w.a[i].data(), w.z.data(), l);
                K.inverse_ntt(w.w[i]);
                K.high_bits(w.scratch, w.w[i], P::gamma2);
                pack_plain<P::w1_bits>(
                    std::span(w.w1_encoded).subspan(i * P::poly_w1_bytes, P::poly_w1_bytes),
                    w.scratch);
            }

            // c~ = H(mu || w1Encode(w1), lambda / 4); c = SampleInBall(c~).
            Shake256 commit;
            commit.absorb(mu).absorb(w.w1_encoded);
            commit.squeeze(w.ctilde);
            // c~ is treated as public, accepted or not: SampleInBall branches on it.
            ct_declassify(w.ctilde.data(), w.ctilde.size());
            sample_in_ball(w.c_hat, w.ctilde, P::tau);
            K.ntt(w.c_hat);

            // z = y + c*s1, and the low bits of w - c*s2. Both norms are tested over
            // every coefficient; only the accept/reject outcome steers the loop.
            static_assert(ResponseBound <= P::gamma1);
            bool accept = true;
            for (std::size_t r = 0; r < l; ++r) {
                K.multiply(w.scratch, w.c_hat, w.s1_hat[r]);
                K.inverse_ntt(w.scratch);
                K.add_centered(w.z[r], w.y[r], w.scratch);
                accept &= K.below(w.z[r], ResponseBound);
            }
            for (std::size_t i = 0; i < k; ++i) {
                K.multiply(w.scratch, w.c_hat, w.s2_hat[i]);
                K.inverse_ntt(w.scratch);
                K.low_bits(w.low, w.w_minus_cs2[i], w.w[i], w.scratch, P::gamma2);
                accept &= K.below(w.low, P::gamma2 - P::beta);
            }
            // The verdict of the rejection loop may leak (FIPS 204 lets the number of
            // attempts show); the values it was drawn from may not.
            ct_declassify(&accept, sizeof accept);
            if (!accept) continue;

            // h = MakeHint(-c*t0, w - c*s2 + c*t0), with ||c*t0|| < gamma2 and at most
            // omega ones.
            std::int32_t ones = 0;
            for (std::size_t i = 0; i < k; ++i) {
                K.multiply(w.scratch, w.c_hat, w.t0_hat[i]);
                K.inverse_ntt(w.scratch);
                ones += K.make_hints(w.hint[i], w.scratch, w.w_minus_cs2[i], P::gamma2);
                accept &= K.below(w.scratch, P::gamma2);
            }
            accept &= ones <= static_cast<std::int32_t>(P::omega);
            ct_declassify(&accept, sizeof accept);
            if (!accept) continue;
            // The hint of an accepted attempt is published in the signature.
            ct_declassify(&w.hint, sizeof w.hint);

            encode_signature(signature, w);
            break;
        }
        secure_wipe(work.get(), sizeof(SignWork));
    }

    // ML-DSA.Verify_internal (Algorithm 8). The signature is decoded and its hint and
    // norm checked first; only then is `compute_mu(std::span<uint8_t, 64>)` asked for
    // mu = H(H(pk) || M', 64) (or the caller's own mu). Public data only.
    template <typename ComputeMu>
    static bool verify(PublicKey public_key, Signature signature, ComputeMu&& compute_mu) noexcept {
        const Kernels& K = kernels();
        Hints hints;
        if (!decode_hints(signature.template last<P::omega + k>(), hints)) return false;

        // Algorithm 8 tests the norm of z last; testing it first rejects such
        // signatures before any hashing and gives the same answer.
        // factors = (NTT(z), -NTT(c)); each row of A gets NTT(t1 * 2^d) after its l
        // entries, so that one multiply_accumulate of l + 1 terms gives
        // A * NTT(z) - NTT(c) * NTT(t1 * 2^d): at most 8 products, each below q^2.
        static_assert(l + 1 <= 8);  // the bound of multiply_accumulate
        std::array<Poly, l + 1> factors;
        for (std::size_t r = 0; r < l; ++r)
            K.unpack_z(factors[r], signature.data() + P::sig_z_offset + r * P::poly_z_bytes,
                       P::z_bits);
        for (std::size_t r = 0; r < l; ++r)
            if (!K.below(factors[r], P::gamma1 - P::beta)) return false;
        for (std::size_t r = 0; r < l; ++r) K.ntt(factors[r]);
        std::array<std::uint8_t, kMuBytes> mu{};
        compute_mu(std::span<std::uint8_t, kMuBytes>(mu));

        const auto ctilde = signature.template first<P::ctilde_bytes>();
        Poly& minus_c_hat = factors[l];
        sample_in_ball(minus_c_hat, ctilde, P::tau);
        K.ntt(minus_c_hat);
        for (std::int32_t& x : minus_c_hat.c) x = -x;

        Poly w;
        std::array<std::uint8_t, P::w1_encoded_bytes> w1_encoded{};
        for_each_matrix_row(
            K, public_key.template first<kSeedBytes>(), [&](std::size_t i, Poly* row) {
                K.unpack_t1(row[l], public_key.data() + kSeedBytes + i * P::poly_t1_bytes);
                K.ntt(row[l]);
                K.multiply_accumulate(w, row, factors.data(), l + 1);
                K.inverse_ntt(w);
                K.use_hints(w, w, reinterpret_cast<const std::uint8_t*>(hints[i].data()),
                            P::gamma2);
                pack_plain<P::w1_bits>(
                    std::span(w1_encoded).subspan(i * P::poly_w1_bytes, P::poly_w1_bytes), w);
            });

        std::array<std::uint8_t, P::ctilde_bytes> expected{};
        Shake256 commit;
        commit.absorb(mu).absorb(w1_encoded);
        commit.squeeze(expected);
        return std::equal(expected.begin(), expected.end(), ctilde.begin());
    }

    // HintBitUnpack (Algorithm 21): false for a count beyond omega or below the
    // previous one, indices that do not strictly increase within a polynomial, or
    // a non-zero unused index byte.
    static bool decode_hints(std::span<const std::uint8_t, P::omega + k> encoded,
                             Hints& hints) noexcept {
        hints = Hints{};
        std::size_t index = 0;
        for (std::size_t i = 0; i < k; ++i) {
            const std::size_t end = encoded[P::omega + i];
            if (end < index || end > P::omega) return false;
            const std::size_t first = index;
            for (; index < end; ++index) {
                if (index > first && encoded[index - 1] >= encoded[index]) return false;
                hints[i][encoded[index]] = true;
            }
        }
        for (; index < P::omega; ++index)
            if (encoded[index] != 0) return false;
        return true;
    }

private:
    struct KeyWork {
        std::array<std::uint8_t, 2 * kSeedBytes + kRhoPrimeBytes> seeds{};  // rho || rho' || K
        // Every polynomial is written in full before it is read.
        PolyVec<l> s1;
        PolyVec<k> s2;
        PolyVec<k> t1;
        PolyVec<k> t0;
        PolyVec<l> s1_hat;
        Poly t;
    };

    struct SignWork {
        std::array<PolyVec<l>, k> a;
        PolyVec<l> s1_hat, y, z;
        PolyVec<k> s2_hat, t0_hat, w, w_minus_cs2;
        PolyVec<k> hint;  // 0 or 1 per coefficient
        Poly c_hat, scratch, low;
        std::array<std::uint8_t, kRhoPrimeBytes> rho_second;
        // Mask polynomials sampled ahead, for the nonces right after the last y.
        std::array<Poly, 3> spare_y;
        std::size_t spare_count = 0;
        std::array<std::uint8_t, P::w1_encoded_bytes> w1_encoded;
        std::array<std::uint8_t, P::ctilde_bytes> ctilde;
    };

    // y = ExpandMask(rho'', kappa). The polynomials are sampled four at a time; when
    // l is not a multiple of four, the last group's spare lanes sample the next
    // attempt's first polynomials (nonces kappa + l onwards), which that attempt
    // takes from w.spare_y instead of sampling them again.
    static void expand_mask(const Kernels& K, SignWork& w, std::uint32_t kappa) noexcept {
        const std::size_t ready = w.spare_count;
        for (std::size_t r = 0; r < ready; ++r) w.y[r] = w.spare_y[r];
        w.spare_count = 0;
        for (std::size_t first = ready; first < l; first += 4) {
            PolysX4 out{};
            NoncesX4 nonces{};
            for (std::size_t j = 0; j < 4; ++j) {
                const std::size_t r = first + j;
                out[j] = r < l ? &w.y[r] : &w.spare_y[w.spare_count++];
                nonces[j] = static_cast<std::uint16_t>(kappa + r);
            }
            sample_mask_x4(K, w.rho_second, out, nonces, 4, P::z_bits);
        }
    }

    // Calls on_row(i, row) for each row i of A in order, row[0..l) holding its
    // entries in the NTT domain and row[l] free for the caller. Entries are sampled
    // four at a time across row boundaries into two alternating rows: a group of
    // four spans at most two rows, and a row is handed over as soon as it is
    // complete, before the next group can reach its slots again.
    template <typename OnRow>
    static void for_each_matrix_row(const Kernels& K, std::span<const std::uint8_t, kSeedBytes> rho,
                                    OnRow&& on_row) noexcept {
        static_assert(l >= 3);
        std::array<Poly, 2 * (l + 1)> rows;
        auto slot = [&](std::size_t e) -> Poly& { return rows[(e / l % 2) * (l + 1) + e % l]; };
        std::size_t rows_done = 0;
        for (std::size_t first = 0; first < k * l; first += 4) {
            const std::size_t count = std::min<std::size_t>(4, k * l - first);
            PolysX4 out{};
            NoncesX4 nonces{};
            for (std::size_t j = 0; j < count; ++j) {
                out[j] = &slot(first + j);
                nonces[j] = matrix_nonce((first + j) / l, (first + j) % l);
            }
            sample_matrix_x4(K, rho, out, nonces, count);
            for (; rows_done < (first + count) / l; ++rows_done)
                on_row(rows_done, &rows[rows_done % 2 * (l + 1)]);
        }
    }

    // t = NTT^-1(A * NTT(s1)) + s2, split by Power2Round into work.t1 and work.t0.
    static void derive_t(const Kernels& K, std::span<const std::uint8_t, kSeedBytes> rho,
                         KeyWork& work) noexcept {
        for (std::size_t j = 0; j < l; ++j) {
            work.s1_hat[j] = work.s1[j];
            K.ntt(work.s1_hat[j]);
        }
        for_each_matrix_row(K, rho, [&](std::size_t i, const Poly* row) {
            K.multiply_accumulate(work.t, row, work.s1_hat.data(), l);
            K.inverse_ntt(work.t);
            for (std::size_t n = 0; n < kN; ++n) {
                const Split s = power2round(freeze(work.t.c[n] + work.s2[i].c[n]));
                work.t1[i].c[n] = s.high;
                work.t0[i].c[n] = s.low;
            }
        });
    }

    static void encode_public_key(std::span<std::uint8_t, P::public_key_bytes> out,
                                  std::span<const std::uint8_t, kSeedBytes> rho,
                                  const PolyVec<k>& t1) noexcept {
        std::copy(rho.begin(), rho.end(), out.begin());
        for (std::size_t i = 0; i < k; ++i)
            pack_plain<P::t1_bits>(out.subspan(kSeedBytes + i * P::poly_t1_bytes, P::poly_t1_bytes),
                                   t1[i]);
    }

    // Decodes polynomial r of s1 or s2 (starting at `offset`). Returns a negative
    // value when a coefficient lies below -eta (its field above 2 * eta), else 0;
    // fields never exceed what the width holds, so no coefficient exceeds eta.
    static std::int32_t decode_eta(Poly& out, SecretKey secret_key, std::size_t offset,
                                   std::size_t r) noexcept {
        unpack_offset<P::eta_bits, P::eta>(
            out, secret_key.subspan(offset + r * P::poly_eta_bytes, P::poly_eta_bytes));
        std::int32_t bad = 0;
        for (const std::int32_t x : out.c) bad |= x + P::eta;
        return bad;
    }

    static void decode_t0(Poly& out, SecretKey secret_key, std::size_t r) noexcept {
        unpack_offset<P::t0_bits, (1 << (kD - 1))>(
            out, secret_key.subspan(P::sk_t0_offset + r * P::poly_t0_bytes, P::poly_t0_bytes));
    }

    // sigEncode (Algorithm 26): c~ || BitPack(z, gamma1 - 1, gamma1) || HintBitPack(h).
    static void encode_signature(std::span<std::uint8_t, P::signature_bytes> out,
                                 const SignWork& w) noexcept {
        std::copy(w.ctilde.begin(), w.ctilde.end(), out.begin());
        for (std::size_t r = 0; r < l; ++r)
            pack_offset<P::z_bits, P::gamma1>(
                out.subspan(P::sig_z_offset + r * P::poly_z_bytes, P::poly_z_bytes), w.z[r]);
        // HintBitPack (Algorithm 20): the positions of the ones, then per polynomial
        // the running count. The hint is part of the published signature.
        const auto hint_out = out.subspan(P::sig_hint_offset);
        std::fill(hint_out.begin(), hint_out.end(), std::uint8_t{0});
        std::size_t index = 0;
        for (std::size_t i = 0; i < k; ++i) {
            for (std::size_t n = 0; n < kN; ++n)
                if (w.hint[i].c[n] != 0) hint_out[index++] = static_cast<std::uint8_t>(n);
            hint_out[P::omega + i] = static_cast<std::uint8_t>(index);
        }
    }
};

}  // namespace bnv::crypto::ml_dsa
