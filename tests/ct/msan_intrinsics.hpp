#pragma once
// Included ahead of every file of the MemorySanitizer build of the constant-time
// check (BNV_CT_MSAN), never elsewhere.
//
// Clang 19's MemorySanitizer has no model of the ternary-logic instruction
// (vpternlog): it checks all three operands as it checks a branch condition, so a
// secret reaching it would be reported although the instruction takes the same time
// for every input. Here the ternary-logic intrinsics become the same truth table in
// and/or/not operations, which MSan follows bit by bit; the compiler turns them back
// into vpternlog when it emits the code.

// A system header for the compiler, so the C-style casts of the macros below are
// not reported where the kernels use them, as in the compiler's own header.
#pragma clang system_header

// Only files compiled for AVX-512 can use these intrinsics; the others skip the
// large intrinsics header.
#if defined(__AVX512F__) && defined(__cplusplus)
#include <immintrin.h>

#include <type_traits>
#include <utility>

namespace bnv_msan {

// Bit (a << 2 | b << 1 | c) of Table, bit by bit, as a sum of the minterms whose
// bit is set.
template <unsigned Table, class V>
constexpr V ternary_logic(V a, V b, V c) noexcept {
    V out{};
    auto minterm = [&](auto index) {
        constexpr unsigned i = decltype(index)::value;
        if constexpr (((Table >> i) & 1U) != 0)
            out |= ((i & 4U) != 0 ? a : ~a) & ((i & 2U) != 0 ? b : ~b) & ((i & 1U) != 0 ? c : ~c);
    };
    [&]<unsigned... I>(std::integer_sequence<unsigned, I...>) {
        (minterm(std::integral_constant<unsigned, I>{}), ...);
    }
    (std::make_integer_sequence<unsigned, 8>{});
    return out;
}

// The operands that select each bit of the table give the table back.
template <unsigned... T>
constexpr bool gives_its_table(std::integer_sequence<unsigned, T...>) {
    return ((ternary_logic<T>(static_cast<unsigned char>(0xF0), static_cast<unsigned char>(0xCC),
                              static_cast<unsigned char>(0xAA)) == T) &&
            ...);
}
static_assert(gives_its_table(std::make_integer_sequence<unsigned, 256>{}));

}  // namespace bnv_msan

#undef _mm512_ternarylogic_epi32
#undef _mm512_ternarylogic_epi64
#undef _mm256_ternarylogic_epi32
#undef _mm256_ternarylogic_epi64
#undef _mm_ternarylogic_epi32
#undef _mm_ternarylogic_epi64
#define _mm512_ternarylogic_epi32(A, B, C, imm) \
    bnv_msan::ternary_logic<(imm)&0xFFU>((__m512i)(A), (__m512i)(B), (__m512i)(C))
#define _mm512_ternarylogic_epi64(A, B, C, imm) \
    bnv_msan::ternary_logic<(imm)&0xFFU>((__m512i)(A), (__m512i)(B), (__m512i)(C))
#define _mm256_ternarylogic_epi32(A, B, C, imm) \
    bnv_msan::ternary_logic<(imm)&0xFFU>((__m256i)(A), (__m256i)(B), (__m256i)(C))
#define _mm256_ternarylogic_epi64(A, B, C, imm) \
    bnv_msan::ternary_logic<(imm)&0xFFU>((__m256i)(A), (__m256i)(B), (__m256i)(C))
#define _mm_ternarylogic_epi32(A, B, C, imm) \
    bnv_msan::ternary_logic<(imm)&0xFFU>((__m128i)(A), (__m128i)(B), (__m128i)(C))
#define _mm_ternarylogic_epi64(A, B, C, imm) \
    bnv_msan::ternary_logic<(imm)&0xFFU>((__m128i)(A), (__m128i)(B), (__m128i)(C))
#endif
