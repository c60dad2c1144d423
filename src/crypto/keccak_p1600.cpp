/*
 * Runs the one-state permutation through a pointer chosen from the processor's features on the
 * first call and kept for later ones.
 */
#include "crypto/keccak_p1600.hpp"

#include "crypto/keccak_p1600_rounds.inc"

namespace bnv::crypto {

void keccak_f1600_portable(KeccakLanes& state) noexcept { keccak_rounds(state); }

namespace {

using Permutation = void (*)(KeccakLanes&) noexcept;

Permutation pick_permutation() noexcept {
#if defined(BNV_HAVE_KECCAK_BMI2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) return keccak_f1600_bmi2;
#endif
    return keccak_f1600_portable;
}

}  // namespace

void keccak_f1600(KeccakLanes& state) noexcept {
    // Initialization of a local static is thread-safe, so concurrent first callers agree on one
    // choice.
    static const Permutation permutation = pick_permutation();
    permutation(state);
}

}  // namespace bnv::crypto
