// SHA-256 on 8 and SHA-512 on 4 messages in 256-bit registers (AVX2). Rotations
// are a shift pair and an OR. Compiled with -mavx2 and run only where the
// processor reports it.
#include <immintrin.h>

#include "crypto/sha2/sha2_lane_jobs.inc"

namespace {

// Bitwise operations treat the 256 bits alike whatever the word size, so both lane widths share
// them here; whatever carries or shifts within a word has to sit in the derived structs.
struct Avx2Common {
    using V = __m256i;
    static V zero() noexcept { return _mm256_setzero_si256(); }
    static V or2(V a, V b) noexcept { return _mm256_or_si256(a, b); }
    static V xor3(V a, V b, V c) noexcept { return _mm256_xor_si256(_mm256_xor_si256(a, b), c); }
    // (e & f) | (~e & g) as g ^ (e & (f ^ g))
    static V ch(V e, V f, V g) noexcept {
        // Where a bit of e is 1 the two g terms cancel and f is left; where it is 0, g passes
        // through. With e = 1, f = 0, g = 1: f ^ g = 1, masked 1, and g ^ 1 = 0, which is f.
        return _mm256_xor_si256(g, _mm256_and_si256(e, _mm256_xor_si256(f, g)));
    }
    // (a & b) | (c & (a | b))
    static V maj(V a, V b, V c) noexcept {
        return _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, _mm256_or_si256(a, b)));
    }
};

struct Avx2Ops32 : Avx2Common {
    using Word = std::uint32_t;
    static constexpr std::size_t kWidth = 8;
    static V load(const Word* p) noexcept {
        // The unaligned form, so p needs only the alignment of Word; it reads 32 bytes.
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(Word* p, V v) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static V splat(Word x) noexcept { return _mm256_set1_epi32(static_cast<int>(x)); }
    // Each lane wraps modulo 2^32 with no carry into its neighbour, as SHA-256's additions
    // require.
    static V add(V a, V b) noexcept { return _mm256_add_epi32(a, b); }
    template <int N>
    static V rotr(V x) noexcept {
        // N is a template argument because the shift counts are immediates. For N = 7 the right
        // shift by 7 leaves the top 7 bits clear and the left shift by 25 fills exactly those.
        return _mm256_or_si256(_mm256_srli_epi32(x, N), _mm256_slli_epi32(x, 32 - N));
    }
    template <int N>
    static V shr(V x) noexcept {
        return _mm256_srli_epi32(x, N);
    }
    template <int N>
    static V shl(V x) noexcept {
        return _mm256_slli_epi32(x, N);
    }
};

struct Avx2Ops64 : Avx2Common {
    using Word = std::uint64_t;
    static constexpr std::size_t kWidth = 4;
    static V load(const Word* p) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(Word* p, V v) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static V splat(Word x) noexcept { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    // Carries cross the 32-bit halves here, so the 32-bit add cannot stand in.
    static V add(V a, V b) noexcept { return _mm256_add_epi64(a, b); }
    template <int N>
    static V rotr(V x) noexcept {
        return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
    }
    template <int N>
    static V shr(V x) noexcept {
        return _mm256_srli_epi64(x, N);
    }
    template <int N>
    static V shl(V x) noexcept {
        return _mm256_slli_epi64(x, N);
    }
};

}  // namespace

namespace bnv::crypto {

// A namespace-scope const has internal linkage by default; extern lets the kernel tables in
// sha2_lanes.cpp point here. The 32-bit operations come first, for SHA-256.
extern const Sha2LaneKernels kAvx2Sha2Lanes = make_sha2_lane_kernels<Avx2Ops32, Avx2Ops64>();

}  // namespace bnv::crypto
