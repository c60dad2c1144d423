/*
 * Implements the scalar ML-DSA kernels and registers the table for each backend in one family. The
 * rounding wrappers turn the run-time gamma2 into a template argument, then apply the scalar
 * function to all 256 coefficients. Callers reach these functions through the pointers in a
 * Kernels table obtained from ml_dsa_kernels().
 */
#include "crypto/ml_dsa/kernels.hpp"

#include <type_traits>

#include "crypto/ml_dsa/packing.hpp"
#include "crypto/ml_dsa/sampling_tail.hpp"

namespace bnv::crypto::ml_dsa {

#if defined(BNV_X86_BACKENDS)
extern const Kernels kAvx2Kernels;
extern const Kernels kAvx512Kernels;
#endif

namespace {

// Calls fn with gamma2 as a compile-time constant, for the scalar rounding functions.
template <typename Fn>
void with_gamma2(std::int32_t gamma2, Fn&& fn) noexcept {
    // Any value other than (q - 1) / 88 = 95232 is handled as (q - 1) / 32 = 261888.
    if (gamma2 == (kQ - 1) / 88)
        fn(std::integral_constant<std::int32_t, (kQ - 1) / 88>{});
    else
        fn(std::integral_constant<std::int32_t, (kQ - 1) / 32>{});
}

bool scalar_below(const Poly& a, std::int32_t bound) noexcept { return norm_below(a, bound); }

void scalar_high_bits(Poly& w1, Poly& w, std::int32_t gamma2) noexcept {
    with_gamma2(gamma2, [&](auto g) {
        for (std::size_t n = 0; n < kN; ++n) {
            // The frozen value is stored back because low_bits later expects w in [0, q).
            w.c[n] = freeze(w.c[n]);
            w1.c[n] = decompose<decltype(g)::value>(w.c[n]).high;
        }
    });
}

void scalar_add_centered(Poly& z, const Poly& y, const Poly& cy) noexcept {
    for (std::size_t n = 0; n < kN; ++n) z.c[n] = centered(y.c[n] + cy.c[n]);
}

void scalar_low_bits(Poly& r0, Poly& r, const Poly& w, const Poly& cs2,
                     std::int32_t gamma2) noexcept {
    with_gamma2(gamma2, [&](auto g) {
        for (std::size_t n = 0; n < kN; ++n) {
            // With w in [0, q) and |cs2| < q the difference lies in (-q, 2q), hence the freeze
            // before decomposing.
            r.c[n] = freeze(w.c[n] - cs2.c[n]);
            r0.c[n] = decompose<decltype(g)::value>(r.c[n]).low;
        }
    });
}

std::int32_t scalar_make_hints(Poly& h, Poly& ct0, const Poly& r, std::int32_t gamma2) noexcept {
    std::int32_t ones = 0;
    with_gamma2(gamma2, [&](auto g) {
        for (std::size_t n = 0; n < kN; ++n) {
            // Centering comes first: the hint is computed from the centered value, and the caller
            // gets it back for a norm check.
            ct0.c[n] = centered(ct0.c[n]);
            h.c[n] = make_hint<decltype(g)::value>(-ct0.c[n], freeze(r.c[n] + ct0.c[n]));
            ones += h.c[n];
        }
    });
    return ones;
}

void scalar_use_hints(Poly& w1, const Poly& w, const std::uint8_t* h,
                      std::int32_t gamma2) noexcept {
    with_gamma2(gamma2, [&](auto g) {
        for (std::size_t n = 0; n < kN; ++n)
            w1.c[n] = use_hint<decltype(g)::value>(h[n] != 0, freeze(w.c[n]));
    });
}

void scalar_unpack_z(Poly& z, const std::uint8_t* in, int bits) noexcept {
    // Field 0 becomes 2^17 = 131072 and field 2^18 - 1 becomes -131071. Any width other than 18 is
    // read as 20.
    if (bits == 18)
        unpack_offset<18, (1 << 17)>(z, std::span(in, 32 * 18));
    else
        unpack_offset<20, (1 << 19)>(z, std::span(in, 32 * 20));
}

void scalar_unpack_t1(Poly& t, const std::uint8_t* in) noexcept {
    // The largest field gives 1023 * 2^13 = 8380416 = q - 1, so the result stays in [0, q) without
    // a reduction.
    unpack_poly<10>(t, std::span(in, 32 * 10), [](std::int32_t field) { return field << kD; });
}

}  // namespace

// Initialised by position, so the order must follow the fields of Kernels. ntt and inverse_ntt
// share a type, and swapping them would still compile.
const Kernels kScalarKernels = {
    Backend::Portable,   ntt,
    inverse_ntt,         multiply,
    multiply_accumulate, sample_uniform_tail,
    sample_bounded_tail, scalar_below,
    scalar_high_bits,    scalar_add_centered,
    scalar_low_bits,     scalar_make_hints,
    scalar_use_hints,    scalar_unpack_z,
    scalar_unpack_t1,
};

namespace {

// Widest backend first. Portable stands outside the #if, so the list has an entry on every
// platform.
constexpr KernelFamily::Entry kEntries[] = {
#if defined(BNV_X86_BACKENDS)
    {Backend::Avx512, &kAvx512Kernels},
    {Backend::Avx2, &kAvx2Kernels},
#endif
    {Backend::Portable, &kScalarKernels},
};

constinit KernelTables<Kernels> g_kernels{"ml-dsa", kEntries};

}  // namespace

KernelTables<Kernels>& ml_dsa_kernels() noexcept { return g_kernels; }

}  // namespace bnv::crypto::ml_dsa
