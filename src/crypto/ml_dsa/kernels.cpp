#include "crypto/ml_dsa/kernels.hpp"

#include <atomic>

#include "crypto/cpu.hpp"
#include "crypto/ml_dsa/sampling_tail.hpp"

namespace bnv::crypto::ml_dsa {

#if defined(BNV_X86_BACKENDS)
extern const Kernels kAvx2Kernels;
extern const Kernels kAvx512Kernels;
#endif

const Kernels kScalarKernels = {
    Backend::Scalar,     ntt, inverse_ntt, multiply, multiply_accumulate, sample_uniform_tail,
    sample_bounded_tail,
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
