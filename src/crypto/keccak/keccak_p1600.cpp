#include "crypto/keccak/keccak_p1600.hpp"

#include "crypto/cpu.hpp"
#include "crypto/keccak/keccak_p1600_rounds.inc"

namespace bnv::crypto {

void keccak_f1600_portable(KeccakLanes& state) noexcept { keccak_rounds(state); }

namespace {

using Permutation = void (*)(KeccakLanes&) noexcept;

Permutation pick_permutation() noexcept {
#if defined(BNV_X86_BACKENDS)
    if (cpu_features().avx512) return keccak_f1600_avx512;
    if (cpu_features().bmi2) return keccak_f1600_bmi2;
#endif
    return keccak_f1600_portable;
}

}  // namespace

void keccak_f1600(KeccakLanes& state) noexcept {
    static const Permutation permutation = pick_permutation();
    permutation(state);
}

}  // namespace bnv::crypto
