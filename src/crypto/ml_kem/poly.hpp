#pragma once
// Polynomials of R_q = Z_q[X]/(X^256 + 1) and the kernels that dominate ML-KEM's
// arithmetic: NTT, inverse NTT, MultiplyNTTs with accumulation, CBD sampling and
// the rejection step of SampleNTT. Each backend (portable, AVX2, AVX-512 and
// AVX-512 with VBMI2) fills one Kernels table; a public call reads the family's
// table in use (ml_kem_kernels()) once and passes it down. All backends give the
// same coefficients mod q, and the same canonical bytes.

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/cpu.hpp"
#include "crypto/ml_kem/params.hpp"

namespace bnv::crypto::ml_kem {

// 64-byte alignment keeps a polynomial's registers inside cache lines where the
// compiler honours it (the vector backends load without assuming it).
struct alignas(64) Poly {
    std::array<std::int16_t, kN> c;
};

struct Kernels {
    // NTT (FIPS 203, Algorithm 9) in place. Input |c| <= q; output in
    // [-(q-1)/2, (q-1)/2], in the standard order of the NTT domain.
    void (*ntt)(Poly& p) noexcept;
    // NTT^-1 (Algorithm 10) times 2^16 in place, which cancels the 2^-16 of
    // multiply_accumulate. Input |c| <= q; output |c| < q.
    void (*inverse_ntt)(Poly& p) noexcept;
    // out = 2^-16 * sum over i < count of MultiplyNTTs(a[i * a_stride], b[i])
    // (Algorithm 11; the stride walks a column of a row-major matrix),
    // in [-(q-1)/2, (q-1)/2]. Inputs in the NTT domain with |a| < q and
    // |b| <= (q-1)/2 (or the other way round); count <= 4.
    void (*multiply_accumulate)(Poly& out, const Poly* a, std::size_t a_stride, const Poly* b,
                                std::size_t count) noexcept;
    // SamplePolyCBD_eta (Algorithm 8) for eta = 2 (128 bytes) and eta = 3 (192).
    void (*cbd2)(Poly& out, const std::uint8_t* bytes) noexcept;
    void (*cbd3)(Poly& out, const std::uint8_t* bytes) noexcept;
    // The loop body of SampleNTT (Algorithm 7): reads 12-bit candidates from
    // `bytes` (a multiple of 3 bytes), appends those below q to out[filled..256)
    // and returns the new count. Public data only.
    std::size_t (*rejection_sample)(std::int16_t* out, std::size_t filled,
                                    const std::uint8_t* bytes, std::size_t length) noexcept;
    // ByteEncode_12 (Algorithm 5) of coefficients in [0, q) into 384 bytes, and
    // ByteDecode_12 (Algorithm 6) without the reduction mod q: values in [0, 4096).
    void (*encode12)(const Poly& p, std::uint8_t* out) noexcept;
    void (*decode12)(const std::uint8_t* bytes, Poly& p) noexcept;
    // ByteEncode_d(Compress_d(p)) for coefficients in [0, q), d = 1, 4, 5, 10, 11,
    // into 32 * d bytes; and Decompress_d(ByteDecode_d(bytes)) for d = 4, 5, 10, 11.
    void (*compress_encode1)(const Poly& p, std::uint8_t* out) noexcept;
    void (*compress_encode4)(const Poly& p, std::uint8_t* out) noexcept;
    void (*compress_encode5)(const Poly& p, std::uint8_t* out) noexcept;
    void (*compress_encode10)(const Poly& p, std::uint8_t* out) noexcept;
    void (*compress_encode11)(const Poly& p, std::uint8_t* out) noexcept;
    void (*decode_decompress4)(const std::uint8_t* bytes, Poly& p) noexcept;
    void (*decode_decompress5)(const std::uint8_t* bytes, Poly& p) noexcept;
    void (*decode_decompress10)(const std::uint8_t* bytes, Poly& p) noexcept;
    void (*decode_decompress11)(const std::uint8_t* bytes, Poly& p) noexcept;
    // Per coefficient, a = canonical(a + b) and a = canonical(mont_mul(a, 2^32 mod q)
    // + b) (a's factor 2^-16 taken out), with 16-bit sums: in [0, q) for any input.
    void (*add_canonical)(Poly& a, const Poly& b) noexcept;
    void (*to_montgomery_add_canonical)(Poly& a, const Poly& b) noexcept;
};

// The family: Avx512Vbmi2 (the Avx512 table with VBMI2's word compress for the
// rejection step), Avx512, Avx2 and Portable tables.
KernelTables<Kernels>& ml_kem_kernels() noexcept;

extern const Kernels kPortableKernels;
// The portable rejection sampler; the vector forms finish their last bytes with it.
std::size_t rejection_sample_portable(std::int16_t* out, std::size_t filled,
                                      const std::uint8_t* bytes, std::size_t length) noexcept;
#if defined(BNV_X86_BACKENDS)
// The vector kernels (poly_avx2.cpp, poly_avx512.cpp); the AVX-512 table borrows
// the AVX2 samplers and byte codings, whose work is bound by the bytes they read.
namespace avx2 {
void ntt(Poly& p) noexcept;
void inverse_ntt(Poly& p) noexcept;
void multiply_accumulate(Poly& out, const Poly* a, std::size_t a_stride, const Poly* b,
                         std::size_t count) noexcept;
void cbd2(Poly& out, const std::uint8_t* bytes) noexcept;
void cbd3(Poly& out, const std::uint8_t* bytes) noexcept;
std::size_t rejection_sample(std::int16_t* out, std::size_t filled, const std::uint8_t* bytes,
                             std::size_t length) noexcept;
void encode12(const Poly& p, std::uint8_t* out) noexcept;
void decode12(const std::uint8_t* bytes, Poly& p) noexcept;
void compress_encode1(const Poly& p, std::uint8_t* out) noexcept;
void compress_encode4(const Poly& p, std::uint8_t* out) noexcept;
void compress_encode5(const Poly& p, std::uint8_t* out) noexcept;
void compress_encode10(const Poly& p, std::uint8_t* out) noexcept;
void compress_encode11(const Poly& p, std::uint8_t* out) noexcept;
void decode_decompress4(const std::uint8_t* bytes, Poly& p) noexcept;
void decode_decompress5(const std::uint8_t* bytes, Poly& p) noexcept;
void decode_decompress10(const std::uint8_t* bytes, Poly& p) noexcept;
void decode_decompress11(const std::uint8_t* bytes, Poly& p) noexcept;
void add_canonical(Poly& a, const Poly& b) noexcept;
void to_montgomery_add_canonical(Poly& a, const Poly& b) noexcept;
}  // namespace avx2
namespace avx512 {
void ntt(Poly& p) noexcept;
void inverse_ntt(Poly& p) noexcept;
void multiply_accumulate(Poly& out, const Poly* a, std::size_t a_stride, const Poly* b,
                         std::size_t count) noexcept;
void cbd2(Poly& out, const std::uint8_t* bytes) noexcept;
}  // namespace avx512
// With VBMI2, the AVX-512 table's rejection step (poly_avx512_vbmi2.cpp).
namespace avx512_vbmi2 {
std::size_t rejection_sample(std::int16_t* out, std::size_t filled, const std::uint8_t* bytes,
                             std::size_t length) noexcept;
}  // namespace avx512_vbmi2
#endif

}  // namespace bnv::crypto::ml_kem
