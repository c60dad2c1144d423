#pragma once
// The three ML-DSA parameter sets of FIPS 204 (Table 1) and the sizes that follow
// from them (Table 2).

#include <array>
#include <cstddef>
#include <cstdint>

namespace bnv::crypto::ml_dsa {

inline constexpr std::int32_t kQ = 8380417;  // 2^23 - 2^13 + 1
inline constexpr std::size_t kN = 256;       // coefficients per polynomial
inline constexpr int kD = 13;                // bits dropped from t by Power2Round

inline constexpr std::size_t kSeedBytes = 32;      // xi, rho, K, rnd
inline constexpr std::size_t kRhoPrimeBytes = 64;  // rho', rho''
inline constexpr std::size_t kTrBytes = 64;
inline constexpr std::size_t kMuBytes = 64;

constexpr int bit_length(std::uint32_t x) noexcept {
    int n = 0;
    while (x != 0) {
        ++n;
        x >>= 1;
    }
    return n;
}

// One parameter set. `Gamma1Log` gives gamma1 = 2^Gamma1Log; `Gamma2Divisor`
// gives gamma2 = (q - 1) / Gamma2Divisor; `CtildeBytes` is lambda / 4.
template <std::size_t K, std::size_t L, int Eta, int Tau, int Beta, int Omega, int Gamma1Log,
          int Gamma2Divisor, std::size_t CtildeBytes>
struct Params {
    static constexpr std::size_t k = K;
    static constexpr std::size_t l = L;
    static constexpr std::int32_t eta = Eta;
    static constexpr int tau = Tau;
    static constexpr std::int32_t beta = Beta;
    static constexpr std::size_t omega = Omega;
    static constexpr std::int32_t gamma1 = std::int32_t{1} << Gamma1Log;
    static constexpr std::int32_t gamma2 = (kQ - 1) / Gamma2Divisor;
    static constexpr std::size_t ctilde_bytes = CtildeBytes;

    // Bits per packed coefficient.
    static constexpr int eta_bits = bit_length(2 * Eta);                      // s1, s2
    static constexpr int z_bits = 1 + bit_length(std::uint32_t{gamma1} - 1);  // z
    static constexpr int w1_bits = bit_length((kQ - 1) / (2 * gamma2) - 1);   // w1
    static constexpr int t1_bits = bit_length(kQ - 1) - kD;                   // t1: 10
    static constexpr int t0_bits = kD;                                        // t0: 13

    static constexpr std::size_t poly_eta_bytes = 32 * eta_bits;
    static constexpr std::size_t poly_z_bytes = 32 * z_bits;
    static constexpr std::size_t poly_w1_bytes = 32 * w1_bits;
    static constexpr std::size_t poly_t1_bytes = 32 * t1_bits;
    static constexpr std::size_t poly_t0_bytes = 32 * t0_bits;

    static constexpr std::size_t public_key_bytes = kSeedBytes + k * poly_t1_bytes;
    static constexpr std::size_t secret_key_bytes =
        2 * kSeedBytes + kTrBytes + (l + k) * poly_eta_bytes + k * poly_t0_bytes;
    static constexpr std::size_t signature_bytes = ctilde_bytes + l * poly_z_bytes + omega + k;
    static constexpr std::size_t w1_encoded_bytes = k * poly_w1_bytes;

    // Offsets inside the secret key: rho || K || tr || s1 || s2 || t0.
    static constexpr std::size_t sk_key_offset = kSeedBytes;
    static constexpr std::size_t sk_tr_offset = 2 * kSeedBytes;
    static constexpr std::size_t sk_s1_offset = sk_tr_offset + kTrBytes;
    static constexpr std::size_t sk_s2_offset = sk_s1_offset + l * poly_eta_bytes;
    static constexpr std::size_t sk_t0_offset = sk_s2_offset + k * poly_eta_bytes;
    // Offsets inside the signature: c~ || z || hint.
    static constexpr std::size_t sig_z_offset = ctilde_bytes;
    static constexpr std::size_t sig_hint_offset = ctilde_bytes + l * poly_z_bytes;
};

using MlDsa44 = Params<4, 4, 2, 39, 78, 80, 17, 88, 32>;
using MlDsa65 = Params<6, 5, 4, 49, 196, 55, 19, 32, 48>;
using MlDsa87 = Params<8, 7, 2, 60, 120, 75, 19, 32, 64>;

static_assert(MlDsa44::public_key_bytes == 1312 && MlDsa44::secret_key_bytes == 2560 &&
              MlDsa44::signature_bytes == 2420);
static_assert(MlDsa65::public_key_bytes == 1952 && MlDsa65::secret_key_bytes == 4032 &&
              MlDsa65::signature_bytes == 3309);
static_assert(MlDsa87::public_key_bytes == 2592 && MlDsa87::secret_key_bytes == 4896 &&
              MlDsa87::signature_bytes == 4627);
static_assert(MlDsa44::z_bits == 18 && MlDsa65::z_bits == 20 && MlDsa87::z_bits == 20);
static_assert(MlDsa44::beta == MlDsa44::tau * MlDsa44::eta &&
              MlDsa65::beta == MlDsa65::tau * MlDsa65::eta &&
              MlDsa87::beta == MlDsa87::tau * MlDsa87::eta);

}  // namespace bnv::crypto::ml_dsa
