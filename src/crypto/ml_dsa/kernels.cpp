#include "crypto/ml_dsa/kernels.hpp"

#include <atomic>
#include <type_traits>

#include "crypto/cpu.hpp"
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
    if (gamma2 == (kQ - 1) / 88)
        fn(std::integral_constant<std::int32_t, (kQ - 1) / 88>{});
    else
        fn(std::integral_constant<std::int32_t, (kQ - 1) / 32>{});
}

bool scalar_below(const Poly& a, std::int32_t bound) noexcept { return norm_below(a, bound); }

void scalar_high_bits(Poly& w1, Poly& w, std::int32_t gamma2) noexcept {
    with_gamma2(gamma2, [&](auto g) {
        for (std::size_t n = 0; n < kN; ++n) {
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
            r.c[n] = freeze(w.c[n] - cs2.c[n]);
            r0.c[n] = decompose<decltype(g)::value>(r.c[n]).low;
        }
    });
}

std::int32_t scalar_make_hints(Poly& h, Poly& ct0, const Poly& r, std::int32_t gamma2) noexcept {
    std::int32_t ones = 0;
    with_gamma2(gamma2, [&](auto g) {
        for (std::size_t n = 0; n < kN; ++n) {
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
    if (bits == 18)
        unpack_offset<18, (1 << 17)>(z, std::span(in, 32 * 18));
    else
        unpack_offset<20, (1 << 19)>(z, std::span(in, 32 * 20));
}

void scalar_unpack_t1(Poly& t, const std::uint8_t* in) noexcept {
    unpack_poly<10>(t, std::span(in, 32 * 10), [](std::int32_t field) { return field << kD; });
}

}  // namespace

const Kernels kScalarKernels = {
    Backend::Scalar,     ntt,
    inverse_ntt,         multiply,
    multiply_accumulate, sample_uniform_tail,
    sample_bounded_tail, scalar_below,
    scalar_high_bits,    scalar_add_centered,
    scalar_low_bits,     scalar_make_hints,
    scalar_use_hints,    scalar_unpack_z,
    scalar_unpack_t1,
};

namespace {

const Kernels* widest_available() noexcept {
    for (const Backend b : {Backend::Avx512, Backend::Avx2})
        if (backend_available(b)) return &kernels_for(b);
    return &kScalarKernels;
}

std::atomic<const Kernels*>& active() noexcept {
    static std::atomic<const Kernels*> table{widest_available()};
    return table;
}

}  // namespace

bool backend_available(Backend backend) noexcept {
    switch (backend) {
        case Backend::Scalar:
            return true;
#if defined(BNV_X86_BACKENDS)
        case Backend::Avx2:
            return cpu_features().avx2;
        case Backend::Avx512:
            return cpu_features().avx512;
#else
        case Backend::Avx2:
        case Backend::Avx512:
            return false;
#endif
    }
    return false;
}

const Kernels& kernels_for(Backend backend) noexcept {
#if defined(BNV_X86_BACKENDS)
    if (backend == Backend::Avx512) return kAvx512Kernels;
    if (backend == Backend::Avx2) return kAvx2Kernels;
#endif
    (void)backend;
    return kScalarKernels;
}

const Kernels& kernels() noexcept { return *active().load(std::memory_order_relaxed); }

void use_backend(Backend backend) noexcept {
    active().store(&kernels_for(backend), std::memory_order_relaxed);
}

}  // namespace bnv::crypto::ml_dsa
