// The rejection step of SampleNTT with AVX-512 VBMI2: the accepted candidates of
// 32 (or 16) at a time are packed to the front of a register by one word
// compress, and a masked store writes no further than the polynomial's end.
// Compiled with the VBMI2 flags and run only where the processor has them; like
// the other vector files, it uses intrinsics and raw pointers only.

#include <immintrin.h>

#include <algorithm>
#include <bit>

#include "crypto/ml_kem/params.hpp"
#include "crypto/ml_kem/poly.hpp"

namespace bnv::crypto::ml_kem {

namespace {

#include "crypto/ml_kem/unpack12.inc"

// low | high << 256. The masked inserts with every lane selected are plain
// vinserti64x4; GCC 12's unmasked form trips its own uninitialised-value warning.
__m512i join(__m256i low, __m256i high) noexcept {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i x = _mm512_mask_inserti64x4(zero, 0xFF, zero, low, 0);
    return _mm512_mask_inserti64x4(x, 0xFF, x, high, 1);
}

// The lanes below `room`, room <= 32.
std::uint32_t first_lanes(std::size_t room) noexcept {
    return room >= 32 ? 0xFFFFFFFFU : (std::uint32_t{1} << room) - 1;
}

}  // namespace

namespace avx512_vbmi2 {

// The bytes are public (they come from rho).
std::size_t rejection_sample(std::int16_t* out, std::size_t filled, const std::uint8_t* bytes,
                             std::size_t length) noexcept {
    std::size_t pos = 0;
    for (; pos + 48 <= length && filled < kN; pos += 48) {
        const __m512i values = join(unpack12(bytes + pos), unpack12(bytes + pos + 24));
        const __mmask32 accept = _mm512_cmplt_epu16_mask(values, _mm512_set1_epi16(kQ));
        const __m512i packed = _mm512_maskz_compress_epi16(accept, values);
        const std::size_t count = std::min<std::size_t>(
            static_cast<std::size_t>(std::popcount(static_cast<std::uint32_t>(accept))),
            kN - filled);
        _mm512_mask_storeu_epi16(out + filled, first_lanes(count), packed);
        filled += count;
    }
    for (; pos + 24 <= length && filled < kN; pos += 24) {
        const __m256i values = unpack12(bytes + pos);
        const __mmask16 accept = _mm256_cmplt_epu16_mask(values, _mm256_set1_epi16(kQ));
        const __m256i packed = _mm256_maskz_compress_epi16(accept, values);
        const std::size_t count = std::min<std::size_t>(
            static_cast<std::size_t>(std::popcount(static_cast<unsigned>(accept))), kN - filled);
        _mm256_mask_storeu_epi16(out + filled, static_cast<__mmask16>(first_lanes(count)), packed);
        filled += count;
    }
    return rejection_sample_portable(out, filled, bytes + pos, length - pos);
}

}  // namespace avx512_vbmi2

}  // namespace bnv::crypto::ml_kem
