// SHA-256's compression with the x86 SHA extensions. Compiled with -msha -msse4.1
// -mssse3, and run only where the processor reports them (Backend::ShaNi).

#include <immintrin.h>

#include "crypto/sha2/sha2_constants.hpp"
#include "crypto/sha2/sha2_lane_kernels.hpp"

namespace bnv::crypto {
namespace {

// The SHA extensions keep the working variables as two vectors, ABEF and CDGH
// (highest lane first); each SHA256RNDS2 performs two rounds. The message
// schedule runs four words at a time: SHA256MSG1 adds sigma0 of the next words,
// the add supplies W[t-7], and SHA256MSG2 adds sigma1 of the two words before.
inline __m128i next_schedule(__m128i w16, __m128i w12, __m128i w8, __m128i w4) noexcept {
    __m128i m = _mm_sha256msg1_epu32(w16, w12);
    m = _mm_add_epi32(m, _mm_alignr_epi8(w4, w8, 4));
    return _mm_sha256msg2_epu32(m, w4);
}

inline void four_rounds(__m128i& abef, __m128i& cdgh, __m128i w, std::size_t group) noexcept {
    const __m128i k =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256Rounds.data() + 4 * group));
    __m128i wk = _mm_add_epi32(w, k);
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    wk = _mm_shuffle_epi32(wk, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
}

}  // namespace

void sha256_compress_sha_ni(Sha256State& state, const std::uint8_t* p, std::size_t count) noexcept {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, p += 64) {
        const __m128i abef_in = abef;
        const __m128i cdgh_in = cdgh;
        const auto* block = reinterpret_cast<const __m128i*>(p);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(block + 0), byte_swap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(block + 1), byte_swap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(block + 2), byte_swap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(block + 3), byte_swap);
        four_rounds(abef, cdgh, w0, 0);
        four_rounds(abef, cdgh, w1, 1);
        four_rounds(abef, cdgh, w2, 2);
        four_rounds(abef, cdgh, w3, 3);
        for (std::size_t group = 4; group < 16; group += 4) {
            w0 = next_schedule(w0, w1, w2, w3);
            four_rounds(abef, cdgh, w0, group);
            w1 = next_schedule(w1, w2, w3, w0);
            four_rounds(abef, cdgh, w1, group + 1);
            w2 = next_schedule(w2, w3, w0, w1);
            four_rounds(abef, cdgh, w2, group + 2);
            w3 = next_schedule(w3, w0, w1, w2);
            four_rounds(abef, cdgh, w3, group + 3);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace bnv::crypto
