#include "crypto/keccak/keccak_p1600.hpp"

#include <algorithm>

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

// Two blocks per step: x and tag bytes 0..7, then tag bytes 8..11 with the
// padding (0x06 at byte 4, 0x80 at byte 71).
void sha3_512_tagged_steps_portable(std::array<std::uint64_t, 8>& x, std::uint64_t first_lane8,
                                    std::uint64_t second_lane0, std::uint64_t steps) noexcept {
    for (std::uint64_t i = 0; i < steps; ++i) {
        KeccakLanes s{};
        std::copy(x.begin(), x.end(), s.begin());
        s[8] = first_lane8;
        keccak_f1600(s);
        s[0] ^= second_lane0;
        s[8] ^= std::uint64_t{0x80} << 56;
        keccak_f1600(s);
        std::copy_n(s.begin(), 8, x.begin());
    }
}

void sha3_512_tagged_steps(std::array<std::uint64_t, 8>& x, std::uint64_t first_lane8,
                           std::uint64_t second_lane0, std::uint64_t steps) noexcept {
#if defined(BNV_X86_BACKENDS)
    static const bool avx512 = cpu_features().avx512;
    if (avx512) return sha3_512_tagged_steps_avx512(x, first_lane8, second_lane0, steps);
#endif
    sha3_512_tagged_steps_portable(x, first_lane8, second_lane0, steps);
}

}  // namespace bnv::crypto
