#include "crypto/ml_kem/scheme.hpp"

#include <algorithm>

#include "crypto/ct_poison.hpp"
#include "crypto/keccak/keccak_constants.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto/ml_kem/arith.hpp"
#include "crypto/ml_kem/encoding.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto::ml_kem {

namespace {

// Constant-time c == c': 0 when equal, all ones otherwise. The barrier keeps the
// compiler from turning the mask into a branch.
std::uint8_t difference_mask(std::span<const std::uint8_t> a,
                             std::span<const std::uint8_t> b) noexcept {
    std::uint32_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint32_t>(a[i] ^ b[i]);
#if defined(__GNUC__)
    __asm__("" : "+r"(diff));
#endif
    // diff in [0, 255]: diff - 1 has its top bit set exactly when diff == 0.
    return static_cast<std::uint8_t>(((diff - 1) >> 31) - 1);
}

// The polynomials of one K-PKE operation besides the matrix, wiped on the way out.
template <typename P>
struct Work {
    static constexpr std::size_t k = P::k;
    std::array<Poly, k> s;  // s-hat, or y-hat in encryption
    std::array<Poly, k> e;  // e-hat, or e1
    std::array<Poly, k> t;  // t-hat, or u
    Poly v;
    Poly e2;
    Poly w;
    ~Work() { secure_wipe(this, sizeof(*this)); }
};

// K-PKE.Encrypt (Algorithm 14): c = (c1, c2) for the message m and randomness r,
// with the key's transposed matrix given. `side` runs beside the noise streams.
template <typename P>
void encrypt(const Kernels& kernels, std::span<const std::uint8_t, P::ek_bytes> ek,
             const typename Scheme<P>::Matrix& at, Seed m, Seed r,
             std::span<std::uint8_t, P::ct_bytes> c, const SideHash* side) noexcept {
    constexpr std::size_t k = P::k;
    Work<P> work;
    std::array<NoiseJob, 2 * k + 1> jobs;
    for (std::size_t i = 0; i < k; ++i) {
        jobs[i] = {&work.s[i], static_cast<std::uint8_t>(i), P::eta1};
        jobs[k + i] = {&work.e[i], static_cast<std::uint8_t>(k + i), P::eta2};
    }
    jobs[2 * k] = {&work.e2, static_cast<std::uint8_t>(2 * k), P::eta2};
    sample_noise(kernels, r, jobs, side);
    for (std::size_t i = 0; i < k; ++i) {
        kernels.ntt(work.s[i]);
        decode12(kernels, ek.data() + i * kPolyBytes, work.t[i]);
    }

    // u = NTT^-1(A-hat^T o y-hat) + e1, compressed to du bits.
    for (std::size_t i = 0; i < k; ++i) {
        Poly& u = work.w;
        kernels.multiply_accumulate(u, &at[i * k], 1, work.s.data(), k);
        kernels.inverse_ntt(u);
        kernels.add_canonical(u, work.e[i]);
        compress_encode<P::du>(kernels, u, c.data() + i * (P::du * kN / 8));
    }

    // v = NTT^-1(t-hat^T o y-hat) + e2 + Decompress_1(m), compressed to dv bits.
    std::array<std::uint16_t, kN> bits;
    unpack_bits<1>(m.data(), bits.data());
    kernels.multiply_accumulate(work.v, work.t.data(), 1, work.s.data(), k);
    kernels.inverse_ntt(work.v);
    for (std::size_t n = 0; n < kN; ++n) {
        const auto mu = static_cast<std::int16_t>(-static_cast<std::int16_t>(bits[n]) & 1665);
        work.e2.c[n] = static_cast<std::int16_t>(work.e2.c[n] + mu);
    }
    kernels.add_canonical(work.v, work.e2);
    compress_encode<P::dv>(kernels, work.v, c.data() + P::c1_bytes);
    secure_wipe(bits);
}

// K-PKE.Decrypt (Algorithm 15): the message m' of c under s-hat.
template <typename P>
void decrypt(const Kernels& kernels, std::span<const std::uint8_t, P::dk_pke_bytes> dk_pke,
             std::span<const std::uint8_t, P::ct_bytes> c,
             std::span<std::uint8_t, kSymBytes> m) noexcept {
    constexpr std::size_t k = P::k;
    Work<P> work;
    for (std::size_t i = 0; i < k; ++i) {
        decode_decompress<P::du>(kernels, c.data() + i * (P::du * kN / 8), work.t[i]);
        kernels.ntt(work.t[i]);
        decode12(kernels, dk_pke.data() + i * kPolyBytes, work.s[i]);
    }
    decode_decompress<P::dv>(kernels, c.data() + P::c1_bytes, work.v);
    kernels.multiply_accumulate(work.w, work.s.data(), 1, work.t.data(), k);
    kernels.inverse_ntt(work.w);
    for (std::size_t n = 0; n < kN; ++n)
        work.w.c[n] = canonical(static_cast<std::int16_t>(work.v.c[n] - work.w.c[n]));
    compress_encode<1>(kernels, work.w, m.data());
}

template <typename P>
std::span<const std::uint8_t, kSymBytes> rho_of(std::span<const std::uint8_t, P::ek_bytes> ek) {
    return ek.template subspan<P::poly_vec_bytes, kSymBytes>();
}

}  // namespace

template <typename P>
void Scheme<P>::generate(const Kernels& kernels, Seed d, Seed z,
                         std::span<std::uint8_t, P::ek_bytes> ek,
                         std::span<std::uint8_t, P::dk_bytes> dk, Matrix& at) noexcept {
    // K-PKE.KeyGen (Algorithm 13): (rho, sigma) = G(d || k).
    const std::array<std::uint8_t, 1> k_byte{static_cast<std::uint8_t>(P::k)};
    Bytes64 rho_sigma = sha3_512({d, k_byte});
    const auto rho = std::span<const std::uint8_t, 64>(rho_sigma).template first<kSymBytes>();
    const auto sigma = std::span<const std::uint8_t, 64>(rho_sigma).template last<kSymBytes>();
    ct_declassify(rho.data(), rho.size());  // rho becomes part of the public key

    constexpr std::size_t k = P::k;
    Work<P> work;
    std::array<NoiseJob, 2 * k> jobs;
    for (std::size_t i = 0; i < k; ++i) {
        jobs[i] = {&work.s[i], static_cast<std::uint8_t>(i), P::eta1};
        jobs[k + i] = {&work.e[i], static_cast<std::uint8_t>(k + i), P::eta1};
    }
    // t-hat = A-hat o s-hat + e-hat, a row at a time as the lanes finish the row's
    // streams, so that H(ek) can run in the lanes left idle: row i of A-hat is
    // column i of the transposed matrix. The products carry 2^-16, which mont_mul
    // by 2^32 mod q turns back.
    struct Rows {
        const Kernels& kernels;
        Work<P>& work;
        Matrix& at;
        std::span<std::uint8_t, P::ek_bytes> ek;
        std::span<std::uint8_t, P::dk_bytes> dk;
        std::span<const std::uint8_t, kSymBytes> rho;
    } rows{kernels, work, at, ek, dk, rho};
    const auto advance = [](void* context, std::size_t i) noexcept -> std::size_t {
        Rows& r = *static_cast<Rows*>(context);
        Work<P>& w = r.work;
        if (i == 0) {  // every noise stream is done with row 0
            for (std::size_t j = 0; j < k; ++j) {
                r.kernels.ntt(w.s[j]);
                r.kernels.ntt(w.e[j]);
            }
        }
        Poly& t = w.t[i];
        r.kernels.multiply_accumulate(t, &r.at[i], k, w.s.data(), k);
        r.kernels.to_montgomery_add_canonical(t, w.e[i]);
        r.kernels.encode12(t, r.ek.data() + i * kPolyBytes);
        for (std::int16_t& x : w.s[i].c) x = add_q_if_negative(x);
        r.kernels.encode12(w.s[i], r.dk.data() + i * kPolyBytes);
        if (i + 1 < k) return (i + 1) * kPolyBytes;
        std::copy(r.rho.begin(), r.rho.end(), r.ek.begin() + P::poly_vec_bytes);
        return P::ek_bytes;
    };
    Bytes32 h;
    const GrowingHash hash_ek{ek, h, advance, &rows};
    expand_matrix_and_sample_noise(kernels, rho, k, true, at.data(), sigma, jobs, &hash_ek);
    secure_wipe(rho_sigma);

    // dk = dk_PKE || ek || H(ek) || z. The public key is public from here on.
    ct_declassify(ek.data(), ek.size());
    std::copy(ek.begin(), ek.end(), dk.begin() + P::dk_ek_offset);
    std::copy(h.begin(), h.end(), dk.begin() + P::dk_hash_offset);
    std::copy(z.begin(), z.end(), dk.begin() + P::dk_z_offset);
}

template <typename P>
void Scheme<P>::expand(const Kernels& kernels, EncapsulationKey ek, Matrix& at) noexcept {
    expand_matrix(kernels, rho_of<P>(ek), P::k, true, at.data());
}

template <typename P>
void Scheme<P>::encapsulate(const Kernels& kernels, EncapsulationKey ek, Seed m,
                            std::span<std::uint8_t, P::ct_bytes> ciphertext,
                            SharedKeyOut key) noexcept {
    // H(ek) runs beside the matrix streams; then (K, r) = G(m || H(ek)) and
    // c = K-PKE.Encrypt(ek, m, r).
    Matrix at;
    Bytes32 h;
    const SideHash hash_ek{ek, keccak::kSha3Domain, h};
    expand_matrix(kernels, rho_of<P>(ek), P::k, true, at.data(), &hash_ek);
    Bytes64 key_r = sha3_512({m, h});
    encrypt<P>(kernels, ek, at, m,
               std::span<const std::uint8_t, 64>(key_r).template last<kSymBytes>(), ciphertext,
               nullptr);
    std::copy(key_r.begin(), key_r.begin() + kSymBytes, key.begin());
    secure_wipe(key_r);
}

template <typename P>
void Scheme<P>::decapsulate(const Kernels& kernels, DecapsulationKey dk, Ciphertext ciphertext,
                            SharedKeyOut key, const Matrix* matrix) noexcept {
    const auto dk_pke = dk.template first<P::dk_pke_bytes>();
    const auto ek = dk.template subspan<P::dk_ek_offset, P::ek_bytes>();
    const auto h = dk.template subspan<P::dk_hash_offset, kSymBytes>();
    const auto z = dk.template subspan<P::dk_z_offset, kSymBytes>();

    std::array<std::uint8_t, kSymBytes> m_prime;
    decrypt<P>(kernels, dk_pke, ciphertext, m_prime);
    // (K', r') = G(m' || h); K-bar = J(z || c), run beside the streams of the
    // re-encryption (the matrix's when it is expanded here, else the noise's).
    Bytes64 key_r = sha3_512({m_prime, h});
    std::array<std::uint8_t, kSymBytes + P::ct_bytes> z_c;
    std::copy(z.begin(), z.end(), z_c.begin());
    std::copy(ciphertext.begin(), ciphertext.end(), z_c.begin() + kSymBytes);
    std::array<std::uint8_t, kSymBytes> rejection_key;
    const SideHash j{z_c, keccak::kShakeDomain, rejection_key};

    Matrix expanded;
    if (matrix == nullptr) {
        expand_matrix(kernels, rho_of<P>(ek), P::k, true, expanded.data(), &j);
        matrix = &expanded;
    }
    std::array<std::uint8_t, P::ct_bytes> c_prime;
    encrypt<P>(kernels, ek, *matrix, m_prime,
               std::span<const std::uint8_t, 64>(key_r).template last<kSymBytes>(), c_prime,
               matrix == &expanded ? nullptr : &j);
    // K' when c == c', K-bar otherwise, chosen by mask.
    const std::uint8_t reject = difference_mask(ciphertext, c_prime);
    for (std::size_t i = 0; i < kSymBytes; ++i)
        key[i] = static_cast<std::uint8_t>((key_r[i] & ~reject) | (rejection_key[i] & reject));

    secure_wipe(m_prime);
    secure_wipe(key_r);
    secure_wipe(z_c);
    secure_wipe(rejection_key);
    secure_wipe(c_prime);
}

template <typename P>
bool Scheme<P>::modulus_check(EncapsulationKey ek) noexcept {
    Poly p;
    std::int16_t above = 0;
    for (std::size_t i = 0; i < P::k; ++i) {
        ml_kem_kernels().active().decode12(ek.data() + i * kPolyBytes, p);
        for (const std::int16_t x : p.c) above |= static_cast<std::int16_t>(x >= kQ);
    }
    return above == 0;
}

template <typename P>
bool Scheme<P>::hash_check(DecapsulationKey dk) noexcept {
    const Bytes32 h = sha3_256({dk.template subspan<P::dk_ek_offset, P::ek_bytes>()});
    return constant_time_equal(h, dk.template subspan<P::dk_hash_offset, kSymBytes>());
}

template struct Scheme<MlKem512>;
template struct Scheme<MlKem768>;
template struct Scheme<MlKem1024>;

}  // namespace bnv::crypto::ml_kem
