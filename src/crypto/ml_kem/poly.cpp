// The portable kernels, the reference for the vector backends, and the family's
// tables.

#include "crypto/ml_kem/poly.hpp"

#include "crypto/byte_order.hpp"
#include "crypto/ml_kem/arith.hpp"
#include "crypto/ml_kem/encoding.hpp"

namespace bnv::crypto::ml_kem {

namespace {

// Each of the seven layers adds less than q to a coefficient's magnitude (the
// product t is a Montgomery result), so an input of magnitude q stays below 8q.
void ntt_portable(Poly& p) noexcept {
    std::size_t k = 1;
    for (std::size_t len = 128; len >= 2; len >>= 1) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::int16_t zeta = kZetas[k++];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::int16_t t = mont_mul(zeta, p.c[j + len]);
                p.c[j + len] = static_cast<std::int16_t>(p.c[j] - t);
                p.c[j] = static_cast<std::int16_t>(p.c[j] + t);
            }
        }
    }
    for (std::int16_t& x : p.c) x = barrett_reduce(x);
}

// Sums are reduced at once, so every input to a layer is below 1.5q in magnitude
// (a reduced sum below q/2, a Montgomery product below q).
void inverse_ntt_portable(Poly& p) noexcept {
    std::size_t k = 127;
    for (std::size_t len = 2; len <= 128; len <<= 1) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::int16_t zeta = kZetas[k--];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::int16_t t = p.c[j];
                p.c[j] = barrett_reduce(static_cast<std::int16_t>(t + p.c[j + len]));
                p.c[j + len] = mont_mul(zeta, static_cast<std::int16_t>(p.c[j + len] - t));
            }
        }
    }
    for (std::int16_t& x : p.c) x = mont_mul(x, kInverseNttScale);
}

// BaseCaseMultiply (Algorithm 12) per pair, summed over the vector. Each product
// pair is below 2q, so four of them stay below 8q before the final reduction.
void multiply_accumulate_portable(Poly& out, const Poly* a, std::size_t a_stride, const Poly* b,
                                  std::size_t count) noexcept {
    for (std::size_t i = 0; i < kN / 2; ++i) {
        std::int16_t c0 = 0;
        std::int16_t c1 = 0;
        for (std::size_t v = 0; v < count; ++v) {
            const std::int16_t a0 = a[v * a_stride].c[2 * i];
            const std::int16_t a1 = a[v * a_stride].c[2 * i + 1];
            const std::int16_t b0 = b[v].c[2 * i];
            const std::int16_t b1 = b[v].c[2 * i + 1];
            c0 = static_cast<std::int16_t>(c0 + mont_mul(mont_mul(a1, b1), kGammas[i]) +
                                           mont_mul(a0, b0));
            c1 = static_cast<std::int16_t>(c1 + mont_mul(a0, b1) + mont_mul(a1, b0));
        }
        out.c[2 * i] = barrett_reduce(c0);
        out.c[2 * i + 1] = barrett_reduce(c1);
    }
}

// Eight coefficients per 32-bit word: adding the word's even and odd bits gives
// 2-bit sums of bit pairs; coefficient i is the sum in bits 4i..4i+1 minus the
// one in bits 4i+2..4i+3.
void cbd2_portable(Poly& out, const std::uint8_t* bytes) noexcept {
    for (std::size_t w = 0; w < kN / 8; ++w) {
        const std::uint32_t word = load_le32(bytes + 4 * w);
        const std::uint32_t sums = (word & 0x55555555U) + ((word >> 1) & 0x55555555U);
        for (std::size_t i = 0; i < 8; ++i) {
            const auto a = static_cast<std::int16_t>((sums >> (4 * i)) & 3U);
            const auto b = static_cast<std::int16_t>((sums >> (4 * i + 2)) & 3U);
            out.c[8 * w + i] = static_cast<std::int16_t>(a - b);
        }
    }
}

// Four coefficients per 24 bits, with 3-bit sums of bit triples.
void cbd3_portable(Poly& out, const std::uint8_t* bytes) noexcept {
    for (std::size_t w = 0; w < kN / 4; ++w) {
        const std::uint8_t* p = bytes + 3 * w;
        const std::uint32_t word =
            std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
        const std::uint32_t sums =
            (word & 0x249249U) + ((word >> 1) & 0x249249U) + ((word >> 2) & 0x249249U);
        for (std::size_t i = 0; i < 4; ++i) {
            const auto a = static_cast<std::int16_t>((sums >> (6 * i)) & 7U);
            const auto b = static_cast<std::int16_t>((sums >> (6 * i + 3)) & 7U);
            out.c[4 * w + i] = static_cast<std::int16_t>(a - b);
        }
    }
}

void add_canonical_portable(Poly& a, const Poly& b) noexcept {
    for (std::size_t n = 0; n < kN; ++n)
        a.c[n] = canonical(static_cast<std::int16_t>(a.c[n] + b.c[n]));
}

void to_montgomery_add_canonical_portable(Poly& a, const Poly& b) noexcept {
    for (std::size_t n = 0; n < kN; ++n)
        a.c[n] = canonical(static_cast<std::int16_t>(mont_mul(a.c[n], kMontSquare) + b.c[n]));
}

}  // namespace

std::size_t rejection_sample_portable(std::int16_t* out, std::size_t filled,
                                      const std::uint8_t* bytes, std::size_t length) noexcept {
    for (std::size_t i = 0; i + 3 <= length && filled < kN; i += 3) {
        const auto d1 = static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] & 0x0F) << 8);
        const auto d2 = static_cast<std::uint16_t>(bytes[i + 1] >> 4 | bytes[i + 2] << 4);
        if (d1 < kQ) out[filled++] = static_cast<std::int16_t>(d1);
        if (d2 < kQ && filled < kN) out[filled++] = static_cast<std::int16_t>(d2);
    }
    return filled;
}

const Kernels kPortableKernels{ntt_portable,
                               inverse_ntt_portable,
                               multiply_accumulate_portable,
                               cbd2_portable,
                               cbd3_portable,
                               rejection_sample_portable,
                               encode12,
                               decode12_raw,
                               compress_encode<1>,
                               compress_encode<4>,
                               compress_encode<5>,
                               compress_encode<10>,
                               compress_encode<11>,
                               decode_decompress<4>,
                               decode_decompress<5>,
                               decode_decompress<10>,
                               decode_decompress<11>,
                               add_canonical_portable,
                               to_montgomery_add_canonical_portable};

namespace {

#if defined(BNV_X86_BACKENDS)
constexpr Kernels kAvx2Kernels{avx2::ntt,
                               avx2::inverse_ntt,
                               avx2::multiply_accumulate,
                               avx2::cbd2,
                               avx2::cbd3,
                               avx2::rejection_sample,
                               avx2::encode12,
                               avx2::decode12,
                               avx2::compress_encode1,
                               avx2::compress_encode4,
                               avx2::compress_encode5,
                               avx2::compress_encode10,
                               avx2::compress_encode11,
                               avx2::decode_decompress4,
                               avx2::decode_decompress5,
                               avx2::decode_decompress10,
                               avx2::decode_decompress11,
                               avx2::add_canonical,
                               avx2::to_montgomery_add_canonical};
// The AVX-512 tables: the AVX2 one with the kernels that gain from 512-bit
// registers put in, and with VBMI2's word compress for rejection sampling.
constexpr Kernels with_avx512(Kernels k) noexcept {
    k.ntt = avx512::ntt;
    k.inverse_ntt = avx512::inverse_ntt;
    k.multiply_accumulate = avx512::multiply_accumulate;
    k.cbd2 = avx512::cbd2;
    return k;
}
constexpr Kernels with_vbmi2(Kernels k) noexcept {
    k.rejection_sample = avx512_vbmi2::rejection_sample;
    return k;
}
constexpr Kernels kAvx512Kernels = with_avx512(kAvx2Kernels);
constexpr Kernels kAvx512Vbmi2Kernels = with_vbmi2(kAvx512Kernels);
#endif

constexpr KernelFamily::Entry kEntries[] = {
#if defined(BNV_X86_BACKENDS)
    {Backend::Avx512Vbmi2, &kAvx512Vbmi2Kernels},
    {Backend::Avx512, &kAvx512Kernels},
    {Backend::Avx2, &kAvx2Kernels},
#endif
    {Backend::Portable, &kPortableKernels},
};

constinit KernelTables<Kernels> g_kernels{"ml-kem", kEntries};

}  // namespace

KernelTables<Kernels>& ml_kem_kernels() noexcept { return g_kernels; }

}  // namespace bnv::crypto::ml_kem
