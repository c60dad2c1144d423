/*
 * Permutes four independent Keccak states in one call, with a vector backend if the processor has
 * one and otherwise one state after another. The default entry point picks its backend once and
 * keeps it, while the other takes the backend from its caller on each call.
 */
#include "crypto/keccak/keccak_x4.hpp"

#include "crypto/cpu.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto {

#if defined(BNV_X86_BACKENDS)
void keccak_f1600_x4_avx2(KeccakLanesX4& state) noexcept;
void keccak_f1600_x4_avx512(KeccakLanesX4& state) noexcept;
#endif

namespace {

// Lane i of state j sits at lanes[i][j], so each state is gathered into a contiguous array,
// permuted and scattered back.
void permute_serial(KeccakLanesX4& state) noexcept {
    for (std::size_t j = 0; j < 4; ++j) {
        KeccakLanes one;
        for (std::size_t i = 0; i < 25; ++i) one[i] = state.lanes[i][j];
        keccak_f1600(one);
        for (std::size_t i = 0; i < 25; ++i) state.lanes[i][j] = one[i];
        secure_wipe(one.data(), sizeof(one));  // the states may carry secret seeds
    }
}

bool cpu_has(KeccakX4Backend backend) noexcept {
#if defined(BNV_X86_BACKENDS)
    switch (backend) {
        case KeccakX4Backend::Serial:
            return true;
        case KeccakX4Backend::Avx2:
            return cpu_features().avx2;
        case KeccakX4Backend::Avx512:
            return cpu_features().avx512;
    }
    return false;
#else
    return backend == KeccakX4Backend::Serial;
#endif
}

using PermuteX4 = void (*)(KeccakLanesX4&) noexcept;

PermuteX4 backend_function(KeccakX4Backend backend) noexcept {
#if defined(BNV_X86_BACKENDS)
    if (backend == KeccakX4Backend::Avx512) return keccak_f1600_x4_avx512;
    if (backend == KeccakX4Backend::Avx2) return keccak_f1600_x4_avx2;
#endif
    (void)backend;
    return permute_serial;
}

// Tries AVX-512 before AVX2, so a processor with both gets the former.
PermuteX4 pick() noexcept {
    for (const KeccakX4Backend b : {KeccakX4Backend::Avx512, KeccakX4Backend::Avx2})
        if (cpu_has(b)) return backend_function(b);
    return permute_serial;
}

}  // namespace

void keccak_f1600_x4(KeccakLanesX4& state) noexcept {
    static const PermuteX4 impl = pick();
    impl(state);
}

bool keccak_x4_available(KeccakX4Backend backend) noexcept { return cpu_has(backend); }

// Does not check the processor: call keccak_x4_available() first, or a vector backend may hit an
// illegal instruction.
void keccak_f1600_x4_with(KeccakX4Backend backend, KeccakLanesX4& state) noexcept {
    backend_function(backend)(state);
}

}  // namespace bnv::crypto
