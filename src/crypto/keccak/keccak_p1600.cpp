/*
 * Runs Keccak-f[1600] on one state, and chains of tagged SHA3-512 steps, through whichever kernel
 * table is active. Both public calls read g_kernels on each call and jump through the table's
 * function pointers. The portable table is compiled in on every platform, while the BMI2 and
 * AVX-512 ones join it only where BNV_X86_BACKENDS is defined.
 */
#include "crypto/keccak/keccak_p1600.hpp"

#include <algorithm>

#include "crypto/cpu.hpp"
#include "crypto/keccak/keccak_p1600_rounds.inc"

namespace bnv::crypto {

#if defined(BNV_X86_BACKENDS)
// keccak_p1600_bmi2.cpp and keccak_p1600_avx512.cpp.
void keccak_f1600_bmi2(KeccakLanes& state) noexcept;
void keccak_f1600_avx512(KeccakLanes& state) noexcept;
void sha3_512_tagged_steps_avx512(std::array<std::uint64_t, 8>& x, std::uint64_t first_lane8,
                                  std::uint64_t second_lane0, std::uint64_t steps) noexcept;
#endif

namespace {

void keccak_f1600_portable(KeccakLanes& state) noexcept { keccak_rounds(state); }

// Two blocks per step: x and tag bytes 0..7, then tag bytes 8..11 with the
// padding (the domain byte at byte 4, pad10*1's last bit at byte 71).
void sha3_512_tagged_steps_portable(std::array<std::uint64_t, 8>& x, std::uint64_t first_lane8,
                                    std::uint64_t second_lane0, std::uint64_t steps) noexcept {
    for (std::uint64_t i = 0; i < steps; ++i) {
        // A fresh zero state makes each step a separate hash; x and first_lane8 fill the 72-byte
        // rate, so lanes 9 to 24 start at zero.
        KeccakLanes s{};
        std::copy(x.begin(), x.end(), s.begin());
        s[8] = first_lane8;
        // Calls the dispatcher, not keccak_f1600_portable, because the BMI2 table shares this
        // function and must get its own permutation.
        keccak_f1600(s);
        s[0] ^= second_lane0;
        // For rate 72 this is lane 71 / 8 = 8 and bit 0x80 << 56; XOR, since the second block is
        // absorbed into the permuted state.
        s[keccak::final_pad_lane(keccak::kSha3_512Rate)] ^=
            keccak::final_pad_bit(keccak::kSha3_512Rate);
        keccak_f1600(s);
        std::copy_n(s.begin(), 8, x.begin());
    }
}

constexpr KeccakKernels kPortable = {Backend::Portable, keccak_f1600_portable,
                                     sha3_512_tagged_steps_portable};
#if defined(BNV_X86_BACKENDS)
// The BMI2 table's steps are the portable ones on its permutation.
constexpr KeccakKernels kBmi2 = {Backend::Bmi2, keccak_f1600_bmi2, sha3_512_tagged_steps_portable};
constexpr KeccakKernels kAvx512 = {Backend::Avx512, keccak_f1600_avx512,
                                   sha3_512_tagged_steps_avx512};
#endif

constexpr KernelFamily::Entry kEntries[] = {
#if defined(BNV_X86_BACKENDS)
    {Backend::Avx512, &kAvx512},
    {Backend::Bmi2, &kBmi2},
#endif
    {Backend::Portable, &kPortable},
};

// Constant-initialised, so other static initialisers may hash before main() starts.
constinit KernelTables<KeccakKernels> g_kernels{"keccak-f1600", kEntries};

}  // namespace

KernelTables<KeccakKernels>& keccak_kernels() noexcept { return g_kernels; }

void keccak_f1600(KeccakLanes& state) noexcept { g_kernels.active().permute(state); }

void sha3_512_tagged_steps(std::array<std::uint64_t, 8>& x, const Sha3_512StepTag& tag,
                           std::uint64_t steps) noexcept {
    g_kernels.active().sha3_512_tagged_steps(x, tag.first_lane8, tag.second_lane0, steps);
}

}  // namespace bnv::crypto
